#pragma once
// Shared surfaces imported into a device as textures. The import waits (with a limit) for the
// fences of the work that wrote the surface, uploads its rows, and stays open until the end of
// the realm task; then its texture is destroyed and the producer's release runs once the
// device's queue has finished every read of it.

#include "tarvo/webgpu/dawn_handle.h"

#include <tarvo/gpu/counter_fence.h>
#include <tarvo/gpu/shared_surface.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::webgpu {

// One wait condition: the fence and the value it must reach.
struct SurfaceFence {
  std::shared_ptr<gpu::CounterFence> event;
  uint64_t value = 0;
};

struct SurfaceImport {
  TextureHandle texture;  // none when the import failed
  std::string error;
};

// Blocks until every fence reaches its value, at most `limit` in all; false when one is missing
// or the limit passed first. Realm thread: this thread's own finished copies are delivered
// meanwhile, since the fence of a frame this realm made is signalled by its own copy callback.
bool waitForSurfaceFences(const std::vector<SurfaceFence>& fences, std::chrono::milliseconds limit);

// The texture format of a surface's pixel format (Undefined for others).
WGPUTextureFormat textureFormatOfSurface(uint32_t pixelFormat);

// `release` runs exactly once: at once when the import fails, otherwise after the access ended
// and the device's work on it is done.
SurfaceImport importSharedSurface(WGPUDevice device, const std::shared_ptr<gpu::SharedSurface>& surface,
                                  const std::vector<SurfaceFence>& fences, std::function<void()> release);

// Ends every import this thread opened: run after each realm task and at the realm's close.
void watchSurfaceFences();

}  // namespace tarvo::webgpu
