/*
 * Carries a canvas drawing into a pooled shared surface and passes the finished frame between
 * realms. endDrawingAccess closes a DrawingBuffer, and when a frame is wanted it starts a GPU copy
 * whose map callback fills the surface and signals a fence. Drawing, copy and frame each hold
 * their own use of the surface, so it stays taken until the last of them lets go. The share table
 * parks frames under a number until another realm adopts them.
 */
#include "surface_frames.h"

#include "drawable_pixels.h"
#include "gpu_wait.h"

#include "tarvo/webgpu/thread_state.h"

#include <algorithm>
#include <cstring>

namespace tarvo::webgpu {
namespace {

// The heap cell of a drawing's copy into its surface; the map callback frees it, on the realm
// thread. It holds a use of the surface until the rows are written, so no pool hands the surface
// out meanwhile.
struct SurfaceCopy {
  BufferHandle buffer;
  std::shared_ptr<gpu::SharedSurface> surface;
  std::shared_ptr<gpu::CounterFence> fence;
  size_t bytesPerRow = 0;
  uint64_t size = 0;
  GpuWorkFinished finished = std::make_shared<std::atomic<bool>>(false);
  // Runs on every way out, failed maps included, so the use is returned and the realm stops waking
  // for this copy. The surface is still empty when copyIntoSurface gives up before taking a use,
  // and then there is none to return.
  ~SurfaceCopy() {
    if (surface) surface->decrementUseCount();
    finished->store(true);
  }
};

WGPUBufferMapCallbackInfo surfaceCopyCallback(std::unique_ptr<SurfaceCopy> copy) {
  WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.userdata1 = copy.release();
  info.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* userdata, void*) {
    std::unique_ptr<SurfaceCopy> copy(static_cast<SurfaceCopy*>(userdata));
    if (status != WGPUMapAsyncStatus_Success) return;  // the fence never signals: readers give up at their limit
    auto* rows = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(copy->buffer.get(), 0, copy->size));
    if (!rows) return;
    gpu::SharedSurface& surface = *copy->surface;
    // The two sides have different strides: the buffer's is the surface's rounded up to 256. Each
    // row copies the surface's full stride, which therefore fits within a buffer row.
    for (uint32_t y = 0; y < surface.height(); ++y)
      std::memcpy(surface.data() + y * surface.bytesPerRow(), rows + y * copy->bytesPerRow, surface.bytesPerRow());
    wgpuBufferUnmap(copy->buffer.get());
    // Signalled last, so a reader that sees 1 finds all rows in place.
    copy->fence->signal(1);
  };
  return info;
}

// Copies the drawn texture into the surface; the fence reaches 1 once the rows are there.
std::shared_ptr<gpu::CounterFence> copyIntoSurface(DrawingBuffer& drawing) {
  gpu::SharedSurface& surface = *drawing.surface;
  QueueHandle queue = QueueHandle::adopt(wgpuDeviceGetQueue(drawing.device.get()));
  if (!queue) return nullptr;
  auto copy = std::make_unique<SurfaceCopy>();
  // A surface stride of 1600 bytes becomes (1600 + 255) / 256 * 256 = 1792 in the buffer.
  copy->bytesPerRow = (surface.bytesPerRow() + 255) / 256 * 256;
  copy->size = uint64_t(copy->bytesPerRow) * surface.height();
  WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
  descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  descriptor.size = copy->size;
  copy->buffer = BufferHandle::adopt(wgpuDeviceCreateBuffer(drawing.device.get(), &descriptor));
  // Returning before the use is taken keeps the count balanced; from the increment on, the cell's
  // destructor gives it back.
  if (!copy->buffer) return nullptr;
  copy->surface = drawing.surface;
  copy->surface->incrementUseCount();
  copy->fence = gpu::CounterFence::create();

  CommandEncoderHandle encoder =
      CommandEncoderHandle::adopt(wgpuDeviceCreateCommandEncoder(drawing.device.get(), nullptr));
  WGPUTexelCopyTextureInfo source = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  source.texture = drawing.texture.get();
  WGPUTexelCopyBufferInfo destination = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
  destination.buffer = copy->buffer.get();
  destination.layout.bytesPerRow = uint32_t(copy->bytesPerRow);
  destination.layout.rowsPerImage = surface.height();
  const WGPUExtent3D extent{surface.width(), surface.height(), 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &extent);
  CommandBufferHandle commands = CommandBufferHandle::adopt(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  WGPUCommandBuffer submitted = commands.get();
  wgpuQueueSubmit(queue.get(), 1, &submitted);

  // Taken before the cell is moved into the callback, after which it can no longer be reached
  // through copy.
  auto fence = copy->fence;
  WGPUBuffer buffer = copy->buffer.get();
  const uint64_t size = copy->size;
  GpuWorkFinished finished = copy->finished;
  wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, size, surfaceCopyCallback(std::move(copy)));
  awaitOnRealmThread("a canvas frame's copy", std::move(finished));
  return fence;
}

}  // namespace

