/*
 * Serves a script's WebGPU textures from CPU pixels, over references it holds to the device,
 * queue, adapter and instance. Drawing goes outwards: a TextureSurface is drawn in memory, and
 * submitRecording() writes each drawn one into its texture and raises that texture's generation.
 * Reading goes inwards: TextureImage::pixels() compares the generation with the one it last saw
 * and, when they differ, copies the texture back through readTexture(). Completions of submitted
 * work arrive when the instance's events are processed, which is what lowers outstanding_. The
 * context lists images and surfaces weakly, and destroy() takes their textures back and turns
 * later calls into refusals or empty results.
 */
#include "raster/gpu/gpu_device_context.h"

#include "media/graphite/pipeline_blob.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace tarvo::raster::gpu {

namespace {

// One overload for each handle type, so that the GpuRef template can call addRef and release
// without knowing which Dawn function fits.
void addRef(WGPUDevice o) { wgpuDeviceAddRef(o); }
void addRef(WGPUQueue o) { wgpuQueueAddRef(o); }
void addRef(WGPUTexture o) { wgpuTextureAddRef(o); }
void addRef(WGPUAdapter o) { wgpuAdapterAddRef(o); }
void addRef(WGPUInstance o) { wgpuInstanceAddRef(o); }
void release(WGPUDevice o) { wgpuDeviceRelease(o); }
void release(WGPUQueue o) { wgpuQueueRelease(o); }
void release(WGPUTexture o) { wgpuTextureRelease(o); }
void release(WGPUAdapter o) { wgpuAdapterRelease(o); }
void release(WGPUInstance o) { wgpuInstanceRelease(o); }

// Upper bound for one waitFor() call, and so for how long a read-back can hold up its caller while
// mapping.
constexpr auto kWaitLimit = std::chrono::seconds(10);

// WebGPU wants the rows of a texture-to-buffer copy to start at multiples of 256 bytes, so the row
// size is rounded up. A row of 100 pixels at 4 bytes is 400 bytes: 400 + 255 = 655, and clearing
// the low eight bits gives 512. A row of exactly 256 stays 256.
uint32_t alignedRowBytes(uint32_t width, int bytesPerPixel) { return (width * uint32_t(bytesPerPixel) + 255u) & ~255u; }

int bytesPerPixelOf(WGPUTextureFormat format) {
  switch (format) {
    case WGPUTextureFormat_R8Unorm: return 1;
    case WGPUTextureFormat_RG8Unorm: return 2;
    case WGPUTextureFormat_RGBA8Unorm:
    case WGPUTextureFormat_RGBA8UnormSrgb:
    case WGPUTextureFormat_BGRA8Unorm:
    case WGPUTextureFormat_BGRA8UnormSrgb: return 4;
    default: return 0;
  }
}

// The raster layout a texture surface of this format draws in; none for formats it cannot.
std::optional<PixelFormat> surfaceFormatOf(WGPUTextureFormat format) {
  // The sRGB and plain variants share a layout because a submission copies the surface's bytes
  // into the texture without converting them.
  switch (format) {
    case WGPUTextureFormat_RGBA8Unorm:
    case WGPUTextureFormat_RGBA8UnormSrgb: return PixelFormat::kRGBA8888;
    case WGPUTextureFormat_BGRA8Unorm:
    case WGPUTextureFormat_BGRA8UnormSrgb: return PixelFormat::kBGRA8888;
    case WGPUTextureFormat_R8Unorm: return PixelFormat::kA8;
    default: return std::nullopt;
  }
}

}  // namespace

// With take set, the new object adds a reference beside the caller's. Without it, it adopts one
// the caller already owns, as with the handles Dawn's getters return. Both kinds count once in the
// ledger, since reset() gives back one reference either way.
template <typename T>
GpuRef<T>::GpuRef(T object, std::shared_ptr<GpuLedger> ledger, bool take)
    : object_(object), ledger_(std::move(ledger)) {
  // A null handle is not counted, which matches reset(): that returns early on null and takes
  // nothing off the ledger.
  if (!object_) return;
  if (take) addRef(object_);
  if (ledger_) ++ledger_->liveReferences;
}

