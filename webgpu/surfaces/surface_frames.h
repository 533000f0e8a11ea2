#pragma once
// The open drawing of a canvas texture and the finished frames made from it.

#include "surface_imports.h"

#include "tarvo/webgpu/dawn_handle.h"

#include <JavaScriptCore/JavaScript.h>

#include <tarvo/gpu/shared_surface.h>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tarvo::webgpu {

// A canvas texture's drawing: the texture scripts draw into and the pooled surface its frame
// goes to. Holds one use of the surface while open.
struct DrawingBuffer {
  DrawingBuffer(DeviceHandle device, TextureHandle texture, std::shared_ptr<gpu::SharedSurface> surface);
  ~DrawingBuffer();  // ends a drawing that never became a frame
  DrawingBuffer(const DrawingBuffer&) = delete;
  DrawingBuffer& operator=(const DrawingBuffer&) = delete;

  DeviceHandle device;
  TextureHandle texture;
  std::shared_ptr<gpu::SharedSurface> surface;
  bool ended = false;
};

// Ends the drawing once: with `fences`, the texture's rows go to the surface and `fences` gets
// the fence that tells when they are there. False when it had ended or the copy could not start.
bool endDrawingAccess(DrawingBuffer& buffer, std::vector<SurfaceFence>* fences);

// One finished frame, held by frame objects, share entries and imports; holds one use of its
// surface for its whole life.
struct SurfaceFrame {
  SurfaceFrame(std::shared_ptr<gpu::SharedSurface> surface, std::vector<SurfaceFence> fences, bool opaque);
  ~SurfaceFrame();
  SurfaceFrame(const SurfaceFrame&) = delete;
  SurfaceFrame& operator=(const SurfaceFrame&) = delete;

  std::shared_ptr<gpu::SharedSurface> surface;
  std::vector<SurfaceFence> fences;
  bool opaque = false;
};

// The frame of a TarvoSurfaceFrame object; none for other values and released frames.
std::shared_ptr<SurfaceFrame> surfaceFrameOf(JSContextRef ctx, JSValueRef value);

// Frames on their way between realms, by number. Numbers start at 1 and are never reused; an
// entry lives until adopted or until a later share finds it older than the keep time.
class SurfaceShareTable {
 public:
  static constexpr double kKeepSeconds = 10.0;
  uint64_t share(std::shared_ptr<SurfaceFrame> frame, double now);
  // Takes the frame out; none when the number is unknown (or was adopted already).
  std::shared_ptr<SurfaceFrame> adopt(uint64_t id);
  size_t size() const;

 private:
  struct Entry {
    std::shared_ptr<SurfaceFrame> frame;
    double time;
  };
  mutable std::mutex mutex_;
  std::unordered_map<uint64_t, Entry> entries_;
  uint64_t next_ = 1;
};

// The process's table, shared by every realm thread.
SurfaceShareTable& surfaceShareTable();

}  // namespace tarvo::webgpu
