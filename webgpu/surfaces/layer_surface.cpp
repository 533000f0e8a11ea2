/*
 * Hands out canvas textures from a ring and carries each presented one to the native layer through
 * a mappable buffer. currentTexture fills the slot at next_ on demand, and present consumes that
 * slot, submits a texture-to-buffer copy and maps the buffer. The map callback later writes the
 * rows into the drawable and runs the frame's completion. A FrameCopy owns all that the callback
 * needs, so a frame in flight does not depend on the surface's later configuration.
 */
#include "layer_surface.h"

#include "completions.h"
#include "drawable_pixels.h"
#include "gpu_wait.h"

#include "tarvo/webgpu/webgpu_log.h"

#include <chrono>
#include <optional>
#include <thread>

namespace tarvo::webgpu {
namespace {

// How long a present waits for a drawable while the layer is still writing both.
constexpr auto kDrawableWait = std::chrono::seconds(1);

// Blocks the calling thread, asking about once a millisecond. The layer is asked before the clock
// is checked, so there is at least one attempt.
std::optional<SurfaceLayer::Drawable> waitForDrawable(SurfaceLayer& layer) {
  const auto until = std::chrono::steady_clock::now() + kDrawableWait;
  for (;;) {
    if (auto drawable = layer.nextDrawable()) return drawable;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The heap cell a present's map callback carries; the callback frees it. The callback runs on
// the realm thread (it unmaps the buffer, and the device may be destroyed there at any time).
struct FrameCopy {
  BufferHandle buffer;
  SurfaceLayer::Drawable drawable;
  TextureRows rows;
  uint64_t size = 0;
  bool opaque = true;
  std::function<void()> completion;
  // Shared with the realm's list of awaited work, which may still read the flag after the callback
  // has freed this cell.
  GpuWorkFinished finished = std::make_shared<std::atomic<bool>>(false);
};

WGPUBufferMapCallbackInfo frameCopyCallback(std::unique_ptr<FrameCopy> copy) {
  WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  // Ownership passes to Dawn's userdata here; the callback takes it back into a unique_ptr, which
  // frees the cell however the map ended.
  info.userdata1 = copy.release();
  info.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* userdata, void*) {
    std::unique_ptr<FrameCopy> copy(static_cast<FrameCopy*>(userdata));
    if (status == WGPUMapAsyncStatus_Success) {
      // The mapped pointer is valid only until the unmap below, so it goes into a local copy of
      // the rows.
      TextureRows rows = copy->rows;
      rows.bytes = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(copy->buffer.get(), 0, copy->size));
      if (rows.bytes)
        writeDrawableRows(rows, copy->drawable.pixels, copy->drawable.stride, copy->drawable.width,
                          copy->drawable.height, copy->opaque);
      wgpuBufferUnmap(copy->buffer.get());
    }
    // Runs after a failed map too, so the layer hears of a frame whose pixels were not written.
    // The drawable is still held at this point, as the cell is freed at the end of the callback.
    if (copy->completion) copy->completion();
    copy->finished->store(true);
  };
  return info;
}

}  // namespace

void LayerSurface::configure(const SurfaceConfiguration& configuration) {
  device_ = configuration.device;
  format_ = configuration.format;
  usage_ = configuration.usage;
  width_ = configuration.width;
  height_ = configuration.height;
  // Every alpha mode except premultiplied counts as opaque, and present then has the alpha bytes
  // overwritten with 255.
  opaque_ = configuration.alphaMode != WGPUCompositeAlphaMode_Premultiplied;
  // The old textures have the former size, format or device, so each slot is emptied and
  // currentTexture makes new ones. Clearing handed_ drops a frame that was drawn but not
  // presented.
  for (auto& texture : ring_) texture.reset();
  handed_ = false;
  layer_->setDrawableSize(width_, height_);
}

void LayerSurface::unconfigure() {
  for (auto& texture : ring_) texture.reset();
  device_.reset();
  handed_ = false;
}

TextureHandle LayerSurface::currentTexture() {
  if (!device_) return {};
  TextureHandle& slot = ring_[next_];
  // A slot keeps its texture after a present, so without a new configuration textures are created
  // for the first three frames and reused from then on.
  if (!slot) {
    WGPUTextureDescriptor descriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
    descriptor.usage = usage_;
    descriptor.size = {width_, height_, 1};
    descriptor.format = format_;
    slot = TextureHandle::adopt(wgpuDeviceCreateTexture(device_.get(), &descriptor));
  }
  handed_ = true;
  return slot;
}

void LayerSurface::present(const Presenting& presenting) {
  if (!handed_) return;
  TextureHandle texture = ring_[next_];
  // The slot is used up before anything below can fail, so a frame that is not shown still moves
  // the ring on. From slot 2 the next is (2 + 1) % 3 = 0.
  handed_ = false;
  next_ = (next_ + 1) % kRingSize;
  std::optional<SurfaceLayer::Drawable> drawable = waitForDrawable(*layer_);
  std::function<void()> completion = presenting(*layer_);
  QueueHandle queue = QueueHandle::adopt(device_ ? wgpuDeviceGetQueue(device_.get()) : nullptr);
  const uint32_t texel = canvasTexelSize(format_);
  if (!drawable || !queue || !texel || !texture) {
    // Nothing to copy: the layer still learns when the work up to here is done.
    if (!drawable) logWebGpu("webgpu: a canvas frame found no free drawable; it is not shown");
    // Without a queue there is no GPU work to wait for, so the completion runs at once, inside
    // this call.
    if (!queue) {
      if (completion) completion();
      return;
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    wgpuQueueOnSubmittedWorkDone(
        queue.get(), workDoneTrampoline(
                         [completion = std::move(completion), finished](WGPUQueueWorkDoneStatus, const std::string&) {
                           if (completion) completion();
                           finished->store(true);
                         },
                         WGPUCallbackMode_AllowProcessEvents));
    awaitOnRealmThread("a presented frame", std::move(finished));
    return;
  }
  auto copy = std::make_unique<FrameCopy>();
  // WebGPU wants the rows of a texture-to-buffer copy at multiples of 256 bytes. A width of 100
  // with 4-byte texels is 400 bytes and is padded to 512; the 64-bit product keeps wide rows from
  // overflowing.
  copy->rows.bytesPerRow = (uint64_t(width_) * texel + 255) / 256 * 256;
  copy->rows.width = width_;
  copy->rows.height = height_;
  copy->rows.format = format_;
  copy->size = copy->rows.bytesPerRow * height_;
  copy->opaque = opaque_;
  copy->drawable = std::move(*drawable);
  copy->completion = std::move(completion);
  WGPUBufferDescriptor bufferDescriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
  bufferDescriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  bufferDescriptor.size = copy->size;
  copy->buffer = BufferHandle::adopt(wgpuDeviceCreateBuffer(device_.get(), &bufferDescriptor));

  CommandEncoderHandle encoder = CommandEncoderHandle::adopt(wgpuDeviceCreateCommandEncoder(device_.get(), nullptr));
  WGPUTexelCopyTextureInfo source = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  source.texture = texture.get();
  WGPUTexelCopyBufferInfo destination = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
  destination.buffer = copy->buffer.get();
  destination.layout.bytesPerRow = uint32_t(copy->rows.bytesPerRow);
  destination.layout.rowsPerImage = height_;
  const WGPUExtent3D extent{width_, height_, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &extent);
  CommandBufferHandle commands = CommandBufferHandle::adopt(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  WGPUCommandBuffer submitted = commands.get();
  wgpuQueueSubmit(queue.get(), 1, &submitted);
  // These are read out first because the map call below moves the cell away, and the order in
  // which its arguments are evaluated is not fixed. The raw buffer stays valid through the handle
  // in the cell.
  WGPUBuffer buffer = copy->buffer.get();
  const uint64_t size = copy->size;
  GpuWorkFinished finished = copy->finished;
  // Mapping is asked for after the submit, so it completes only once the copy has filled the
  // buffer.
  wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, size, frameCopyCallback(std::move(copy)));
  awaitOnRealmThread("a presented frame's copy", std::move(finished));
}

}  // namespace tarvo::webgpu