// Gives back what this object held, then takes over the other's reference. The ledger count does
// not change for the moved handle, because the reference changes hands and is neither added nor
// released. The move constructor runs through here too, starting from a null object.
template <typename T>
GpuRef<T>& GpuRef<T>::operator=(GpuRef&& other) noexcept {
  // Without this test, moving an object onto itself would release the handle in reset() and lose
  // it.
  if (this != &other) {
    reset();
    object_ = other.object_;
    ledger_ = std::move(other.ledger_);
    // The source must forget the handle, or its destructor would release the same reference a
    // second time.
    other.object_ = nullptr;
  }
  return *this;
}

// Can be called repeatedly: the handle is cleared after the first release, so a later call, such
// as the destructor's after destroy(), finds null and returns.
template <typename T>
void GpuRef<T>::reset() {
  if (!object_) return;
  release(object_);
  object_ = nullptr;
  if (ledger_) --ledger_->liveReferences;
}

// The member bodies live in this source file, so other files link against these instantiations. A
// further handle type needs its own addRef and release overloads above as well as a line here.
template class GpuRef<WGPUDevice>;
template class GpuRef<WGPUQueue>;
template class GpuRef<WGPUTexture>;
template class GpuRef<WGPUAdapter>;
template class GpuRef<WGPUInstance>;

// Builds the chain from the device upwards: device to adapter, adapter to instance. The instance
// is required because waiting and event processing both go through it. A caller that passes no
// ledger gets a private one, readable through ledger().
std::shared_ptr<GpuDeviceContext> GpuDeviceContext::make(WGPUDevice device, WGPUQueue queue,
                                                         std::shared_ptr<GpuLedger> ledger) {
  if (!device || !queue) return nullptr;
  if (!ledger) ledger = std::make_shared<GpuLedger>();
  // The constructor is private, so std::make_shared cannot be used here.
  std::shared_ptr<GpuDeviceContext> context(new GpuDeviceContext());
  context->ledger_ = ledger;
  context->device_ = GpuRef<WGPUDevice>(device, ledger, true);
  context->queue_ = GpuRef<WGPUQueue>(queue, ledger, true);
  // The getter hands over a reference of its own, so it is adopted (false) where the caller's
  // device and queue above get an added one (true). The instance below follows the same rule.
  context->adapter_ = GpuRef<WGPUAdapter>(wgpuDeviceGetAdapter(device), ledger, false);
  if (context->adapter_)
    context->instance_ = GpuRef<WGPUInstance>(wgpuAdapterGetInstance(context->adapter_.get()), ledger, false);
  // Dropping the half-built context runs destroy(), which gives back the references taken so far.
  // uploadCache_ is still null at this point, which is why destroy() tests it.
  if (!context->instance_) return nullptr;
  context->lostFuture_ = wgpuDeviceGetLostFuture(device);
  // The cache is given a pointer to counters inside this context. stats_ is declared before
  // uploadCache_, so it is destroyed after the cache; keep that order.
  context->uploadCache_ = std::make_unique<gr::ImageUploadCache>(&context->stats_.stats);
  context->uploadCache_->setLimit(gr::ImageUploadCache::kRecorderLimit);
  context->uploadCache_->trim();
  return context;
}

// By now weak references to the context have expired, so a completion that destroy() lets run
// finds no context and just frees its record.
GpuDeviceContext::~GpuDeviceContext() { destroy(); }

// Polls with a zero timeout, ticking the device between polls so that its work moves on, and
// sleeps 200 microseconds each round. Returns true once the future has completed, and false on a
// wait error or when the limit runs out. Completion alone says nothing of the operation's result,
// which its callback delivers.
bool GpuDeviceContext::waitFor(WGPUFuture future) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    WGPUFutureWaitInfo info{};
    info.future = future;
    WGPUWaitStatus status = wgpuInstanceWaitAny(instance_.get(), 1, &info, 0);
    if (status == WGPUWaitStatus_Success && info.completed) return true;
    if (status == WGPUWaitStatus_Error) return false;
    wgpuDeviceTick(device_.get());
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::fprintf(stderr, "[render gpu] gave up waiting for the device\n");
  return false;
}

