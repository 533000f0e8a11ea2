// Render and compute pass commands: one or two handle lookups and one Dawn call each; dynamic
// offsets are read where the module keeps them.
#include "module_memory.h"
#include "object_imports.h"
#include "slot_handles.h"

namespace tarvo::webgpu::ck {
namespace {

// A count of zero gives null without looking at the address, so the module may pass no offsets
// with an arbitrary address. Otherwise the byte length is worked out in 64 bits: 0x40000001
// offsets make 4294967300 bytes, where a 32-bit product would wrap to 4 and describe a far smaller
// range than Dawn goes on to read. The result points into module memory, so use it within the same
// call.
const uint32_t* dynamicOffsets(Gpu& gpu, uint32_t count, uint32_t address) {
  if (count == 0) return nullptr;
  return reinterpret_cast<const uint32_t*>(moduleBytes(gpu, address, uint64_t{count} * 4));
}

}  // namespace

// The pass must resolve, while the group goes through optionalObject, since WebGPU accepts a null
// bind group for an index to clear it.
void renderPassSetBindGroup(Gpu& gpu, uint32_t pass, uint32_t groupIndex, uint32_t group, uint32_t offsetCount,
                            uint32_t offsets) {
  WGPURenderPassEncoder raw = liveObject<GpuKind::renderPass>(gpu, pass);
  WGPUBindGroup bindGroup = optionalObject<GpuKind::bindGroup>(gpu, group);
  const uint32_t* values = dynamicOffsets(gpu, offsetCount, offsets);
  // The count follows the pointer, so Dawn is never told of offsets while being handed null.
  wgpuRenderPassEncoderSetBindGroup(raw, groupIndex, bindGroup, values ? offsetCount : 0, values);
}

void renderPassSetPipeline(Gpu& gpu, uint32_t pass, uint32_t pipeline) {
  WGPURenderPassEncoder raw = liveObject<GpuKind::renderPass>(gpu, pass);
  wgpuRenderPassEncoderSetPipeline(raw, liveObject<GpuKind::renderPipeline>(gpu, pipeline));
}

void renderPassSetVertexBuffer(Gpu& gpu, uint32_t pass, uint32_t slot, uint32_t buffer, uint64_t offset,
                               uint64_t size) {
  WGPURenderPassEncoder raw = liveObject<GpuKind::renderPass>(gpu, pass);
  // As with bind groups, a null buffer is a legal argument and clears the slot. Offset and size go
  // on unchanged, which leaves range validation to Dawn.
  wgpuRenderPassEncoderSetVertexBuffer(raw, slot, optionalObject<GpuKind::buffer>(gpu, buffer), offset, size);
}

void renderPassSetIndexBuffer(Gpu& gpu, uint32_t pass, uint32_t buffer, uint32_t format, uint64_t offset,
                              uint64_t size) {
  WGPURenderPassEncoder raw = liveObject<GpuKind::renderPass>(gpu, pass);
  WGPUBuffer indices = liveObject<GpuKind::buffer>(gpu, buffer);
  // The format is a number from the module's own enum, so it is mapped through moduleEnum and not
  // cast to WGPUIndexFormat.
  wgpuRenderPassEncoderSetIndexBuffer(
      raw, indices, moduleEnum(gpu, CkEnum::IndexFormat, format, WGPUIndexFormat_Uint16), offset, size);
}

void renderPassSetScissorRect(Gpu& gpu, uint32_t pass, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  wgpuRenderPassEncoderSetScissorRect(liveObject<GpuKind::renderPass>(gpu, pass), x, y, width, height);
}

void renderPassSetViewport(Gpu& gpu, uint32_t pass, float x, float y, float width, float height, float minDepth,
                           float maxDepth) {
  wgpuRenderPassEncoderSetViewport(liveObject<GpuKind::renderPass>(gpu, pass), x, y, width, height, minDepth, maxDepth);
}

void renderPassSetBlendConstant(Gpu& gpu, uint32_t pass, uint32_t color) {
  WGPURenderPassEncoder raw = liveObject<GpuKind::renderPass>(gpu, pass);
  // Red, green, blue and alpha are doubles eight bytes apart, which is where the 32 bytes come
  // from: the last one starts at 24.
  ModuleRecord read(gpu, color, 32);
  const WGPUColor constant = {read.f64(0), read.f64(8), read.f64(16), read.f64(24)};
  wgpuRenderPassEncoderSetBlendConstant(raw, &constant);
}

void renderPassDraw(Gpu& gpu, uint32_t pass, uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,
                    uint32_t firstInstance) {
  wgpuRenderPassEncoderDraw(liveObject<GpuKind::renderPass>(gpu, pass), vertexCount, instanceCount, firstVertex,
                            firstInstance);
}

void renderPassDrawIndexed(Gpu& gpu, uint32_t pass, uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex,
                           uint32_t baseVertex, uint32_t firstInstance) {
  // WebGPU's base vertex is signed, but the import table only accepts unsigned 32-bit parameters,
  // so the sign is restored here: 0xFFFFFFFF arrives from the module and reaches Dawn as -1.
  wgpuRenderPassEncoderDrawIndexed(liveObject<GpuKind::renderPass>(gpu, pass), indexCount, instanceCount, firstIndex,
                                   static_cast<int32_t>(baseVertex), firstInstance);
}

void renderPassDrawIndirect(Gpu& gpu, uint32_t pass, uint32_t buffer, uint64_t offset) {
  WGPUBuffer indirect = liveObject<GpuKind::buffer>(gpu, buffer);
  wgpuRenderPassEncoderDrawIndirect(liveObject<GpuKind::renderPass>(gpu, pass), indirect, offset);
}

void renderPassDrawIndexedIndirect(Gpu& gpu, uint32_t pass, uint32_t buffer, uint64_t offset) {
  WGPUBuffer indirect = liveObject<GpuKind::buffer>(gpu, buffer);
  wgpuRenderPassEncoderDrawIndexedIndirect(liveObject<GpuKind::renderPass>(gpu, pass), indirect, offset);
}

// Ending a pass closes its recording but leaves the handle alone; the module gives that up through
// the separate release import.
void renderPassEnd(Gpu& gpu, uint32_t pass) { wgpuRenderPassEncoderEnd(liveObject<GpuKind::renderPass>(gpu, pass)); }

// Kept in step with renderPassSetBindGroup: the same optional group and the same pairing of count
// and pointer, on the compute encoder type. A change to how offsets are read belongs in
// dynamicOffsets, which serves both.
void computePassSetBindGroup(Gpu& gpu, uint32_t pass, uint32_t groupIndex, uint32_t group, uint32_t offsetCount,
                             uint32_t offsets) {
  WGPUComputePassEncoder raw = liveObject<GpuKind::computePass>(gpu, pass);
  WGPUBindGroup bindGroup = optionalObject<GpuKind::bindGroup>(gpu, group);
  const uint32_t* values = dynamicOffsets(gpu, offsetCount, offsets);
  wgpuComputePassEncoderSetBindGroup(raw, groupIndex, bindGroup, values ? offsetCount : 0, values);
}

void computePassSetPipeline(Gpu& gpu, uint32_t pass, uint32_t pipeline) {
  WGPUComputePassEncoder raw = liveObject<GpuKind::computePass>(gpu, pass);
  wgpuComputePassEncoderSetPipeline(raw, liveObject<GpuKind::computePipeline>(gpu, pipeline));
}

// The three numbers count workgroups, not invocations: x = 2 with a workgroup size of 64 runs 128
// invocations along that axis.
void computePassDispatchWorkgroups(Gpu& gpu, uint32_t pass, uint32_t x, uint32_t y, uint32_t z) {
  wgpuComputePassEncoderDispatchWorkgroups(liveObject<GpuKind::computePass>(gpu, pass), x, y, z);
}

// The workgroup counts come from the buffer when the GPU runs the pass, so they can't be inspected
// here.
void computePassDispatchWorkgroupsIndirect(Gpu& gpu, uint32_t pass, uint32_t buffer, uint64_t offset) {
  WGPUBuffer indirect = liveObject<GpuKind::buffer>(gpu, buffer);
  wgpuComputePassEncoderDispatchWorkgroupsIndirect(liveObject<GpuKind::computePass>(gpu, pass), indirect, offset);
}

void computePassEnd(Gpu& gpu, uint32_t pass) { wgpuComputePassEncoderEnd(liveObject<GpuKind::computePass>(gpu, pass)); }

}  // namespace tarvo::webgpu::ck
