/*
 * Uploads a shared surface's pixels into a new texture of the caller's device and tracks when the
 * producer may have the surface back. An import checks the format, waits for the fences, writes
 * the rows through the device's queue and leaves a record in this thread's WebGpuThreadState.
 * Ending the accesses empties that list, destroys the textures and ties each release to the
 * queue's work-done callback. The two halves meet only in that per-thread list, so both have to
 * run on the same thread.
 */
#include "surface_imports.h"

#include "completions.h"
#include "gpu_wait.h"

#include "tarvo/webgpu/thread_state.h"

namespace tarvo::webgpu {

namespace {

// How long one wait on a fence lasts before this thread's own finished copies are delivered.
constexpr auto kFenceSlice = std::chrono::milliseconds(1);

}  // namespace

// One deadline covers the whole list, so a slow first fence leaves less time for the next. The
// clock is read only while a fence is behind its value: with a limit of 0, fences that are already
// signalled still give true, as does an empty list.
bool waitForSurfaceFences(const std::vector<SurfaceFence>& fences, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (const SurfaceFence& fence : fences) {
    if (!fence.event) return false;
    while (fence.event->signaledValue() < fence.value) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // Delivery comes before each wait of at most 1 ms, because the awaited signal may come from
      // a callback that only this thread can run; one long wait would block it until the deadline.
      deliverGpuWork();
      fence.event->waitUntilSignaled(fence.value, kFenceSlice);
    }
  }
  return true;
}

WGPUTextureFormat textureFormatOfSurface(uint32_t pixelFormat) {
  switch (pixelFormat) {
    case gpu::kPixelFormatBGRA: return WGPUTextureFormat_BGRA8Unorm;
    case gpu::kPixelFormatRGBA: return WGPUTextureFormat_RGBA8Unorm;
    case gpu::kPixelFormatRGBAHalf: return WGPUTextureFormat_RGBA16Float;
    default: return WGPUTextureFormat_Undefined;
  }
}

SurfaceImport importSharedSurface(WGPUDevice device, const std::shared_ptr<gpu::SharedSurface>& surface,
                                  const std::vector<SurfaceFence>& fences, std::function<void()> release) {
  // Every failure leaves through here, so the producer gets its surface back before the caller
  // sees the error. An empty release is allowed and skipped.
  const auto refuse = [&](std::string error) {
    if (release) release();
    return SurfaceImport{{}, std::move(error)};
  };
  const WGPUTextureFormat format =
      surface ? textureFormatOfSurface(surface->pixelFormat()) : WGPUTextureFormat_Undefined;
  if (!device || format == WGPUTextureFormat_Undefined)
    return refuse("this GPUDevice's adapter cannot share IOSurface textures");
  // The rows are read now, on the CPU: the producer's work must be done first.
  if (!waitForSurfaceFences(fences, kGpuWaitLimit))
    return refuse("the IOSurface could not be imported into this GPUDevice");
  WGPUTextureDescriptor descriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
  // CopyDst is what permits the queue write below; the other two usages let the device copy from
  // the texture or sample it. It cannot be a render target.
  descriptor.usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
  descriptor.size = {surface->width(), surface->height(), 1};
  descriptor.format = format;
  TextureHandle texture = TextureHandle::adopt(wgpuDeviceCreateTexture(device, &descriptor));
  QueueHandle queue = QueueHandle::adopt(wgpuDeviceGetQueue(device));
  if (!texture || !queue) return refuse("the IOSurface could not be imported into this GPUDevice");
  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = texture.get();
  WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
  // The stride comes from the surface, since its rows may be longer than width times pixel size.
  layout.bytesPerRow = uint32_t(surface->bytesPerRow());
  layout.rowsPerImage = surface->height();
  const WGPUExtent3D extent{surface->width(), surface->height(), 1};
  wgpuQueueWriteTexture(queue.get(), &destination, surface->data(), surface->byteSize(), &layout, &extent);

  SurfaceAccess access;
  access.queue = std::move(queue);
  // The record holds its own handle, so the texture can still be destroyed at the end of the task
  // if the caller has dropped the returned one.
  access.texture = texture;
  access.release = std::move(release);
  webGpuThreadState().importedSurfaces.push_back(std::move(access));
  return {std::move(texture), {}};
}

void watchSurfaceFences() {
  WebGpuThreadState& state = webGpuThreadState();
  // The list is taken out before any entry is handled, so an import recorded meanwhile lands in
  // the thread's list and not in the vector being walked. The clear gives the moved-from vector a
  // defined, empty state.
  std::vector<SurfaceAccess> taken = std::move(state.importedSurfaces);
  state.importedSurfaces.clear();
  for (SurfaceAccess& access : taken) {
    // Destroying comes before the work-done request: later submissions that use the texture fail
    // validation, so the work already submitted covers all its reads.
    if (access.texture) wgpuTextureDestroy(access.texture.get());
    std::function<void()> release = std::exchange(access.release, nullptr);
    if (!release) continue;
    // The end fence: every read submitted so far is done when the queue says so, whatever its
    // status (a lost device reads nothing more either).
    auto finished = std::make_shared<std::atomic<bool>>(false);
    wgpuQueueOnSubmittedWorkDone(
        access.queue.get(), workDoneTrampoline(
                                [release = std::move(release), finished](WGPUQueueWorkDoneStatus, const std::string&) {
                                  // The flag is set after the release, so whoever sees it true
                                  // knows the release has run.
                                  release();
                                  finished->store(true);
                                },
                                WGPUCallbackMode_AllowProcessEvents));
    awaitOnRealmThread("an imported surface's reads", std::move(finished));
  }
}

}  // namespace tarvo::webgpu