// Asks without blocking whether the device's lost future has completed. The answer is latched in
// lossSeen_, so later calls skip the poll. With no instance, as after destroy(), it can report
// only a loss already seen.
bool GpuDeviceContext::deviceLossReport() {
  if (lossSeen_) return true;
  if (!instance_) return false;
  WGPUFutureWaitInfo info{};
  info.future = lostFuture_;
  if (wgpuInstanceWaitAny(instance_.get(), 1, &info, 0) == WGPUWaitStatus_Success && info.completed) lossSeen_ = true;
  return lossSeen_;
}

// Three sources count as lost: the flag set by markDeviceLost(), a failed submission or a
// read-back, a destroyed context, and the device's own report.
bool GpuDeviceContext::isDeviceLost() { return lost_ || released_ || deviceLossReport(); }

// Copies the texture into a mappable buffer, waits for the mapping, and packs the rows. It blocks
// the calling thread meanwhile. bytesPerPixel has to match the texture's format, since it sets
// both the copy's row size and the size of the result.
std::vector<uint8_t> GpuDeviceContext::readTexture(WGPUTexture texture, int bytesPerPixel) {
  if (released_ || lost_ || deviceLossReport()) return {};
  const uint32_t width = wgpuTextureGetWidth(texture), height = wgpuTextureGetHeight(texture);
  const uint32_t rowBytes = alignedRowBytes(width, bytesPerPixel);
  WGPUBufferDescriptor bufferDescriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
  // Widened before multiplying, so a large texture's size does not wrap at 32 bits.
  bufferDescriptor.size = uint64_t(rowBytes) * height;
  bufferDescriptor.usage = WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead;
  WGPUBuffer buffer = wgpuDeviceCreateBuffer(device_.get(), &bufferDescriptor);
  if (!buffer) return {};
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device_.get(), nullptr);
  WGPUTexelCopyTextureInfo source = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  source.texture = texture;
  WGPUTexelCopyBufferInfo destination = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
  destination.buffer = buffer;
  destination.layout.bytesPerRow = rowBytes;
  destination.layout.rowsPerImage = height;
  WGPUExtent3D size{width, height, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder, &source, &destination, &size);
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(queue_.get(), 1, &commands);
  wgpuCommandBufferRelease(commands);
  wgpuCommandEncoderRelease(encoder);

  struct Outcome {
    WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
  } outcome;
  WGPUBufferMapCallbackInfo callback = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
  // In this mode the callback runs from within the wgpuInstanceWaitAny call in waitFor(), so the
  // local outcome has been written by the time the condition below reads it.
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.userdata1 = &outcome;
  callback.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* userdata, void*) {
    static_cast<Outcome*>(userdata)->status = status;
  };
  std::vector<uint8_t> pixels;
  // Both tests are needed: the future also completes when mapping fails, and then only the status
  // tells.
  if (waitFor(wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, bufferDescriptor.size, callback)) &&
      outcome.status == WGPUMapAsyncStatus_Success) {
    auto* mapped = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(buffer, 0, bufferDescriptor.size));
    if (mapped) {
      // Drops the padding at the end of each row. For 100 pixels at 4 bytes, row 2 is read at 2 ×
      // 512 = 1024 and written at 2 × 400 = 800.
      const size_t packed = size_t(width) * bytesPerPixel;
      pixels.resize(packed * height);
      for (uint32_t row = 0; row < height; ++row)
        std::memcpy(&pixels[row * packed], mapped + size_t(row) * rowBytes, packed);
    }
    wgpuBufferUnmap(buffer);
  }
  wgpuBufferRelease(buffer);
  // A loss noticed here is remembered for later calls, but pixels already copied are still
  // returned.
  if (deviceLossReport()) lost_ = true;
  return pixels;
}

