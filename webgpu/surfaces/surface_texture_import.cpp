/*
 * Gives a script a GPUTexture made from a shared surface. It checks that the device belongs to
 * this thread, lets importSharedSurface do the upload and the bookkeeping, then wraps the texture
 * in a GpuObject. The release is called here when the device is refused and passes to the import
 * otherwise.
 */
#include "tarvo/webgpu/surface_texture_import.h"

#include "method_support.h"
#include "surface_imports.h"

#include "tarvo/webgpu/thread_state.h"

#include <algorithm>

namespace tarvo::webgpu {

JSValueRef importIOSurfaceTexture(JSContextRef ctx, JSValueRef device, std::shared_ptr<gpu::SharedSurface> surface,
                                  std::function<void()> release, JSValueRef* exception) {
  // Only a device this thread made: a device of another realm belongs to another thread's state.
  const auto& kept = webGpuThreadState().protectedValues;
  GpuObject* record = gpuObjectOf(ctx, device);
  if (!record || record->kind != GpuKind::device || !record->device ||
      std::find(kept.begin(), kept.end(), device) == kept.end()) {
    if (release) release();
    return throwScriptError(ctx, exception, "an IOSurface imports only into a GPUDevice of this realm");
  }
  // No fences are passed, so nothing is waited for: writes to the surface must be finished before
  // this call.
  SurfaceImport imported = importSharedSurface(record->device.get(), surface, {}, std::move(release));
  if (!imported.texture) return throwScriptError(ctx, exception, imported.error);
  auto texture = std::make_unique<GpuObject>(GpuKind::texture);
  WGPUTexture raw = imported.texture.get();
  // The properties are read back from the texture, so the script sees what was really created.
  texture->width = wgpuTextureGetWidth(raw);
  texture->height = wgpuTextureGetHeight(raw);
  texture->format = wgpuTextureGetFormat(raw);
  texture->usage = wgpuTextureGetUsage(raw);
  texture->texture = std::move(imported.texture);
  return wrapGpuObject(ctx, std::move(texture));
}

}  // namespace tarvo::webgpu
