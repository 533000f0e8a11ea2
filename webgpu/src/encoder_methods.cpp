// Script methods of GPUCommandEncoder: passes, copies, clears, query resolves and finish. Each
// makes one Dawn call on the receiver's encoder; an argument that should name a GPU object and
// does not is recorded as a validation error of the encoder instead of an empty handle.
#include "gpu_internal.h"
#include "gpu_methods.h"
#include "method_support.h"

#include "tarvo/webgpu/descriptor_readers.h"
#include "tarvo/webgpu/enum_tables.h"
#include "tarvo/webgpu/script_values.h"

#include <cmath>
#include <deque>
#include <vector>

namespace tarvo::webgpu::methods {
namespace {

// Builds the TypeError text for a wrong receiver. For "finish" it gives "finish: the receiver is
// not a GPUCommandEncoder".
std::string notAnEncoder(const char* method) {
  return std::string(method) + ": the receiver is not a GPUCommandEncoder";
}

const WebGpuEnumTables& tables() { return webGpuEnumTables(); }

// The Dawn struct is filled by position, so the order width, height, depthOrArrayLayers has to
// match its fields; a swap would still compile.
WGPUExtent3D extentOf(const Extent3D& size) { return {size.width, size.height, size.depthOrArrayLayers}; }

// What the render pass descriptor points into, held until the Dawn call returns.
struct RenderPassStorage {
  // Sized once, before the descriptor takes its data pointer. Growing it afterwards could move the
  // elements and leave that pointer dangling.
  std::vector<WGPURenderPassColorAttachment> colorAttachments;
  std::deque<TextureViewHandle> views;
  // The descriptor may point at this member and at timestampWrites directly, so the storage must
  // stay where it is, neither moved nor copied, between readRenderPass and the Dawn call.
  WGPURenderPassDepthStencilAttachment depthStencil = WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT;
  WGPUPassTimestampWrites timestampWrites = WGPU_PASS_TIMESTAMP_WRITES_INIT;
  // The raw query set pointers in the Dawn structs do not own anything; these two handles do, for
  // as long as the storage lives.
  QuerySetHandle timestampQuerySet;
  QuerySetHandle occlusionQuerySet;
};

// Stores the handle in the storage and returns only its raw pointer, which suits the Dawn structs
// because the storage outlives them. The result is null when the value names no texture view, and
// callers that require a view must test for that.
WGPUTextureView viewOf(JSContextRef ctx, JSValueRef value, RenderPassStorage& storage) {
  return storage.views.emplace_back(shareSlot<TextureViewHandle>(ctx, value, &GpuObject::textureView)).get();
}

// Reads the descriptor; false (with the encoder marked invalid) when a member names no object.
bool readRenderPass(JSContextRef ctx, JSValueRef d, WGPUCommandEncoder encoder, RenderPassStorage& storage,
                    WGPURenderPassDescriptor& descriptor) {
  const auto& t = tables();
  bool complete = true;
  // Records the problem on the encoder and goes on reading, so one descriptor can report several
  // missing objects. The message gets the method name in front, as in "beginRenderPass:
  // colorAttachments[1].view is not a GPUTextureView".
  auto missing = [&](const std::string& what) { complete = injectEncoderError(encoder, "beginRenderPass: " + what); };

  JSValueRef attachments = member(ctx, d, "colorAttachments");
  WGPURenderPassColorAttachment blank = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  // A refused list leaves the pass without attachments, its encoder invalid.
  const SequenceLength attachmentCount = readSequenceLength(ctx, attachments, "colorAttachments");
  if (attachmentCount.refusal) missing(*attachmentCount.refusal);
  // Every slot starts from Dawn's initial values, so a slot skipped below is already a valid empty
  // one. For a list of a view, null and another view the count stays 3, and the third attachment
  // keeps index 2, which is the index the shader's outputs refer to.
  storage.colorAttachments.assign(attachmentCount.length, blank);
  for (uint32_t i = 0; i < storage.colorAttachments.size(); ++i) {
    JSValueRef a = element(ctx, attachments, i);
    if (isAbsent(ctx, a)) continue;  // an empty attachment slot
    WGPURenderPassColorAttachment& attachment = storage.colorAttachments[i];
    attachment.view = viewOf(ctx, member(ctx, a, "view"), storage);
    if (!attachment.view) missing("colorAttachments[" + std::to_string(i) + "].view is not a GPUTextureView");
    // The resolve target is optional. When the member is absent the field keeps its initial null,
    // and no error is recorded.
    JSValueRef resolve = member(ctx, a, "resolveTarget");
    if (gpuObjectOf(ctx, resolve)) attachment.resolveTarget = viewOf(ctx, resolve, storage);
    // Slice 0 is a real slice of a 3D texture, so a missing member needs the separate undefined
    // marker and must not fall back to 0.
    attachment.depthSlice = readUint32(ctx, member(ctx, a, "depthSlice"), WGPU_DEPTH_SLICE_UNDEFINED);
    // Colour attachments fall back to load and store, which keep the existing contents. The depth
    // and stencil operations below fall back to undefined instead.
    attachment.loadOp =
        static_cast<WGPULoadOp>(readEnumValue(ctx, t.loadOp, member(ctx, a, "loadOp"), WGPULoadOp_Load));
    attachment.storeOp =
        static_cast<WGPUStoreOp>(readEnumValue(ctx, t.storeOp, member(ctx, a, "storeOp"), WGPUStoreOp_Store));
    // Read whatever the load operation is; Dawn uses the value only when the attachment is
    // cleared.
    const Color color = readColor(ctx, member(ctx, a, "clearValue"));
    attachment.clearValue = {color.r, color.g, color.b, color.a};
  }
  // The count includes the empty slots. Both fields are set after the loop, when the vector has
  // its final size and contents.
  descriptor.colorAttachmentCount = storage.colorAttachments.size();
  descriptor.colorAttachments = storage.colorAttachments.data();

  if (JSValueRef ds = member(ctx, d, "depthStencilAttachment"); !isAbsent(ctx, ds)) {
    WGPURenderPassDepthStencilAttachment& attachment = storage.depthStencil;
    attachment.view = viewOf(ctx, member(ctx, ds, "view"), storage);
    // Undefined is the meaningful default here: WebGPU wants no load or store operation for an
    // aspect that the format lacks or that is read-only. Falling back to load would make a
    // depth-only attachment fail validation through its stencil operations.
    attachment.depthLoadOp =
        static_cast<WGPULoadOp>(readEnumValue(ctx, t.loadOp, member(ctx, ds, "depthLoadOp"), WGPULoadOp_Undefined));
    attachment.depthStoreOp =
        static_cast<WGPUStoreOp>(readEnumValue(ctx, t.storeOp, member(ctx, ds, "depthStoreOp"), WGPUStoreOp_Undefined));
    // NaN stands for a value that was not given. A fallback of 0 would be taken for a real clear
    // depth and hide the omission from validation.
    attachment.depthClearValue = readFloat(ctx, member(ctx, ds, "depthClearValue"), std::nanf(""));
    attachment.depthReadOnly = readBool(ctx, member(ctx, ds, "depthReadOnly"));
    attachment.stencilLoadOp =
        static_cast<WGPULoadOp>(readEnumValue(ctx, t.loadOp, member(ctx, ds, "stencilLoadOp"), WGPULoadOp_Undefined));
    attachment.stencilStoreOp = static_cast<WGPUStoreOp>(
        readEnumValue(ctx, t.storeOp, member(ctx, ds, "stencilStoreOp"), WGPUStoreOp_Undefined));
    attachment.stencilClearValue = readUint32(ctx, member(ctx, ds, "stencilClearValue"));
    attachment.stencilReadOnly = readBool(ctx, member(ctx, ds, "stencilReadOnly"));
    // The descriptor gets the pointer only when there is a view. Otherwise it stays null and the
    // pass begins without depth and stencil, with the error already on the encoder.
    if (attachment.view) descriptor.depthStencilAttachment = &attachment;
    else missing("depthStencilAttachment.view is not a GPUTextureView");
  }

  if (JSValueRef tw = member(ctx, d, "timestampWrites"); !isAbsent(ctx, tw)) {
    storage.timestampQuerySet = shareSlot<QuerySetHandle>(ctx, member(ctx, tw, "querySet"), &GpuObject::querySet);
    storage.timestampWrites.querySet = storage.timestampQuerySet.get();
    // Either index may be left out to skip that timestamp. Query 0 is a usable slot, so the
    // fallback is the undefined marker here too.
    storage.timestampWrites.beginningOfPassWriteIndex =
        readUint32(ctx, member(ctx, tw, "beginningOfPassWriteIndex"), WGPU_QUERY_SET_INDEX_UNDEFINED);
    storage.timestampWrites.endOfPassWriteIndex =
        readUint32(ctx, member(ctx, tw, "endOfPassWriteIndex"), WGPU_QUERY_SET_INDEX_UNDEFINED);
    // As with the depth attachment, the struct is linked in only once its object is known to
    // exist, so Dawn does not see timestamp writes without a query set.
    if (storage.timestampQuerySet) descriptor.timestampWrites = &storage.timestampWrites;
    else missing("timestampWrites.querySet is not a GPUQuerySet");
  }

  // Optional, and stored as a handle first so that the raw pointer in the descriptor stays valid
  // through the begin call.
  if (JSValueRef occlusion = member(ctx, d, "occlusionQuerySet"); gpuObjectOf(ctx, occlusion)) {
    storage.occlusionQuerySet = shareSlot<QuerySetHandle>(ctx, occlusion, &GpuObject::querySet);
    descriptor.occlusionQuerySet = storage.occlusionQuerySet.get();
  }
  return complete;
}

}  // namespace

// Begins a pass even when parts of the descriptor were refused, and wraps it in a new script
// object. A receiver whose record holds no command encoder throws before the descriptor is read;
// problems inside the descriptor do not throw but are recorded on the encoder.
JSValueRef beginRenderPass(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                           const JSValueRef arguments[], JSValueRef* exception) {
  GpuObject& encoder = receiverRecord(ctx, thisObject);
  if (!encoder.commandEncoder) return throwTypeError(ctx, exception, notAnEncoder("beginRenderPass"));
  // Declared outside readRenderPass because the descriptor filled there points into it until Dawn
  // has begun the pass.
  RenderPassStorage storage;
  WGPURenderPassDescriptor descriptor = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  // A descriptor that names no view for an attachment has already made the encoder invalid;
  // the pass is still begun without that attachment, so scripts get a pass to end.
  readRenderPass(ctx, argumentAt(ctx, count, arguments, 0), encoder.commandEncoder.get(), storage, descriptor);
  auto record = std::make_unique<GpuObject>(GpuKind::renderPass);
  // Dawn returns a reference that the caller owns, and adopt takes it over, so no extra reference
  // is added or has to be released here.
  record->renderPass =
      RenderPassHandle::adopt(wgpuCommandEncoderBeginRenderPass(encoder.commandEncoder.get(), &descriptor));
  record->commandEncoder = encoder.commandEncoder;  // where the pass's argument errors are recorded
  return wrapGpuObject(ctx, std::move(record));
}

// Uses no script arguments: the null descriptor asks Dawn for its defaults.
JSValueRef beginComputePass(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t, const JSValueRef[],
                            JSValueRef* exception) {
  GpuObject& encoder = receiverRecord(ctx, thisObject);
  if (!encoder.commandEncoder) return throwTypeError(ctx, exception, notAnEncoder("beginComputePass"));
  auto record = std::make_unique<GpuObject>(GpuKind::computePass);
  record->computePass =
      ComputePassHandle::adopt(wgpuCommandEncoderBeginComputePass(encoder.commandEncoder.get(), nullptr));
  // Shared for the same reason as in a render pass: errors in the pass's arguments are recorded on
  // this encoder, which must therefore live as long as the pass record.
  record->commandEncoder = encoder.commandEncoder;
  return wrapGpuObject(ctx, std::move(record));
}

// Reads its five arguments by position: source, source offset, destination, destination offset,
// size. All are read before any is refused, and the source is tested first, so when neither is a
// buffer only the source is reported. Offsets and size go to Dawn unchecked by this code, and Dawn
// validates them.
JSValueRef copyBufferToBuffer(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                              const JSValueRef arguments[], JSValueRef* exception) {
  GpuObject& encoder = receiverRecord(ctx, thisObject);
  if (!encoder.commandEncoder) return throwTypeError(ctx, exception, notAnEncoder("copyBufferToBuffer"));
  auto source = shareSlot<BufferHandle>(ctx, argumentAt(ctx, count, arguments, 0), &GpuObject::buffer);
  const uint64_t sourceOffset = readUint64(ctx, argumentAt(ctx, count, arguments, 1));
  auto destination = shareSlot<BufferHandle>(ctx, argumentAt(ctx, count, arguments, 2), &GpuObject::buffer);
  const uint64_t destinationOffset = readUint64(ctx, argumentAt(ctx, count, arguments, 3));
  const uint64_t size = readUint64(ctx, argumentAt(ctx, count, arguments, 4));
  WGPUCommandEncoder raw = encoder.commandEncoder.get();
  // A missing buffer ends the call here, so Dawn is not given a null handle.
  if (!source) return refuse(ctx, raw, "copyBufferToBuffer: source is not a GPUBuffer");
  if (!destination) return refuse(ctx, raw, "copyBufferToBuffer: destination is not a GPUBuffer");
  wgpuCommandEncoderCopyBufferToBuffer(raw, source.get(), sourceOffset, destination.get(), destinationOffset, size);
  return JSValueMakeUndefined(ctx);
}

// The readers return a handle together with the info struct that Dawn takes. The handle is what
// gets tested, and both locals last until the call returns, which matters because Dawn receives
// the addresses of the structs.
JSValueRef copyBufferToTexture(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                               const JSValueRef arguments[], JSValueRef* exception) {
  GpuObject& encoder = receiverRecord(ctx, thisObject);
  if (!encoder.commandEncoder) return throwTypeError(ctx, exception, notAnEncoder("copyBufferToTexture"));
  TexelCopyBufferInfo source = readTexelCopyBufferInfo(ctx, argumentAt(ctx, count, arguments, 0));
  TexelCopyTextureInfo destination = readTexelCopyTextureInfo(ctx, argumentAt(ctx, count, arguments, 1));
  const WGPUExtent3D size = extentOf(readExtent3D(ctx, argumentAt(ctx, count, arguments, 2)));
  WGPUCommandEncoder raw = encoder.commandEncoder.get();
  if (!source.buffer) return refuse(ctx, raw, "copyBufferToTexture: source.buffer is not a GPUBuffer");
  if (!destination.texture) return refuse(ctx, raw, "copyBufferToTexture: destination.texture is not a GPUTexture");
  wgpuCommandEncoderCopyBufferToTexture(raw, &source.info, &destination.info, &size);
  return JSValueMakeUndefined(ctx);
}

// Mirrors copyBufferToTexture with the two readers swapped: argument 0 is now the texture side and
// argument 1 the buffer side. The extent stays in texels, while the layout of the bytes comes from
// the buffer side.
JSValueRef copyTextureToBuffer(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                               const JSValueRef arguments[], JSValueRef* exception) {
  GpuObject& encoder = receiverRecord(ctx, thisObject);
  if (!encoder.commandEncoder) return throwTypeError(ctx, exception, notAnEncoder("copyTextureToBuffer"));
  TexelCopyTextureInfo source = readTexelCopyTextureInfo(ctx, argumentAt(ctx, count, arguments, 0));
  TexelCopyBufferInfo destination = readTexelCopyBufferInfo(ctx, argumentAt(ctx, count, arguments, 1));
  const WGPUExtent3D size = extentOf(readExtent3D(ctx, argumentAt(ctx, count, arguments, 2)));
  WGPUCommandEncoder raw = encoder.commandEncoder.get();
  if (!source.texture) return refuse(ctx, raw, "copyTextureToBuffer: source.texture is not a GPUTexture");
  if (!destination.buffer) return refuse(ctx, raw, "copyTextureToBuffer: destination.buffer is not a GPUBuffer");
  wgpuCommandEncoderCopyTextureToBuffer(raw, &source.info, &destination.info, &size);
  return JSValueMakeUndefined(ctx);
}

// Both sides use the texture reader, and the one extent applies to both. The source is tested
// before the destination, so a call with neither records the source message only.
JSValueRef copyTextureToTexture(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                                const JSValueRef arguments[], JSValueRef* exception) {
  GpuObject& encoder = receiverRecord(ctx, thisObject);
  if (!encoder.commandEncoder) return throwTypeError(ctx, exception, notAnEncoder("copyTextureToTexture"));
  TexelCopyTextureInfo source = readTexelCopyTextureInfo(ctx, argumentAt(ctx, count, arguments, 0));
  TexelCopyTextureInfo destination = readTexelCopyTextureInfo(ctx, argumentAt(ctx, count, arguments, 1));
  const WGPUExtent3D size = extentOf(readExtent3D(ctx, argumentAt(ctx, count, arguments, 2)));
  WGPUCommandEncoder raw = encoder.commandEncoder.get();
  if (!source.texture) return refuse(ctx, raw, "copyTextureToTexture: source.texture is not a GPUTexture");
  if (!destination.texture) return refuse(ctx, raw, "copyTextureToTexture: destination.texture is not a GPUTexture");
  wgpuCommandEncoderCopyTextureToTexture(raw, &source.info, &destination.info, &size);
  return JSValueMakeUndefined(ctx);
}

JSValueRef clearBuffer(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                       const JSValueRef arguments[], JSValueRef* exception) {
  GpuObject& encoder = receiverRecord(ctx, thisObject);
  if (!encoder.commandEncoder) return throwTypeError(ctx, exception, notAnEncoder("clearBuffer"));
  auto buffer = shareSlot<BufferHandle>(ctx, argumentAt(ctx, count, arguments, 0), &GpuObject::buffer);
  const uint64_t offset = readUint64(ctx, argumentAt(ctx, count, arguments, 1));
  // A missing size means up to the end of the buffer. With a 256-byte buffer and offset 64,
  // leaving the size out clears bytes 64 to 255, that is 192 bytes.
  const uint64_t size = readUint64(ctx, argumentAt(ctx, count, arguments, 2), WGPU_WHOLE_SIZE);
  WGPUCommandEncoder raw = encoder.commandEncoder.get();
  if (!buffer) return refuse(ctx, raw, "clearBuffer: buffer is not a GPUBuffer");
  wgpuCommandEncoderClearBuffer(raw, buffer.get(), offset, size);
  return JSValueMakeUndefined(ctx);
}

// Writes query results into a buffer, 8 bytes for each query. With firstQuery 2, queryCount 3 and
// destinationOffset 256, queries 2 to 4 land in bytes 256 to 279. The range and the offset's
// alignment are left to Dawn's validation.
JSValueRef resolveQuerySet(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                           const JSValueRef arguments[], JSValueRef* exception) {
  GpuObject& encoder = receiverRecord(ctx, thisObject);
  if (!encoder.commandEncoder) return throwTypeError(ctx, exception, notAnEncoder("resolveQuerySet"));
  auto querySet = shareSlot<QuerySetHandle>(ctx, argumentAt(ctx, count, arguments, 0), &GpuObject::querySet);
  const uint32_t firstQuery = readUint32(ctx, argumentAt(ctx, count, arguments, 1));
  const uint32_t queryCount = readUint32(ctx, argumentAt(ctx, count, arguments, 2));
  auto destination = shareSlot<BufferHandle>(ctx, argumentAt(ctx, count, arguments, 3), &GpuObject::buffer);
  const uint64_t destinationOffset = readUint64(ctx, argumentAt(ctx, count, arguments, 4));
  WGPUCommandEncoder raw = encoder.commandEncoder.get();
  if (!querySet) return refuse(ctx, raw, "resolveQuerySet: querySet is not a GPUQuerySet");
  if (!destination) return refuse(ctx, raw, "resolveQuerySet: destination is not a GPUBuffer");
  wgpuCommandEncoderResolveQuerySet(raw, querySet.get(), firstQuery, queryCount, destination.get(), destinationOffset);
  return JSValueMakeUndefined(ctx);
}

// Ends the recording and wraps the command buffer. Validation errors recorded on the encoder by
// the other methods come to light here, which is why those methods can return normally after a
// refusal. The encoder record keeps its handle, so a second call reaches Dawn and is judged there.
JSValueRef finish(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t, const JSValueRef[],
                  JSValueRef* exception) {
  GpuObject& encoder = receiverRecord(ctx, thisObject);
  if (!encoder.commandEncoder) return throwTypeError(ctx, exception, notAnEncoder("finish"));
  auto record = std::make_unique<GpuObject>(GpuKind::commandBuffer);
  record->commandBuffer = CommandBufferHandle::adopt(wgpuCommandEncoderFinish(encoder.commandEncoder.get(), nullptr));
  return wrapGpuObject(ctx, std::move(record));
}

}  // namespace tarvo::webgpu::methods