// Wraps a texture without reading it; the first pixels() call does that. The width and height
// passed in are only checked to be at least 1. On a refusal the notice, held by value, is dropped
// with the parameter.
std::shared_ptr<TextureImage> GpuDeviceContext::makeImageFromTexture(WGPUTexture texture, int32_t format, int32_t width,
                                                                     int32_t height, bool opaque,
                                                                     gr::ReleaseNoticeRef notice) {
  if (released_ || width < 1 || height < 1 || !texture) return nullptr;
  std::optional<gr::ColorType> type = gr::imageColorTypeForFormat(format);
  if (!type) return nullptr;
  // The colour type must fit the texture's own format, and the texture must be readable.
  const WGPUTextureFormat own = wgpuTextureGetFormat(texture);
  const bool bgra = own == WGPUTextureFormat_BGRA8Unorm || own == WGPUTextureFormat_BGRA8UnormSrgb;
  const bool rgba = own == WGPUTextureFormat_RGBA8Unorm || own == WGPUTextureFormat_RGBA8UnormSrgb;
  if ((*type == gr::ColorType::BGRA8888 && !bgra) || (*type == gr::ColorType::RGBA8888 && !rgba)) return nullptr;
  // readTexture() uses the texture as a copy source, which WebGPU allows only with this usage.
  if (!(wgpuTextureGetUsage(texture) & WGPUTextureUsage_CopySrc)) return nullptr;
  auto image = std::shared_ptr<TextureImage>(new TextureImage());
  // The link is weak both ways: the context does not keep its images alive, and an image can
  // outlive its context and still give the pixels it last read.
  image->context_ = weak_from_this();
  image->texture_ = GpuRef<WGPUTexture>(texture, ledger_, true);
  image->notice_ = std::move(notice);
  image->colorType_ = *type;
  image->opaque_ = opaque;
  // The image takes the texture's own size.
  image->width_ = int(wgpuTextureGetWidth(texture));
  image->height_ = int(wgpuTextureGetHeight(texture));
  // Entries of images that are gone are removed whenever one is added, so the list does not grow
  // with every texture ever wrapped.
  std::erase_if(images_, [](const std::weak_ptr<TextureImage>& i) { return i.expired(); });
  images_.push_back(image);
  return image;
}

// Returns the cached pixels while the texture's generation is unchanged. A texture starts at
// generation 0; after a submission writes into it the generation is 1, so an image that saw 0
// reads it again. Changes made elsewhere are noticed only if markTextureChanged() is called.
std::shared_ptr<RasterImage> TextureImage::pixels() {
  std::shared_ptr<GpuDeviceContext> context = context_.lock();
  // With the context gone or destroyed there is nothing to read from, so the last pixels are
  // given, or null if none were read.
  if (!context || context->released_) return cached_;
  const uint64_t generation = context->generationOf(texture_.get());
  if (cached_ && generation == seenGeneration_) return cached_;
  std::vector<uint8_t> bytes = context->readTexture(texture_.get(), 4);
  // A failed read keeps the older pixels and leaves seenGeneration_ alone, so the next call tries
  // again.
  if (bytes.empty()) return cached_;
  // Alpha is the fourth byte in both RGBA and BGRA, so bytes 3, 7, 11 and so on are set to 255
  // whichever layout follows.
  if (opaque_)
    for (size_t i = 3; i < bytes.size(); i += 4) bytes[i] = 255;
  const PixelFormat layout = colorType_ == gr::ColorType::BGRA8888 ? PixelFormat::kBGRA8888 : PixelFormat::kRGBA8888;
  cached_ = RasterImage::makeFromPixels(width_, height_, layout, bytes.data(), size_t(width_) * 4, true);
  seenGeneration_ = generation;
  return cached_;
}