DrawingBuffer::DrawingBuffer(DeviceHandle device, TextureHandle texture, std::shared_ptr<gpu::SharedSurface> surface)
    : device(std::move(device)), texture(std::move(texture)), surface(std::move(surface)) {
  // The plain name would mean the constructor's parameter, which has been moved from and is null
  // by now.
  this->surface->incrementUseCount();
}

// Without fences no copy is made: the texture is destroyed and the use returned. After an earlier
// end this does nothing.
DrawingBuffer::~DrawingBuffer() { endDrawingAccess(*this, nullptr); }

bool endDrawingAccess(DrawingBuffer& buffer, std::vector<SurfaceFence>* fences) {
  if (buffer.ended) return false;
  // Set before the work, so a failed copy also ends the drawing and the destructor cannot return
  // the use twice.
  buffer.ended = true;
  bool ok = true;
  if (fences) {
    // Destroying the texture below waits for this copy, which was submitted first.
    auto fence = buffer.device && buffer.texture ? copyIntoSurface(buffer) : nullptr;
    // The value 1 has to match what the map callback signals.
    if (fence) fences->push_back({std::move(fence), 1});
    else ok = false;
  }
  if (buffer.texture) wgpuTextureDestroy(buffer.texture.get());
  // The copy took its own use before this one is returned, so the pool cannot get the surface back
  // in between.
  buffer.surface->decrementUseCount();
  return ok;
}

SurfaceFrame::SurfaceFrame(std::shared_ptr<gpu::SharedSurface> surface, std::vector<SurfaceFence> fences, bool opaque)
    : surface(std::move(surface)), fences(std::move(fences)), opaque(opaque) {
  this->surface->incrementUseCount();
}

SurfaceFrame::~SurfaceFrame() { surface->decrementUseCount(); }

uint64_t SurfaceShareTable::share(std::shared_ptr<SurfaceFrame> frame, double now) {
  std::lock_guard lock(mutex_);
  // Old entries are swept only here, so with no further share a frame can stay longer than the
  // keep time. The ages compare times from different callers, so all must use one clock in
  // seconds. An entry from 5.0 survives a share at 15.0 and goes at 15.5.
  std::erase_if(entries_, [&](const auto& entry) { return now - entry.second.time > kKeepSeconds; });
  const uint64_t id = next_++;
  entries_[id] = Entry{std::move(frame), now};
  return id;
}

std::shared_ptr<SurfaceFrame> SurfaceShareTable::adopt(uint64_t id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return nullptr;
  // Lookup and removal share one lock, so when two realms ask for the same number only one gets
  // the frame.
  auto frame = std::move(found->second.frame);
  entries_.erase(found);
  return frame;
}

size_t SurfaceShareTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

SurfaceShareTable& surfaceShareTable() {
  // C++ initializes a function's static once, even when several realm threads make the first call
  // together.
  static SurfaceShareTable table;
  return table;
}

}  // namespace tarvo::webgpu
