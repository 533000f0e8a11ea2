// Wrapping a script's WebGPU textures for drawing, the device-identity check and the release
// notification that tells a script when a wrapped texture is no longer used. The WebGPU side
// (handles, imports, exports) and the drawing layer's wrap are behind small interfaces so the
// rules here (what is refused, what is released, who is notified and when) hold for every
// backend.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "media/graphite/graphite_stats.h"

namespace tarvo::render::graphite {

// The WebGPU bridge as the module sees it: handles of the script-side store, and the module's
// own native references.
class WebGpuImports {
 public:
  virtual ~WebGpuImports() = default;
  virtual void releaseHandle(int32_t handle) = 0;
  // A new module reference to the texture a handle names, or 0.
  virtual uint32_t importTexture(int32_t handle) = 0;
  virtual void releaseTexture(uint32_t texture) = 0;
  virtual int32_t exportDevice(uint32_t device) = 0;
  virtual int32_t exportQueue(uint32_t queue) = 0;
  virtual bool sameObject(int32_t a, int32_t b) = 0;
  virtual void textureImageReleased(int32_t releaseContext) = 0;
};

// Calls the script's release notification once, when the last reference goes.
class ReleaseNotice {
 public:
  ReleaseNotice(WebGpuImports& imports, int32_t context) : imports_(imports), context_(context) {}
  ~ReleaseNotice() { imports_.textureImageReleased(context_); }
  ReleaseNotice(const ReleaseNotice&) = delete;
  ReleaseNotice& operator=(const ReleaseNotice&) = delete;

 private:
  WebGpuImports& imports_;
  int32_t context_;
};
using ReleaseNoticeRef = std::shared_ptr<ReleaseNotice>;

// None for a release context of 0 (no notification asked for).
ReleaseNoticeRef makeReleaseNotice(WebGpuImports& imports, int32_t releaseContext);

// What the wrapping operations need of a device context.
struct WrapContext {
  uint32_t device = 0;
  uint32_t queue = 0;
  bool hasGraphiteContext = false;
  bool hasRecorder = false;
  bool released = false;
  StatsBlock* stats = nullptr;

  bool usable() const { return !released && hasGraphiteContext && hasRecorder; }
};

enum class ColorType { RGBA8888, BGRA8888, Alpha8, Alpha16 };

// The colour type an image may be wrapped as for a texture format code, none for a format that
// image wrapping does not take.
std::optional<ColorType> imageColorTypeForFormat(int32_t format);

// The drawing layer's wrap of a native texture as an image: takes a texture reference of its
// own when it succeeds, and the notice (which it keeps as long as it uses the texture).
using WrapTextureImage =
    std::function<std::shared_ptr<void>(uint32_t texture, ColorType, bool opaque, ReleaseNoticeRef notice)>;

// Wraps a script's texture as an image. The handle is always released; a non-zero release
// context is notified exactly once, now for a refusal, later when the image's texture is
// no longer used.
std::shared_ptr<void> makeImageFromTexture(const WrapContext* context, WebGpuImports& imports, int32_t textureHandle,
                                           int32_t format, int32_t width, int32_t height, bool opaque,
                                           int32_t releaseContext, const WrapTextureImage& wrap);

// Whether the script's device and queue are the ones this context draws with. Both handles are
// always released; a released context (or one without device or queue) answers false and
// counts nothing.
bool verifyDeviceIdentity(WrapContext* context, WebGpuImports& imports, int32_t deviceHandle, int32_t queueHandle);

}  // namespace tarvo::render::graphite