// Reads both planes back and converts them on the CPU, so the result is a plain raster image with
// no tie to the textures: later changes to the planes do not show in it. Only siting 0 on both
// axes is accepted.
std::shared_ptr<RasterImage> GpuDeviceContext::makeImageFromYuvaPlanes(WGPUTexture y, WGPUTexture uv, int32_t width,
                                                                       int32_t height, int32_t colorSpace,
                                                                       int32_t xSiting, int32_t ySiting,
                                                                       gr::ReleaseNoticeRef notice) {
  if (released_ || width < 1 || height < 1 || !y || !uv || colorSpace < 0 || colorSpace > kLastYuvColorSpace ||
      xSiting != 0 || ySiting != 0)
    return nullptr;
  const ChromaPlaneSize chroma = chromaPlaneSize(width, height);
  // The planes must match the stated size exactly, because the conversion walks the bytes by width
  // and height. With chroma rounded up, a 5 × 3 image needs a 3 × 2 chroma plane.
  if (wgpuTextureGetFormat(y) != WGPUTextureFormat_R8Unorm || wgpuTextureGetFormat(uv) != WGPUTextureFormat_RG8Unorm ||
      int(wgpuTextureGetWidth(y)) != width || int(wgpuTextureGetHeight(y)) != height ||
      int(wgpuTextureGetWidth(uv)) != chroma.width || int(wgpuTextureGetHeight(uv)) != chroma.height)
    return nullptr;
  std::vector<uint8_t> luma = readTexture(y, 1), chromaBytes = readTexture(uv, 2);
  if (luma.empty() || chromaBytes.empty()) return nullptr;
  // readTexture() returns packed rows, so the strides are the plane's width for one-byte luma and
  // twice its width for two-byte chroma.
  std::vector<uint8_t> rgba = yuvaToRgba(luma.data(), wgpuTextureGetWidth(y), chromaBytes.data(),
                                         size_t(wgpuTextureGetWidth(uv)) * 2, width, height, YuvColorSpace(colorSpace));
  // Converted once here, the planes are no longer used: the notice fires when this returns.
  (void)notice;
  return RasterImage::makeFromPixels(width, height, PixelFormat::kRGBA8888, rgba.data(), size_t(width) * 4, true);
}

// Pairs the texture with a raster surface of the texture's own size; width and height are only
// checked to be at least 1. The texture's existing contents are not read into the surface.
std::shared_ptr<TextureSurface> GpuDeviceContext::createTextureSurface(WGPUTexture texture, int32_t width,
                                                                       int32_t height) {
  if (released_ || width < 1 || height < 1 || !texture) return nullptr;
  const WGPUTextureFormat format = wgpuTextureGetFormat(texture);
  std::optional<PixelFormat> layout = surfaceFormatOf(format);
  // Submissions fill the texture with a queue write, which needs the CopyDst usage.
  if (!layout || !(wgpuTextureGetUsage(texture) & WGPUTextureUsage_CopyDst)) return nullptr;
  auto surface = std::shared_ptr<TextureSurface>(new TextureSurface());
  surface->surface_ = Surface::make(int(wgpuTextureGetWidth(texture)), int(wgpuTextureGetHeight(texture)), *layout);
  if (!surface->surface_) return nullptr;
  surface->texture_ = GpuRef<WGPUTexture>(texture, ledger_, true);
  surface->format_ = format;
  surfaces_.push_back(surface);
  return surface;
}

