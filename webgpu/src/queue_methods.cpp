// Script methods of GPUQueue: submitting command buffers, writing buffers and textures from
// script memory, copying decoded pixels into textures, and waiting for submitted work.
#include "completions.h"
#include "gpu_wait.h"
#include "gpu_internal.h"
#include "gpu_methods.h"
#include "method_support.h"
#include "pixel_copy.h"
#include "surface_frames.h"

#include "tarvo/webgpu/descriptor_readers.h"
#include "tarvo/webgpu/script_values.h"

#include <new>
#include <vector>

namespace tarvo::webgpu::methods {
namespace {

// The method name leads the message because all the queue methods share this text.
std::string notAQueue(const char* method) { return std::string(method) + ": the receiver is not a GPUQueue"; }

// The sRGB variant stores its channels in the same byte order, so both formats need red and blue
// exchanged by convertPixels. A format not named here is uploaded in RGBA order.
bool isBgra(uint32_t format) {
  return format == WGPUTextureFormat_BGRA8Unorm || format == WGPUTextureFormat_BGRA8UnormSrgb;
}

// A frame of another realm: imported with its fences and copied on the GPU. The import's release
// keeps the frame alive until the device has read it.
JSValueRef copySharedFrame(JSContextRef ctx, GpuObject& queue, std::shared_ptr<SurfaceFrame> frame, JSValueRef source,
                           JSValueRef destinationValue, JSValueRef sizeValue, JSValueRef* exception) {
  // These are copied out first because the frame is moved into the release callback below; after
  // that move, frame is null and must not be dereferenced.
  const bool opaque = frame->opaque;
  auto surface = frame->surface;
  auto fences = frame->fences;
  // The lambda takes over this function's reference to the frame. It is mutable because dropping
  // that reference changes the captured pointer.
  SurfaceImport imported =
      importSharedSurface(queue.device.get(), surface, fences, [held = std::move(frame)]() mutable { held.reset(); });
  if (!imported.texture) return throwScriptError(ctx, exception, "copyExternalImageToTexture: " + imported.error);
  WGPUTexelCopyTextureInfo from = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  // This is a borrowed handle, so imported has to stay in scope until the copy call has been made.
  from.texture = imported.texture.get();
  const Origin3D origin = readOrigin3D(ctx, member(ctx, source, "origin"));
  from.origin = {origin.x, origin.y, origin.z};
  TexelCopyTextureInfo destination = readTexelCopyTextureInfo(ctx, destinationValue);
  const Extent3D size = readExtent3D(ctx, sizeValue);
  const WGPUExtent3D extent{size.width, size.height, size.depthOrArrayLayers};
  WGPUCopyTextureForBrowserOptions options = WGPU_COPY_TEXTURE_FOR_BROWSER_OPTIONS_INIT;
  // The flip belongs to the source argument and the alpha form to the destination argument, the
  // same split the pixel path uses.
  options.flipY = readBool(ctx, member(ctx, source, "flipY"));
  options.needsColorSpaceConversion = false;
  // A frame that is not opaque is declared premultiplied, the form convertPixels also assumes for
  // decoded pixels, so both paths treat the destination's alpha setting alike.
  options.srcAlphaMode = opaque ? WGPUAlphaMode_Opaque : WGPUAlphaMode_Premultiplied;
  options.dstAlphaMode = readBool(ctx, member(ctx, destinationValue, "premultipliedAlpha"))
                             ? WGPUAlphaMode_Premultiplied
                             : WGPUAlphaMode_Unpremultiplied;
  wgpuQueueCopyTextureForBrowser(queue.queue.get(), &from, &destination.info, &extent, &options);
  return JSValueMakeUndefined(ctx);
}

}  // namespace

JSValueRef submit(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count, const JSValueRef arguments[],
                  JSValueRef* exception) {
  GpuObject& queue = receiverRecord(ctx, thisObject);
  // The receiver is tested before the arguments are read, so a call on a wrong object runs no
  // script getters on them.
  if (!queue.queue) return throwTypeError(ctx, exception, notAQueue("submit"));
  JSValueRef list = argumentAt(ctx, count, arguments, 0);
  // As many entries as the sequence has: a fixed list would either drop command buffers or
  // write past its end.
  const SequenceLength sequence = readSequenceLength(ctx, list, "submit: commandBuffers");
  // A sequence that is too long throws here, before anything is reserved or read from it.
  if (sequence.refusal) return throwRangeError(ctx, exception, *sequence.refusal);
  const uint32_t length = sequence.length;
  // The handles live in two parallel lists: held owns a share of each command buffer, while
  // commands has the raw pointers Dawn wants as one array. The shares matter because reading a
  // later element can run script, which might otherwise let an earlier buffer go before the
  // submit.
  std::vector<CommandBufferHandle> held;
  std::vector<WGPUCommandBuffer> commands;
  held.reserve(length);
  commands.reserve(length);
  for (uint32_t i = 0; i < length; ++i) {
    JSValueRef value = element(ctx, list, i);
    GpuObject* record = gpuObjectOf(ctx, value);
    // The kind is tested as well as the record, since a script could pass some other GPU object. A
    // mismatch becomes an empty handle, which the check below reports with the element's index.
    CommandBufferHandle buffer = record && record->kind == GpuKind::commandBuffer
                                     ? CommandBufferHandle::share(record->commandBuffer.get())
                                     : CommandBufferHandle();
    if (!requireHandle(queue.device.get(), buffer,
                       "submit: element " + std::to_string(i) + " is not a GPUCommandBuffer"))
      return JSValueMakeUndefined(ctx);  // nothing is submitted, as for any invalid command buffer
    // The raw pointer has to be taken before the next line moves the handle away.
    commands.push_back(buffer.get());
    held.push_back(std::move(buffer));
  }
  wgpuQueueSubmit(queue.queue.get(), commands.size(), commands.data());
  return JSValueMakeUndefined(ctx);
}

JSValueRef writeBuffer(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                       const JSValueRef arguments[], JSValueRef* exception) {
  GpuObject& queue = receiverRecord(ctx, thisObject);
  if (!queue.queue) return throwTypeError(ctx, exception, notAQueue("writeBuffer"));
  auto buffer = shareSlot<BufferHandle>(ctx, argumentAt(ctx, count, arguments, 0), &GpuObject::buffer);
  // The offset into the GPU buffer is in bytes, unlike dataOffset and size below, which are scaled
  // by the element size.
  const uint64_t bufferOffset = readUint64(ctx, argumentAt(ctx, count, arguments, 1));
  const BufferSource data = readBufferSource(ctx, argumentAt(ctx, count, arguments, 2));
  const uint64_t dataOffset = readUint64(ctx, argumentAt(ctx, count, arguments, 3));
  JSValueRef sizeValue = argumentAt(ctx, count, arguments, 4);
  // dataOffset and size count elements of the source; the range they name must lie inside it.
  const uint64_t element = data.elementSize;
  const uint64_t length = data.byteLength;
  // Dividing the length avoids multiplying an unchecked offset, which could overflow. With 16
  // bytes of 4-byte elements the limit is 4: an offset of 4 passes and leaves nothing to write,
  // and 5 throws.
  if (dataOffset > length / element)
    return throwScriptError(ctx, exception, "writeBuffer: dataOffset is past the end of the data");
  const uint64_t start = dataOffset * element;
  // Without a size, everything after start is written: in the 16-byte example, a dataOffset of 1
  // gives start 4 and byteCount 12.
  uint64_t byteCount = length - start;
  if (!isAbsent(ctx, sizeValue)) {
    const uint64_t size = readUint64(ctx, sizeValue);
    // The limit is counted in whole elements after start, again by division so that a huge size
    // cannot wrap. With 12 bytes left and 4-byte elements, 3 passes and 4 throws.
    if (size > (length - start) / element)
      return throwScriptError(ctx, exception, "writeBuffer: the range reaches past the end of the data");
    byteCount = size * element;
  }
  // This comes after the range checks, so a bad range throws even when the buffer is invalid too.
  // A bad buffer alone makes the call return undefined without throwing.
  if (!requireHandle(queue.device.get(), buffer, "writeBuffer: buffer is not a GPUBuffer"))
    return JSValueMakeUndefined(ctx);
  // The offset is added only to a real pointer; a source without memory passes null on.
  wgpuQueueWriteBuffer(queue.queue.get(), buffer.get(), bufferOffset, data.data ? data.data + start : nullptr,
                       byteCount);
  return JSValueMakeUndefined(ctx);
}

JSValueRef writeTexture(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                        const JSValueRef arguments[], JSValueRef* exception) {
  GpuObject& queue = receiverRecord(ctx, thisObject);
  if (!queue.queue) return throwTypeError(ctx, exception, notAQueue("writeTexture"));
  TexelCopyTextureInfo destination = readTexelCopyTextureInfo(ctx, argumentAt(ctx, count, arguments, 0));
  const BufferSource data = readBufferSource(ctx, argumentAt(ctx, count, arguments, 1));
  // The layout goes to Dawn as read, with no scaling by element size as in writeBuffer.
  const WGPUTexelCopyBufferLayout layout = readTexelCopyBufferLayout(ctx, argumentAt(ctx, count, arguments, 2));
  const Extent3D size = readExtent3D(ctx, argumentAt(ctx, count, arguments, 3));
  if (!requireHandle(queue.device.get(), destination.texture, "writeTexture: destination.texture is not a GPUTexture"))
    return JSValueMakeUndefined(ctx);
  // Dawn checks the layout and size against the data size it is given, the whole source.
  const WGPUExtent3D extent{size.width, size.height, size.depthOrArrayLayers};
  wgpuQueueWriteTexture(queue.queue.get(), &destination.info, data.data, data.byteLength, &layout, &extent);
  return JSValueMakeUndefined(ctx);
}

JSValueRef copyExternalImageToTexture(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                                      const JSValueRef arguments[], JSValueRef* exception) {
  GpuObject& queue = receiverRecord(ctx, thisObject);
  if (!queue.queue) return throwTypeError(ctx, exception, notAQueue("copyExternalImageToTexture"));
  JSValueRef source = argumentAt(ctx, count, arguments, 0);
  JSValueRef destinationValue = argumentAt(ctx, count, arguments, 1);
  JSValueRef image = member(ctx, source, "source");
  // An image that carries a shared surface takes the GPU path, and its pixels are never looked up.
  // The frame is handed over by move.
  if (auto frame = surfaceFrameOf(ctx, member(ctx, image, "__surface")))
    return copySharedFrame(ctx, queue, std::move(frame), source, destinationValue, argumentAt(ctx, count, arguments, 2),
                           exception);
  JSValueRef pixelsValue = member(ctx, image, "__pixels");
  if (isAbsent(ctx, pixelsValue))
    return throwScriptError(ctx, exception, "copyExternalImageToTexture: source has no decoded pixels");
  const BufferSource pixels = readBufferSource(ctx, pixelsValue);

  PixelCopy copy;
  copy.pixels = pixels.data;
  // A length of zero gives convertPixels no source rows, so it returns zeroed bytes instead of
  // reading through a null pointer.
  copy.byteLength = pixels.data ? pixels.byteLength : 0;
  // This is also the row stride of the source. If it is zero, convertPixels refuses any copy that
  // has a nonzero width.
  copy.sourceWidth = readUint32(ctx, member(ctx, image, "width"));
  const Origin3D origin = readOrigin3D(ctx, member(ctx, source, "origin"));
  copy.originX = origin.x;
  copy.originY = origin.y;
  copy.flipY = readBool(ctx, member(ctx, source, "flipY"));
  copy.premultipliedAlpha = readBool(ctx, member(ctx, destinationValue, "premultipliedAlpha"));
  const Extent3D size = readExtent3D(ctx, argumentAt(ctx, count, arguments, 2));
  copy.width = size.width;
  copy.height = size.height;
  TexelCopyTextureInfo destination = readTexelCopyTextureInfo(ctx, destinationValue);
  GpuObject* target = gpuObjectOf(ctx, member(ctx, destinationValue, "texture"));
  // The byte order comes from the texture's own record, so the swap happens during conversion and
  // Dawn receives bytes already in the destination's order.
  copy.bgra = target && isBgra(target->format);
  // Checking the texture here avoids converting pixels that have nowhere to go.
  if (!requireHandle(queue.device.get(), destination.texture,
                     "copyExternalImageToTexture: destination.texture is not a GPUTexture"))
    return JSValueMakeUndefined(ctx);

  WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
  layout.offset = 0;
  // The converted rows are packed without padding, so the pitch is exactly the row's bytes: 100
  // pixels give 400. The product would wrap from a width of 2^30 up, but convertPixels refuses
  // such a width before its bytes are uploaded.
  layout.bytesPerRow = copy.width * 4;
  layout.rowsPerImage = copy.height;
  // Decoded pixels form a single image, so one layer is written whatever depth the size argument
  // gave.
  const WGPUExtent3D extent{copy.width, copy.height, 1};
  const WGPUOrigin3D& at = destination.info.origin;
  // The sums are made in 64 bits because an origin near the 32-bit maximum would wrap and appear
  // to fit. On a target 256 wide, x 200 with width 56 passes, and width 57 takes this branch.
  if (target && (uint64_t{at.x} + copy.width > target->width || uint64_t{at.y} + copy.height > target->height)) {
    // Dawn refuses a copy that does not fit its texture; it says so without the rectangle
    // being allocated first.
    wgpuQueueWriteTexture(queue.queue.get(), &destination.info, nullptr, 0, &layout, &extent);
    return JSValueMakeUndefined(ctx);
  }
  PixelCopyResult converted;
  // convertPixels bounds the size arithmetically, but an allocation within that bound can still
  // fail. Catching it gives the script an ordinary error and keeps the C++ exception from
  // unwinding into the script engine.
  try {
    converted = convertPixels(copy);
  } catch (const std::bad_alloc&) {
    converted.refused = "the copy is too large";
  }
  if (converted.refused) return throwScriptError(ctx, exception, "copyExternalImageToTexture: " + *converted.refused);
  // Dawn copies the bytes during the call, so the local buffer may be freed on return.
  wgpuQueueWriteTexture(queue.queue.get(), &destination.info, converted.bytes.data(), converted.bytes.size(), &layout,
                        &extent);
  return JSValueMakeUndefined(ctx);
}

JSValueRef onSubmittedWorkDone(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t, const JSValueRef[],
                               JSValueRef*) {
  // The promise is made before the receiver is checked, so a wrong receiver yields a rejected
  // promise instead of a synchronous throw.
  NewGpuPromise result = newGpuPromise(ctx);
  GpuObject& queue = receiverRecord(ctx, thisObject);
  if (!queue.queue) {
    settleGpuPromise(result.id, false, makeTypeError(ctx, notAQueue("onSubmittedWorkDone")));
    return result.promise;
  }
  // The id ties both the callback and the wait to the same promise. The callback also gets this
  // thread's completion sink.
  awaitPromiseFromDawn(
      result.id,
      wgpuQueueOnSubmittedWorkDone(queue.queue.get(), workDoneCallback(result.id, webGpuThreadState().completionSink)));
  return result.promise;
}

}  // namespace tarvo::webgpu::methods
