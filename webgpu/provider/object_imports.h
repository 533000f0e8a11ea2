/*
 * Lets the module drive WebGPU through its own numbers: objects are named by handles into the
 * instance's slots, descriptors and arrays by addresses in module memory. Calls that make an
 * object at once return its handle, while asynchronous ones take a function-table index and a word
 * that is handed back unchanged with the result. Work flows from a command encoder through its
 * passes to a finished command buffer and then a queue: a pass must end before its encoder is
 * finished, and the encoder must be finished before its commands are submitted.
 */
#pragma once
// The module's imports for devices, queues, buffers, textures, bindings, shaders, pipelines,
// command encoders and passes (their bodies; the provider table wraps them). Arguments arrive as
// the module passed them: handles, enum values, counts and module addresses as 32-bit words.

#include "canvas_kit.h"

#include <vector>

namespace tarvo::webgpu::ck {

// ---- devices and queues ----
uint32_t deviceGetLimits(Gpu& gpu, uint32_t device, uint32_t limits);
uint32_t deviceHasFeature(Gpu& gpu, uint32_t device, uint32_t feature);
void devicePushErrorScope(Gpu& gpu, uint32_t device, uint32_t filter);
// Closes the innermost open scope; its outcome arrives later as a status, a message address and
// `userData`, in the form popErrorScopeCallback gives it.
void devicePopErrorScope(Gpu& gpu, uint32_t device, uint32_t callback, uint32_t userData);
uint32_t deviceCreateQuerySet(Gpu& gpu, uint32_t device, uint32_t descriptor);
// `commands` is the address of `count` handles, one 32-bit word each, so 3 command buffers take 12
// bytes of module memory.
void queueSubmit(Gpu& gpu, uint32_t queue, uint32_t count, uint32_t commands);
// `data` is a module address; `offset` counts bytes in the buffer. WebGPU wants offset and size in
// multiples of 4.
void queueWriteBuffer(Gpu& gpu, uint32_t queue, uint32_t buffer, uint64_t offset, uint32_t data, uint32_t size);
void queueOnSubmittedWorkDone(Gpu& gpu, uint32_t queue, uint32_t callback, uint32_t userData);

// ---- buffers ----
uint32_t deviceCreateBuffer(Gpu& gpu, uint32_t device, uint32_t descriptor);
// Mapped memory may be asked for only after the callback has reported 0; bufferMapCallback reports
// 1 for any failure.
void bufferMapAsync(Gpu& gpu, uint32_t buffer, uint32_t mode, uint32_t offset, uint32_t size, uint32_t callback,
                    uint32_t userData);
// The module can address only its own memory, so it gets the address of a copy on its heap, not
// Dawn's pointer.
uint32_t bufferGetMappedRange(Gpu& gpu, uint32_t buffer, uint32_t offset, uint32_t size);
uint32_t bufferGetConstMappedRange(Gpu& gpu, uint32_t buffer, uint32_t offset, uint32_t size);
// Addresses handed out for this buffer's mapped ranges must not be used after this call.
void bufferUnmap(Gpu& gpu, uint32_t buffer);
void bufferDestroy(Gpu& gpu, uint32_t buffer);
uint32_t bufferGetMapState(Gpu& gpu, uint32_t buffer);
uint64_t bufferGetSize(Gpu& gpu, uint32_t buffer);
uint32_t bufferGetUsage(Gpu& gpu, uint32_t buffer);
void bufferSetLabel(Gpu& gpu, uint32_t buffer, uint32_t label);
// Gives the copies of ended ranges back to the module's heap, without copying anything to Dawn.
void freeModuleRanges(Gpu& gpu, const std::vector<ModuleRange>& ranges);

// ---- textures, views and samplers ----
uint32_t deviceCreateTexture(Gpu& gpu, uint32_t device, uint32_t descriptor);
uint32_t deviceCreateSampler(Gpu& gpu, uint32_t device, uint32_t descriptor);
uint32_t textureCreateView(Gpu& gpu, uint32_t texture, uint32_t descriptor);
void textureDestroy(Gpu& gpu, uint32_t texture);
uint32_t textureGetFormat(Gpu& gpu, uint32_t texture);
uint32_t textureGetWidth(Gpu& gpu, uint32_t texture);
uint32_t textureGetHeight(Gpu& gpu, uint32_t texture);
uint32_t textureGetMipLevelCount(Gpu& gpu, uint32_t texture);
uint32_t textureGetSampleCount(Gpu& gpu, uint32_t texture);
uint32_t textureGetUsage(Gpu& gpu, uint32_t texture);
void textureSetLabel(Gpu& gpu, uint32_t texture, uint32_t label);
void textureViewSetLabel(Gpu& gpu, uint32_t view, uint32_t label);

// ---- bind groups, layouts and shader modules ----
uint32_t deviceCreateBindGroupLayout(Gpu& gpu, uint32_t device, uint32_t descriptor);
uint32_t deviceCreatePipelineLayout(Gpu& gpu, uint32_t device, uint32_t descriptor);
uint32_t deviceCreateBindGroup(Gpu& gpu, uint32_t device, uint32_t descriptor);
uint32_t deviceCreateShaderModule(Gpu& gpu, uint32_t device, uint32_t descriptor);

// ---- pipelines ----
uint32_t deviceCreateRenderPipeline(Gpu& gpu, uint32_t device, uint32_t descriptor);
// Returns no handle: renderPipelineCallback makes the slot when Dawn succeeds and passes its
// handle to the callback.
void deviceCreateRenderPipelineAsync(Gpu& gpu, uint32_t device, uint32_t descriptor, uint32_t callback,
                                     uint32_t userData);
uint32_t deviceCreateComputePipeline(Gpu& gpu, uint32_t device, uint32_t descriptor);
uint32_t renderPipelineGetBindGroupLayout(Gpu& gpu, uint32_t pipeline, uint32_t groupIndex);

// ---- command encoders ----
uint32_t deviceCreateCommandEncoder(Gpu& gpu, uint32_t device, uint32_t descriptor);
// The encoder takes no other commands until the pass it returns has ended.
uint32_t commandEncoderBeginRenderPass(Gpu& gpu, uint32_t encoder, uint32_t descriptor);
uint32_t commandEncoderBeginComputePass(Gpu& gpu, uint32_t encoder, uint32_t descriptor);
void commandEncoderClearBuffer(Gpu& gpu, uint32_t encoder, uint32_t buffer, uint64_t offset, uint64_t size);
void commandEncoderCopyBufferToBuffer(Gpu& gpu, uint32_t encoder, uint32_t source, uint64_t sourceOffset,
                                      uint32_t destination, uint64_t destinationOffset, uint64_t size);
// Unlike the buffer-to-buffer copy, `source`, `destination` and `copySize` are addresses of
// structures, not handles.
void commandEncoderCopyBufferToTexture(Gpu& gpu, uint32_t encoder, uint32_t source, uint32_t destination,
                                       uint32_t copySize);
void commandEncoderCopyTextureToBuffer(Gpu& gpu, uint32_t encoder, uint32_t source, uint32_t destination,
                                       uint32_t copySize);
void commandEncoderCopyTextureToTexture(Gpu& gpu, uint32_t encoder, uint32_t source, uint32_t destination,
                                        uint32_t copySize);
uint32_t commandEncoderFinish(Gpu& gpu, uint32_t encoder, uint32_t descriptor);
// Each result takes 8 bytes in the destination, so 4 queries fill 32.
void commandEncoderResolveQuerySet(Gpu& gpu, uint32_t encoder, uint32_t querySet, uint32_t firstQuery,
                                   uint32_t queryCount, uint32_t destination, uint64_t destinationOffset);
void commandEncoderWriteTimestamp(Gpu& gpu, uint32_t encoder, uint32_t querySet, uint32_t queryIndex);

// ---- render passes ----
void renderPassSetBindGroup(Gpu& gpu, uint32_t pass, uint32_t groupIndex, uint32_t group, uint32_t offsetCount,
                            uint32_t offsets);
void renderPassSetPipeline(Gpu& gpu, uint32_t pass, uint32_t pipeline);
void renderPassSetVertexBuffer(Gpu& gpu, uint32_t pass, uint32_t slot, uint32_t buffer, uint64_t offset, uint64_t size);
void renderPassSetIndexBuffer(Gpu& gpu, uint32_t pass, uint32_t buffer, uint32_t format, uint64_t offset,
                              uint64_t size);
void renderPassSetScissorRect(Gpu& gpu, uint32_t pass, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
void renderPassSetViewport(Gpu& gpu, uint32_t pass, float x, float y, float width, float height, float minDepth,
                           float maxDepth);
// `color` is the address of four doubles, not a packed colour.
void renderPassSetBlendConstant(Gpu& gpu, uint32_t pass, uint32_t color);
void renderPassDraw(Gpu& gpu, uint32_t pass, uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,
                    uint32_t firstInstance);
// `baseVertex` is signed in WebGPU: -1 arrives as 4294967295.
void renderPassDrawIndexed(Gpu& gpu, uint32_t pass, uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex,
                           uint32_t baseVertex, uint32_t firstInstance);
// The GPU reads four 32-bit words at `offset`, 16 bytes, when the commands run.
void renderPassDrawIndirect(Gpu& gpu, uint32_t pass, uint32_t buffer, uint64_t offset);
// Takes five words, 20 bytes, the base vertex being the extra one.
void renderPassDrawIndexedIndirect(Gpu& gpu, uint32_t pass, uint32_t buffer, uint64_t offset);
void renderPassEnd(Gpu& gpu, uint32_t pass);

// ---- compute passes ----
void computePassSetBindGroup(Gpu& gpu, uint32_t pass, uint32_t groupIndex, uint32_t group, uint32_t offsetCount,
                             uint32_t offsets);
void computePassSetPipeline(Gpu& gpu, uint32_t pass, uint32_t pipeline);
void computePassDispatchWorkgroups(Gpu& gpu, uint32_t pass, uint32_t x, uint32_t y, uint32_t z);
// The three workgroup counts, 12 bytes, come from the buffer.
void computePassDispatchWorkgroupsIndirect(Gpu& gpu, uint32_t pass, uint32_t buffer, uint64_t offset);
void computePassEnd(Gpu& gpu, uint32_t pass);

}  // namespace tarvo::webgpu::ck