// Sends every surface drawn since the last submission to its texture, then submits and asks to be
// told when the work is done. submitted is false when the device is lost before or during the
// call.
RecordingSubmission GpuDeviceContext::submitRecording() {
  RecordingSubmission result;
  if (released_ || lost_ || deviceLossReport()) {
    lost_ = true;
    ++stats_.stats.submitFailures;
    return result;
  }
  // Timing only while profiling, so ordinary frames read no clock.
  const bool timed = stats_.profilingActive;
  auto micros = [](std::chrono::steady_clock::time_point since) {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - since).count());
  };
  auto snapStart = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  // Holds strong references, so a surface released by its script cannot disappear before its
  // pixels are written.
  std::vector<std::shared_ptr<TextureSurface>> drawn;
  std::erase_if(surfaces_, [](const std::weak_ptr<TextureSurface>& s) { return s.expired(); });
  for (auto& weak : surfaces_)
    if (auto s = weak.lock(); s && s->pending_) drawn.push_back(std::move(s));
  if (timed) stats_.stats.recorderSnapCpuMicros += micros(snapStart);
  ++stats_.stats.recordingSnapshots;
  // Having nothing to send counts as success. The queue is left alone, and insertedRecordings
  // stays 0.
  if (drawn.empty()) {
    result.submitted = true;
    return result;
  }
  auto insertStart = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  submitting_ = true;
  ++stats_.stats.recordingSubmissions;
  for (auto& s : drawn) {
    Surface& pixels = *s->surface_;
    WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    destination.texture = s->texture_.get();
    WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
    // The surface's own stride can be used as it is: queue writes do not have the 256-byte row
    // rule that buffer copies have.
    layout.bytesPerRow = uint32_t(pixels.rowBytes());
    layout.rowsPerImage = uint32_t(pixels.height());
    WGPUExtent3D size{uint32_t(pixels.width()), uint32_t(pixels.height()), 1};
    // The queue takes its copy of the pixels during this call, so the surface can be drawn into
    // again straight away.
    wgpuQueueWriteTexture(queue_.get(), &destination, pixels.pixels(), pixels.rowBytes() * size_t(pixels.height()),
                          &layout, &size);
    s->pending_ = false;
    // Makes images that wrap the same texture read it back at their next pixels() call.
    ++generations_[s->texture_.get()];
  }
  if (timed) stats_.stats.recordingInsertionCpuMicros += micros(insertStart);
  ++stats_.stats.recordingInsertions;
  result.insertedRecordings = 1;
  // The writes go out with the next queue submission; one empty command buffer carries them.
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device_.get(), nullptr);
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  gr::tarvo_graphite_event_sink(&stats_, uint32_t(gr::GpuEvent::CommandBuffersFinished), 0, 1);
  wgpuQueueSubmit(queue_.get(), 1, &commands);
  gr::tarvo_graphite_event_sink(&stats_, uint32_t(gr::GpuEvent::QueueSubmissions), 0, 1);
  wgpuCommandBufferRelease(commands);
  wgpuCommandEncoderRelease(encoder);

  // Completion reports its GPU latency through the event sink when it is seen.
  struct Pending {
    // Weak, so that unfinished GPU work does not keep the context alive.
    std::weak_ptr<GpuDeviceContext> context;
    std::chrono::steady_clock::time_point start;
  };
  WGPUQueueWorkDoneCallbackInfo done = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
  // The callback waits for the instance's events to be processed. checkAsyncWorkCompletion(),
  // performDeferredCleanup(), pollOutstandingSubmissionDepth() and destroy() do that; if none is
  // called, outstanding_ does not go down.
  done.mode = WGPUCallbackMode_AllowProcessEvents;
  done.userdata1 = new Pending{weak_from_this(), std::chrono::steady_clock::now()};
  done.callback = [](WGPUQueueWorkDoneStatus status, WGPUStringView, void* userdata, void*) {
    // Takes ownership of the record first, so it is freed even when the context has gone and the
    // callback returns early.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(userdata));
    auto context = pending->context.lock();
    if (!context) return;
    // Lowered whatever the status, so failed work does not leave the depth raised.
    --context->outstanding_;
    // The time runs until the callback is processed, so it includes any delay before the events
    // were next looked at.
    const uint64_t micros = uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - pending->start)
            .count());
    const bool ok = status == WGPUQueueWorkDoneStatus_Success;
    gr::tarvo_graphite_event_sink(&context->stats_, uint32_t(gr::GpuEvent::SubmissionCompleted), micros, ok);
    gr::tarvo_graphite_event_sink(&context->stats_, uint32_t(gr::GpuEvent::SubmissionRetired), 0, 0);
  };
  // Raised before the callback is registered, so the callback's decrement has a matching count.
  ++outstanding_;
  wgpuQueueOnSubmittedWorkDone(queue_.get(), done);
  gr::tarvo_graphite_event_sink(&stats_, uint32_t(gr::GpuEvent::SubmissionDepthSample), 0, uint64_t(outstanding_));
  submitting_ = false;
  // A loss during the submission turns the result into a failure, although insertedRecordings
  // stays at 1.
  if (deviceLossReport()) lost_ = true;
  result.submitted = !lost_;
  if (lost_) ++stats_.stats.submitFailures;
  return result;
}

