// The GPU device contexts of one module instance: the objects the gfx_gpu_* entries name by
// handle, the release notifications waiting for the module to pass them on to its script, and
// the instance's whole-shape mask switch and counter.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include "aot/host/native_imports.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "media/graphite/texture_wrap.h"
#include "raster/mask_path_state.h"

namespace tarvo::raster {
class RasterImage;
namespace gpu {
class GpuDeviceContext;
struct GpuLedger;
class TextureImage;
class TextureSurface;
struct StatsReport;
}  // namespace gpu
}  // namespace tarvo::raster

namespace tarvo::render::raster {

// The kinds of WebGPU object the module hands over by its own (imported) handle; the same
// numbering as the WebGPU side's module object kinds. textureOfView: the texture a view handle's
// view was made from.
enum class GpuObjectKind : uint32_t { device, queue, texture, textureOfView };

// Turns one of an instance's WebGPU handles (the handles its WebGPU imports gave it) into the
// native object it names, borrowed; null when the handle names no live object of that kind.
// The realm and the instance's memory base say which instance is asking.
using GpuObjectResolver =
    std::function<void*(JSGlobalContextRef realm, const void* memoryBase, uint32_t handle, GpuObjectKind kind)>;

// Installs the resolver (none by default: every handle then names nothing).
void setGpuObjectResolver(GpuObjectResolver resolver);
void* resolveGpuObject(JSGlobalContextRef realm, const void* memoryBase, uint32_t handle, GpuObjectKind kind);

// The WebGPU bridge as this provider reaches it. A module instance has one native provider, so
// the rendering module's WebGPU imports come here under the bridge's host names prefixed with
// "gfx" and are forwarded to the bridge's own entries with a bridge binding of the instance.
struct WebGpuForwarding {
  std::function<void*(JSGlobalContextRef realm, const tarvo_aot::HostExportView& exports)> bind;
  std::function<void(void* binding)> release;
  std::function<const tarvo_aot::NativeImportEntry*(std::string_view hostName)> entry;
};
// Installs the bridge (none by default: forwarded imports then trap).
void setWebGpuForwarding(WebGpuForwarding forwarding);
WebGpuForwarding webGpuForwarding();

// Release notifications waiting for the module: the notice of a wrapped texture lands here
// when the texture is no longer used, and the module takes them after each of its calls and
// passes them to the script. The handle-level parts of the bridge live in the module, so
// they are never asked of this side.
class PendingReleases final : public graphite::WebGpuImports {
 public:
  void textureImageReleased(int32_t releaseContext) override { contexts_.push_back(releaseContext); }
  // Moves up to `capacity` waiting contexts out, oldest first.
  std::vector<int32_t> take(size_t capacity);
  size_t size() const { return contexts_.size(); }

  void releaseHandle(int32_t) override {}
  uint32_t importTexture(int32_t) override { return 0; }
  void releaseTexture(uint32_t) override {}
  int32_t exportDevice(uint32_t) override { return 0; }
  int32_t exportQueue(uint32_t) override { return 0; }
  bool sameObject(int32_t, int32_t) override { return false; }

 private:
  std::vector<int32_t> contexts_;
};

struct GpuObjects {
  GpuObjects();
  ~GpuObjects();
  GpuObjects(const GpuObjects&) = delete;
  GpuObjects& operator=(const GpuObjects&) = delete;

  // First, so it outlives every notice that points at it.
  PendingReleases releases;
  // The instance's whole-shape mask switch and approximate-draw counter.
  tarvo::raster::MaskPathState maskState;

  struct ImageEntry {
    // Null for an image converted once from YUV planes: `shown` holds it from the start.
    std::shared_ptr<tarvo::raster::gpu::TextureImage> image;
    std::shared_ptr<tarvo::raster::RasterImage> shown;  // the pixels behind rasterHandle
    uint32_t rasterHandle = 0;                          // a RasterDevice image, 0 before first use
  };
  std::unordered_map<uint32_t, std::shared_ptr<tarvo::raster::gpu::GpuDeviceContext>> contexts;
  std::unordered_map<uint32_t, ImageEntry> images;
  // Raster surfaces drawn straight into texture surfaces' pixels, by RasterDevice handle.
  std::unordered_map<uint32_t, std::weak_ptr<tarvo::raster::gpu::TextureSurface>> surfaces;
  uint32_t nextHandle = 1;
  // Counts the Dawn references every context of the instance and what it made hold.
  std::shared_ptr<tarvo::raster::gpu::GpuLedger> ledger;

  uint32_t newHandle();
  int64_t liveDawnReferences() const;
};

// The statistics record's fields in the order scripts see them (booleans as 0 or 1).
std::vector<double> statsFields(const tarvo::raster::gpu::StatsReport& report);
inline constexpr size_t kStatsFieldCount = 92;

}  // namespace tarvo::render::raster
