// Command encoders: creation, render and compute passes begun from the module's descriptors,
// copies, query resolution and finishing.
#include "descriptor_reading.h"
#include "module_memory.h"
#include "object_imports.h"
#include "slot_handles.h"

#include <vector>

namespace tarvo::webgpu::ck {
namespace {

// Distance between array elements as well as the size of one: the four clear doubles start at 24
// and end at 56, so attachment 2 begins 112 bytes into the array.
constexpr uint32_t kColorAttachmentSize = 56;

// Turns one array element into Dawn's record. The defaults set first are what an element without a
// view keeps; its other fields are then not read at all, so stale values in them do no harm.
WGPURenderPassColorAttachment readColorAttachment(Gpu& gpu, const ModuleRecord& read) {
  WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  attachment.loadOp = WGPULoadOp_Undefined;
  attachment.storeOp = WGPUStoreOp_Undefined;
  attachment.clearValue = {0, 0, 0, 0};
  const uint32_t viewHandle = read.u32(4);
  // The empty element still takes its place in the list, because a color attachment's index is the
  // shader output location it serves; dropping it would shift the ones after it.
  if (viewHandle == 0) return attachment;  // an empty attachment
  attachment.view = liveObject<GpuKind::textureView>(gpu, viewHandle);
  attachment.depthSlice = read.u32(8);
  attachment.resolveTarget = optionalObject<GpuKind::textureView>(gpu, read.u32(12));
  // Values without a translation fall back to Load and Store, which keep the texture's contents,
  // whereas the depth and stencil operations below fall back to Undefined.
  attachment.loadOp = moduleEnum(gpu, CkEnum::LoadOp, read.u32(16), WGPULoadOp_Load);
  attachment.storeOp = moduleEnum(gpu, CkEnum::StoreOp, read.u32(20), WGPUStoreOp_Store);
  attachment.clearValue = {read.f64(24), read.f64(32), read.f64(40), read.f64(48)};
  return attachment;
}

// Unlike the color element, this record has its view in the very first word, so the offsets of the
// two do not line up. Nine four-byte fields make up the 36 bytes.
WGPURenderPassDepthStencilAttachment readDepthStencilAttachment(Gpu& gpu, uint32_t address) {
  ModuleRecord read(gpu, address, 36);
  WGPURenderPassDepthStencilAttachment attachment = WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT;
  attachment.view = optionalObject<GpuKind::textureView>(gpu, read.u32(0));
  // Undefined is a meaningful result here: WebGPU wants no load or store operation for an aspect
  // that the format lacks or that is read-only, so falling back to a real operation would make
  // such a pass invalid.
  attachment.depthLoadOp = moduleEnum(gpu, CkEnum::LoadOp, read.u32(4), WGPULoadOp_Undefined);
  attachment.depthStoreOp = moduleEnum(gpu, CkEnum::StoreOp, read.u32(8), WGPUStoreOp_Undefined);
  attachment.depthClearValue = read.f32(12);
  attachment.depthReadOnly = read.u32(16) != 0;
  attachment.stencilLoadOp = moduleEnum(gpu, CkEnum::LoadOp, read.u32(20), WGPULoadOp_Undefined);
  attachment.stencilStoreOp = moduleEnum(gpu, CkEnum::StoreOp, read.u32(24), WGPUStoreOp_Undefined);
  attachment.stencilClearValue = read.u32(28);
  attachment.stencilReadOnly = read.u32(32) != 0;
  return attachment;
}

// The layout comes before the buffer handle: a 64-bit offset at 16, two words at 24 and 28, then
// the handle at 32. The first 16 bytes are not read.
WGPUTexelCopyBufferInfo readModuleTexelCopyBuffer(Gpu& gpu, uint32_t address) {
  ModuleRecord read(gpu, address, 36);
  WGPUTexelCopyBufferInfo info = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
  info.layout.offset = read.u64(16);
  info.layout.bytesPerRow = read.u32(24);
  info.layout.rowsPerImage = read.u32(28);
  info.buffer = optionalObject<GpuKind::buffer>(gpu, read.u32(32));
  return info;
}

WGPUTexelCopyTextureInfo readModuleTexelCopyTexture(Gpu& gpu, uint32_t address) {
  ModuleRecord read(gpu, address, 28);
  WGPUTexelCopyTextureInfo info = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  info.texture = optionalObject<GpuKind::texture>(gpu, read.u32(4));
  info.mipLevel = read.u32(8);
  info.origin = {read.u32(12), read.u32(16), read.u32(20)};
  info.aspect = moduleEnum(gpu, CkEnum::TextureAspect, read.u32(24), WGPUTextureAspect_All);
  return info;
}

// Three plain words: width, height, and depth or array layers. They go to Dawn as they are, with
// no default put in for a zero.
WGPUExtent3D readCopySize(Gpu& gpu, uint32_t address) {
  ModuleRecord read(gpu, address, 12);
  return {read.u32(0), read.u32(4), read.u32(8)};
}

}  // namespace

uint32_t deviceCreateCommandEncoder(Gpu& gpu, uint32_t device, uint32_t) {
  WGPUDevice raw = liveObject<GpuKind::device>(gpu, device);
  return storeCreated<GpuKind::commandEncoder>(gpu, wgpuDeviceCreateCommandEncoder(raw, nullptr)).handle;
}

// Fills `reading` and points its descriptor at the members beside it. The caller must therefore
// keep `reading` alive and in place until Dawn has used the descriptor; a copy's descriptor would
// still point into the original.
void readModuleRenderPass(Gpu& gpu, RenderPassReading& reading, uint32_t address) {
  ModuleRecord read(gpu, address, 28);
  const uint32_t count = read.u32(8);
  const uint32_t attachments = read.u32(12);
  // The pointer is dropped because the call serves only to check the whole array before count
  // sizes an allocation. The 64-bit product matters: 76695845 elements of 56 bytes would wrap to
  // 24 in 32 bits.
  moduleBytes(gpu, attachments, uint64_t{count} * kColorAttachmentSize);
  reading.colors.reserve(count);
  for (uint32_t i = 0; i < count; ++i)
    reading.colors.push_back(
        readColorAttachment(gpu, ModuleRecord(gpu, attachments + i * kColorAttachmentSize, kColorAttachmentSize)));
  WGPURenderPassDescriptor& dawn = reading.descriptor;
  dawn.colorAttachmentCount = reading.colors.size();
  // Taken only once the list is complete, since a push that made the vector grow would leave this
  // pointer dangling.
  dawn.colorAttachments = reading.colors.data();
  // A zero address means that the pass has no depth or stencil attachment, and Dawn's pointer
  // stays null as the initializer left it. The timestamp writes below work the same way.
  if (const uint32_t depthStencil = read.u32(16)) {
    reading.depthStencil = readDepthStencilAttachment(gpu, depthStencil);
    dawn.depthStencilAttachment = &reading.depthStencil;
  }
  dawn.occlusionQuerySet = optionalObject<GpuKind::querySet>(gpu, read.u32(20));
  if (const uint32_t timestamps = read.u32(24)) {
    ModuleRecord writes(gpu, timestamps, 12);
    reading.timestamps.querySet = optionalObject<GpuKind::querySet>(gpu, writes.u32(0));
    // Both indices pass through unchanged, so the all-ones value that webgpu.h uses for "no write
    // at this end of the pass" reaches Dawn intact.
    reading.timestamps.beginningOfPassWriteIndex = writes.u32(4);
    reading.timestamps.endOfPassWriteIndex = writes.u32(8);
    dawn.timestampWrites = &reading.timestamps;
  }
}

uint32_t commandEncoderBeginRenderPass(Gpu& gpu, uint32_t encoder, uint32_t descriptor) {
  RenderPassReading reading;
  // The descriptor is read before the encoder is looked up, the reverse of the copy functions
  // below. When both hold a bad handle, the one in the descriptor is therefore reported first.
  readModuleRenderPass(gpu, reading, descriptor);
  WGPUCommandEncoder raw = liveObject<GpuKind::commandEncoder>(gpu, encoder);
  return storeCreated<GpuKind::renderPass>(gpu, wgpuCommandEncoderBeginRenderPass(raw, &reading.descriptor)).handle;
}

// The unnamed last parameter is the module's descriptor, which is not read: Dawn gets null, so a
// label or timestamp writes in it have no effect.
uint32_t commandEncoderBeginComputePass(Gpu& gpu, uint32_t encoder, uint32_t) {
  WGPUCommandEncoder raw = liveObject<GpuKind::commandEncoder>(gpu, encoder);
  return storeCreated<GpuKind::computePass>(gpu, wgpuCommandEncoderBeginComputePass(raw, nullptr)).handle;
}

void commandEncoderClearBuffer(Gpu& gpu, uint32_t encoder, uint32_t buffer, uint64_t offset, uint64_t size) {
  WGPUCommandEncoder raw = liveObject<GpuKind::commandEncoder>(gpu, encoder);
  // Offset and size are not checked here but left to Dawn's validation; a size of UINT64_MAX
  // arrives as WGPU_WHOLE_SIZE and clears to the buffer's end.
  wgpuCommandEncoderClearBuffer(raw, liveObject<GpuKind::buffer>(gpu, buffer), offset, size);
}

void commandEncoderCopyBufferToBuffer(Gpu& gpu, uint32_t encoder, uint32_t source, uint64_t sourceOffset,
                                      uint32_t destination, uint64_t destinationOffset, uint64_t size) {
  WGPUCommandEncoder raw = liveObject<GpuKind::commandEncoder>(gpu, encoder);
  WGPUBuffer from = liveObject<GpuKind::buffer>(gpu, source);
  WGPUBuffer to = liveObject<GpuKind::buffer>(gpu, destination);
  wgpuCommandEncoderCopyBufferToBuffer(raw, from, sourceOffset, to, destinationOffset, size);
}

void commandEncoderCopyBufferToTexture(Gpu& gpu, uint32_t encoder, uint32_t source, uint32_t destination,
                                       uint32_t copySize) {
  WGPUCommandEncoder raw = liveObject<GpuKind::commandEncoder>(gpu, encoder);
  // Source, destination and size are read in argument order, which also sets which bad handle is
  // reported first. The three records are locals, as Dawn needs them only during the call.
  const WGPUTexelCopyBufferInfo from = readModuleTexelCopyBuffer(gpu, source);
  const WGPUTexelCopyTextureInfo to = readModuleTexelCopyTexture(gpu, destination);
  const WGPUExtent3D size = readCopySize(gpu, copySize);
  wgpuCommandEncoderCopyBufferToTexture(raw, &from, &to, &size);
}

void commandEncoderCopyTextureToBuffer(Gpu& gpu, uint32_t encoder, uint32_t source, uint32_t destination,
                                       uint32_t copySize) {
  WGPUCommandEncoder raw = liveObject<GpuKind::commandEncoder>(gpu, encoder);
  const WGPUTexelCopyTextureInfo from = readModuleTexelCopyTexture(gpu, source);
  const WGPUTexelCopyBufferInfo to = readModuleTexelCopyBuffer(gpu, destination);
  const WGPUExtent3D size = readCopySize(gpu, copySize);
  wgpuCommandEncoderCopyTextureToBuffer(raw, &from, &to, &size);
}

void commandEncoderCopyTextureToTexture(Gpu& gpu, uint32_t encoder, uint32_t source, uint32_t destination,
                                        uint32_t copySize) {
  WGPUCommandEncoder raw = liveObject<GpuKind::commandEncoder>(gpu, encoder);
  const WGPUTexelCopyTextureInfo from = readModuleTexelCopyTexture(gpu, source);
  const WGPUTexelCopyTextureInfo to = readModuleTexelCopyTexture(gpu, destination);
  const WGPUExtent3D size = readCopySize(gpu, copySize);
  wgpuCommandEncoderCopyTextureToTexture(raw, &from, &to, &size);
}

// The command buffer gets a handle of its own, the kind queueSubmit expects. The encoder's handle
// is not released here and remains for the module to give back.
uint32_t commandEncoderFinish(Gpu& gpu, uint32_t encoder, uint32_t) {
  WGPUCommandEncoder raw = liveObject<GpuKind::commandEncoder>(gpu, encoder);
  return storeCreated<GpuKind::commandBuffer>(gpu, wgpuCommandEncoderFinish(raw, nullptr)).handle;
}

void commandEncoderResolveQuerySet(Gpu& gpu, uint32_t encoder, uint32_t querySet, uint32_t firstQuery,
                                   uint32_t queryCount, uint32_t destination, uint64_t destinationOffset) {
  WGPUCommandEncoder raw = liveObject<GpuKind::commandEncoder>(gpu, encoder);
  WGPUQuerySet queries = liveObject<GpuKind::querySet>(gpu, querySet);
  WGPUBuffer to = liveObject<GpuKind::buffer>(gpu, destination);
  wgpuCommandEncoderResolveQuerySet(raw, queries, firstQuery, queryCount, to, destinationOffset);
}

// Both lookups are made only for their checks, so a bad handle is reported ahead of the missing
// method. With good handles the call still ends in the throw and never returns to the module
// normally.
void commandEncoderWriteTimestamp(Gpu& gpu, uint32_t encoder, uint32_t querySet, uint32_t) {
  liveSlot(gpu, encoder, GpuKind::commandEncoder);
  liveSlot(gpu, querySet, GpuKind::querySet);
  // Script WebGPU has no such method, and the module gets what a script host would give it.
  throwCanvasKitError(gpu, "GPUCommandEncoder.writeTimestamp is not a function");
}

}  // namespace tarvo::webgpu::ck