// Processes events first, since that is what lets finished submissions lower outstanding_. A
// destroyed context answers true, so a caller that polls until completion can stop.
bool GpuDeviceContext::checkAsyncWorkCompletion() {
  if (released_) return true;
  wgpuInstanceProcessEvents(instance_.get());
  return stats_.stats.asyncPipelineCompilesPending == 0 && outstanding_ == 0;
}

// Splits the one limit into a context and a recorder share. Both are kept for the reports; the
// recorder's share is also the upload cache's limit.
void GpuDeviceContext::setResourceCacheMaxBytes(uint32_t bytes) {
  if (released_) return;
  gr::BudgetSplit split = gr::splitBudget(bytes);
  contextBudget_ = split.context;
  recorderBudget_ = split.recorder;
  uploadCache_->setLimit(split.recorder);
  uploadCache_->trim();
}

// Empties the upload cache only. Wrapped textures stay, as the images and surfaces over them still
// hold references.
void GpuDeviceContext::freeGpuResources() {
  if (released_) return;
  ++stats_.stats.freeGpuResourcesCalls;
  uploadCache_->clear();
}

void GpuDeviceContext::performDeferredCleanup(int32_t, bool) {
  if (released_) return;
  ++stats_.stats.cleanupRequests;
  // The raster layer keeps no GPU resources between frames, so nothing is left to purge:
  // the budgeted total before and after is the same and no freed bytes are added.
  wgpuInstanceProcessEvents(instance_.get());
}

// Still works after destroy(): the counters are filled in, while the budget limits stay 0 and the
// device is reported lost.
StatsReport GpuDeviceContext::getStats() {
  StatsReport r;
  r.counters = stats_.stats;
  r.capturedPipelines = stats_.capturedKeys.size();
  if (!released_) {
    // The raster layer holds no budgeted GPU resources: current and purgeable bytes are 0; the
    // limits are the budgets.
    r.contextMaxBudgetedBytes = contextBudget_;
    r.recorderMaxBudgetedBytes = recorderBudget_;
    // One side is widened first, so two large 32-bit budgets add up without wrapping.
    r.maxBudgetedBytes = uint64_t(contextBudget_) + recorderBudget_;
    r.imageCacheMaxBytes = uploadCache_->limit();
  }
  r.replayInstrumentationEnabled = replayInstrumentation_;
  r.deviceLost = isDeviceLost();
  return r;
}

std::optional<ResidentCaches> GpuDeviceContext::residentCaches() {
  if (released_ || lost_) return std::nullopt;
  ResidentCaches caches;
  caches.context.maxBytes = contextBudget_;
  caches.recorder.maxBytes = recorderBudget_;
  // Images whose owners have gone are skipped. Size is taken as 4 bytes a pixel, so a 64 × 32
  // image is listed with 8192 bytes.
  for (const std::weak_ptr<TextureImage>& held : images_)
    if (std::shared_ptr<TextureImage> image = held.lock())
      caches.recorder.resources.push_back(
          {ResidentTexture::wrappedImage, uint32_t(image->width()) * uint32_t(image->height()) * 4, true, false});
  // A surface is listed with its raster copy's size, stride times height, which also holds for
  // one-byte formats.
  for (const std::weak_ptr<TextureSurface>& held : surfaces_)
    if (std::shared_ptr<TextureSurface> surface = held.lock()) {
      Surface& pixels = *surface->surface_;
      caches.recorder.resources.push_back(
          {ResidentTexture::surface, uint32_t(pixels.height()) * uint32_t(pixels.rowBytes()), true, surface->pending_});
    }
  caches.recorder.purgeableCount = int32_t(uploadCache_->size());
  caches.recorder.purgeableBytes = uint32_t(stats_.stats.imageCacheBytes);
  return caches;
}

// For a lost or destroyed context this returns the defaults: zero counts and deviceLost true.
SubmissionPoll GpuDeviceContext::pollOutstandingSubmissionDepth() {
  SubmissionPoll poll;
  if (lost_ || released_) return poll;
  poll.deviceLost = deviceLossReport();
  if (poll.deviceLost) return poll;
  wgpuInstanceProcessEvents(instance_.get());
  poll.outstandingDepth = uint64_t(outstanding_);
  poll.submissionsCompleted = stats_.stats.submissionsCompleted;
  poll.submissionsRetired = stats_.stats.submissionsRetired;
  // Asked again because a loss may have come up while the events were processed.
  poll.deviceLost = deviceLossReport();
  return poll;
}

// lastBlob_ shares the built blob, and the caller gets a copy of its own.
std::vector<uint8_t> GpuDeviceContext::capturePipelineBlobs() {
  auto blob =
      std::make_shared<const std::vector<uint8_t>>(gr::buildPipelineBlob(stats_.loadedKeys, stats_.capturedKeys));
  lastBlob_ = blob;
  return *blob;
}

int32_t GpuDeviceContext::precompilePipelines(const uint8_t* blob, size_t length) {
  if (released_) return 0;
  // The raster layer draws without GPU pipelines: no key deserialises into one, so every entry
  // is counted as rejected.
  return gr::precompilePipelines(stats_, blob, length, [](const std::vector<uint8_t>&) { return false; });
}

// Returns 0 only for a well-formed blob with no entries on a working device, and -1 otherwise. In
// the success case an empty command buffer is still submitted.
int32_t GpuDeviceContext::warmPipelines(const uint8_t* blob, size_t length) {
  if (released_ || length < 4) return -1;
  std::optional<std::vector<gr::ByteBuffer>> entries = gr::readPipelineBlobStrict(blob, length);
  // Any entry must give a render pipeline, which the raster layer never has.
  if (!entries || !entries->empty()) return -1;
  if (lost_ || deviceLossReport()) return -1;
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device_.get(), nullptr);
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuCommandEncoderRelease(encoder);
  if (!commands) return -1;
  wgpuQueueSubmit(queue_.get(), 1, &commands);
  wgpuCommandBufferRelease(commands);
  return 0;
}

// Runs once; later calls return at the flag. The flag is set before anything else, so code reached
// from the callbacks and notices below already finds the context closed.
void GpuDeviceContext::destroy() {
  if (released_) return;
  released_ = true;
  stats_.released = true;
  if (uploadCache_) uploadCache_->clear();
  // Outstanding completions still hold a weak reference only; let them run against the
  // released context before the instance goes.
  if (instance_ && outstanding_ > 0) wgpuInstanceProcessEvents(instance_.get());
  // Nothing can draw with this device any more: images and surfaces give their textures back
  // now (images keep the pixels they last read), and the scripts hear of every released image.
  for (auto& weak : surfaces_)
    if (auto s = weak.lock()) s->texture_.reset();
  for (auto& weak : images_)
    if (auto i = weak.lock()) {
      // Resetting here leaves the image object usable by its holders: its size and cached pixels
      // remain.
      i->texture_.reset();
      i->notice_.reset();
    }
  surfaces_.clear();
  images_.clear();
  // Released from the queue up to the instance, so the instance goes last, after the objects
  // obtained through it.
  queue_.reset();
  device_.reset();
  adapter_.reset();
  instance_.reset();
}

}  // namespace tarvo::raster::gpu
