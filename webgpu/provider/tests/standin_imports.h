/*
 * Declares the host functions that a WebAssembly module calls for its WebGPU work, and the two
 * macros that tie C functions to import and export names. Handles, enum values, memory addresses
 * and callbacks cross as plain 32-bit integers, so the compiler cannot tell a buffer from a
 * texture or a swapped argument from a correct one. The calls follow the usual WebGPU path: a
 * device creates objects, an encoder opens passes and records copies, and the finished command
 * buffer goes to the queue. Release calls then give the handles back.
 */
#pragma once
// The stand-in module's WebGPU imports, under the module's host names and signatures.
#include <stdint.h>

// Sets both halves of a wasm import, the module name env and the field name, so the host has to
// supply that exact pair at instantiation. The string is what the host sees; the C name beside it
// only serves callers in C.
#define IMPORT(name) __attribute__((import_module("env"), import_name(name)))
// Fixes the name under which the host finds the function, and makes the linker keep it even when
// no C code calls it.
#define EXPORT(name) __attribute__((export_name(name)))

// The import calls take a handle to a JavaScript value and return the WebGPU handle that the wgpu
// calls accept.
IMPORT("emscripten_webgpu_import_device") uint32_t emscripten_webgpu_import_device(uint32_t);
IMPORT("emscripten_webgpu_import_queue") uint32_t emscripten_webgpu_import_queue(uint32_t);
IMPORT("emscripten_webgpu_import_texture") uint32_t emscripten_webgpu_import_texture(uint32_t);
IMPORT("emscripten_webgpu_import_texture_view") uint32_t emscripten_webgpu_import_texture_view(uint32_t);
// The opposite direction: a WebGPU handle goes in and a handle to the JavaScript value comes out.
// That second handle is given back with emscripten_webgpu_release_js_handle, not with the object's
// own wgpu release call.
IMPORT("emscripten_webgpu_export_device") uint32_t emscripten_webgpu_export_device(uint32_t);
IMPORT("emscripten_webgpu_export_queue") uint32_t emscripten_webgpu_export_queue(uint32_t);
IMPORT("emscripten_webgpu_release_js_handle") void emscripten_webgpu_release_js_handle(uint32_t);
// In the create calls the first argument is the device and the second is the address of a
// descriptor in the module's own memory. The host reads the fields by byte offset, so a descriptor
// must be laid out exactly as the host expects.
IMPORT("wgpuDeviceCreateBuffer") uint32_t wgpuDeviceCreateBuffer(uint32_t, uint32_t);
IMPORT("wgpuDeviceCreateTexture") uint32_t wgpuDeviceCreateTexture(uint32_t, uint32_t);
IMPORT("wgpuDeviceCreateSampler") uint32_t wgpuDeviceCreateSampler(uint32_t, uint32_t);
IMPORT("wgpuDeviceCreateBindGroupLayout") uint32_t wgpuDeviceCreateBindGroupLayout(uint32_t, uint32_t);
IMPORT("wgpuDeviceCreatePipelineLayout") uint32_t wgpuDeviceCreatePipelineLayout(uint32_t, uint32_t);
IMPORT("wgpuDeviceCreateBindGroup") uint32_t wgpuDeviceCreateBindGroup(uint32_t, uint32_t);
IMPORT("wgpuDeviceCreateShaderModule") uint32_t wgpuDeviceCreateShaderModule(uint32_t, uint32_t);
IMPORT("wgpuDeviceCreateRenderPipeline") uint32_t wgpuDeviceCreateRenderPipeline(uint32_t, uint32_t);
// Returns no handle, because the pipeline arrives later through the callback. The last two
// arguments are that callback, a function table index in wasm, and a user value handed back to it.
IMPORT("wgpuDeviceCreateRenderPipelineAsync")
void wgpuDeviceCreateRenderPipelineAsync(uint32_t, uint32_t, uint32_t, uint32_t);
IMPORT("wgpuDeviceCreateComputePipeline") uint32_t wgpuDeviceCreateComputePipeline(uint32_t, uint32_t);
IMPORT("wgpuDeviceCreateCommandEncoder") uint32_t wgpuDeviceCreateCommandEncoder(uint32_t, uint32_t);
IMPORT("wgpuDeviceCreateQuerySet") uint32_t wgpuDeviceCreateQuerySet(uint32_t, uint32_t);
// The second argument is an address the host writes the limits to, so the caller must have
// reserved enough room there.
IMPORT("wgpuDeviceGetLimits") uint32_t wgpuDeviceGetLimits(uint32_t, uint32_t);
IMPORT("wgpuDeviceHasFeature") uint32_t wgpuDeviceHasFeature(uint32_t, uint32_t);
IMPORT("wgpuDevicePushErrorScope") void wgpuDevicePushErrorScope(uint32_t, uint32_t);
// Pops the scope most recently pushed, so pushes and pops have to nest. The outcome goes to the
// callback and not to a return value.
IMPORT("wgpuDevicePopErrorScope") void wgpuDevicePopErrorScope(uint32_t, uint32_t, uint32_t);
IMPORT("wgpuDeviceReference") void wgpuDeviceReference(uint32_t);
IMPORT("wgpuDeviceRelease") void wgpuDeviceRelease(uint32_t);
// Takes the queue, a count, and the address of an array holding that many command buffer handles.
// A single handle must therefore be passed by its address.
IMPORT("wgpuQueueSubmit") void wgpuQueueSubmit(uint32_t, uint32_t, uint32_t);
// The buffer offset is 64 bits wide and reaches a JavaScript host as a BigInt, while the data
// address and the byte count are 32 bits and arrive as Numbers.
IMPORT("wgpuQueueWriteBuffer") void wgpuQueueWriteBuffer(uint32_t, uint32_t, uint64_t, uint32_t, uint32_t);
IMPORT("wgpuQueueOnSubmittedWorkDone") void wgpuQueueOnSubmittedWorkDone(uint32_t, uint32_t, uint32_t);
IMPORT("wgpuQueueReference") void wgpuQueueReference(uint32_t);
IMPORT("wgpuQueueRelease") void wgpuQueueRelease(uint32_t);
// The arguments are buffer, mode, offset, size, callback and user value. The mapped bytes may be
// touched only after the callback has reported success, and only until the unmap.
IMPORT("wgpuBufferMapAsync") void wgpuBufferMapAsync(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
// Both range calls return an address in the module's memory. The const form is the one to use for
// a buffer mapped for reading.
IMPORT("wgpuBufferGetMappedRange") uint32_t wgpuBufferGetMappedRange(uint32_t, uint32_t, uint32_t);
IMPORT("wgpuBufferGetConstMappedRange") uint32_t wgpuBufferGetConstMappedRange(uint32_t, uint32_t, uint32_t);
IMPORT("wgpuBufferUnmap") void wgpuBufferUnmap(uint32_t);
IMPORT("wgpuBufferDestroy") void wgpuBufferDestroy(uint32_t);
IMPORT("wgpuBufferGetMapState") uint32_t wgpuBufferGetMapState(uint32_t);
// The result is a wasm i64, so a JavaScript host has to return a BigInt; a plain Number would
// throw a TypeError at the call.
IMPORT("wgpuBufferGetSize") uint64_t wgpuBufferGetSize(uint32_t);
IMPORT("wgpuBufferGetUsage") uint32_t wgpuBufferGetUsage(uint32_t);
IMPORT("wgpuBufferSetLabel") void wgpuBufferSetLabel(uint32_t, uint32_t);
IMPORT("wgpuBufferReference") void wgpuBufferReference(uint32_t);
IMPORT("wgpuBufferRelease") void wgpuBufferRelease(uint32_t);
IMPORT("wgpuTextureCreateView") uint32_t wgpuTextureCreateView(uint32_t, uint32_t);
IMPORT("wgpuTextureDestroy") void wgpuTextureDestroy(uint32_t);
IMPORT("wgpuTextureGetFormat") uint32_t wgpuTextureGetFormat(uint32_t);
IMPORT("wgpuTextureGetWidth") uint32_t wgpuTextureGetWidth(uint32_t);
IMPORT("wgpuTextureGetHeight") uint32_t wgpuTextureGetHeight(uint32_t);
IMPORT("wgpuTextureGetMipLevelCount") uint32_t wgpuTextureGetMipLevelCount(uint32_t);
IMPORT("wgpuTextureGetSampleCount") uint32_t wgpuTextureGetSampleCount(uint32_t);
IMPORT("wgpuTextureGetUsage") uint32_t wgpuTextureGetUsage(uint32_t);
IMPORT("wgpuTextureSetLabel") void wgpuTextureSetLabel(uint32_t, uint32_t);
IMPORT("wgpuTextureReference") void wgpuTextureReference(uint32_t);
IMPORT("wgpuTextureRelease") void wgpuTextureRelease(uint32_t);
IMPORT("wgpuTextureViewSetLabel") void wgpuTextureViewSetLabel(uint32_t, uint32_t);
IMPORT("wgpuTextureViewReference") void wgpuTextureViewReference(uint32_t);
IMPORT("wgpuTextureViewRelease") void wgpuTextureViewRelease(uint32_t);
IMPORT("wgpuCommandEncoderBeginRenderPass") uint32_t wgpuCommandEncoderBeginRenderPass(uint32_t, uint32_t);
IMPORT("wgpuCommandEncoderBeginComputePass") uint32_t wgpuCommandEncoderBeginComputePass(uint32_t, uint32_t);
IMPORT("wgpuCommandEncoderClearBuffer") void wgpuCommandEncoderClearBuffer(uint32_t, uint32_t, uint64_t, uint64_t);
// Each buffer handle is followed by its own 64-bit offset, source first, and the byte count comes
// last.
IMPORT("wgpuCommandEncoderCopyBufferToBuffer")
void wgpuCommandEncoderCopyBufferToBuffer(uint32_t, uint32_t, uint64_t, uint32_t, uint64_t, uint64_t);
// After the encoder come three addresses: source, destination and copy extent. The texture copies
// below share this shape, so only the struct types behind the addresses tell them apart.
IMPORT("wgpuCommandEncoderCopyBufferToTexture")
void wgpuCommandEncoderCopyBufferToTexture(uint32_t, uint32_t, uint32_t, uint32_t);
IMPORT("wgpuCommandEncoderCopyTextureToBuffer")
void wgpuCommandEncoderCopyTextureToBuffer(uint32_t, uint32_t, uint32_t, uint32_t);
IMPORT("wgpuCommandEncoderCopyTextureToTexture")
void wgpuCommandEncoderCopyTextureToTexture(uint32_t, uint32_t, uint32_t, uint32_t);
IMPORT("wgpuCommandEncoderFinish") uint32_t wgpuCommandEncoderFinish(uint32_t, uint32_t);
// The arguments after the query set are first query, query count, destination buffer and
// destination offset.
IMPORT("wgpuCommandEncoderResolveQuerySet")
void wgpuCommandEncoderResolveQuerySet(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint64_t);
IMPORT("wgpuCommandEncoderWriteTimestamp") void wgpuCommandEncoderWriteTimestamp(uint32_t, uint32_t, uint32_t);
IMPORT("wgpuCommandEncoderRelease") void wgpuCommandEncoderRelease(uint32_t);
IMPORT("wgpuCommandBufferRelease") void wgpuCommandBufferRelease(uint32_t);
IMPORT("wgpuRenderPassEncoderSetBindGroup")
void wgpuRenderPassEncoderSetBindGroup(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
IMPORT("wgpuRenderPassEncoderSetPipeline") void wgpuRenderPassEncoderSetPipeline(uint32_t, uint32_t);
// The slot number comes before the buffer here, whereas the index buffer call below takes the
// buffer first and then the index format. Both have the same C signature, so a mix-up compiles
// without complaint.
IMPORT("wgpuRenderPassEncoderSetVertexBuffer")
void wgpuRenderPassEncoderSetVertexBuffer(uint32_t, uint32_t, uint32_t, uint64_t, uint64_t);
IMPORT("wgpuRenderPassEncoderSetIndexBuffer")
void wgpuRenderPassEncoderSetIndexBuffer(uint32_t, uint32_t, uint32_t, uint64_t, uint64_t);
IMPORT("wgpuRenderPassEncoderSetScissorRect")
void wgpuRenderPassEncoderSetScissorRect(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
IMPORT("wgpuRenderPassEncoderSetViewport")
void wgpuRenderPassEncoderSetViewport(uint32_t, float, float, float, float, float, float);
// The colour is passed by address, not as four numbers.
IMPORT("wgpuRenderPassEncoderSetBlendConstant") void wgpuRenderPassEncoderSetBlendConstant(uint32_t, uint32_t);
IMPORT("wgpuRenderPassEncoderDraw") void wgpuRenderPassEncoderDraw(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
// The base vertex, fifth here, is signed in webgpu.h. A wasm i32 carries no sign, so -1 travels as
// 0xFFFFFFFF with the same bits.
IMPORT("wgpuRenderPassEncoderDrawIndexed")
void wgpuRenderPassEncoderDrawIndexed(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
IMPORT("wgpuRenderPassEncoderDrawIndirect") void wgpuRenderPassEncoderDrawIndirect(uint32_t, uint32_t, uint64_t);
IMPORT("wgpuRenderPassEncoderDrawIndexedIndirect")
void wgpuRenderPassEncoderDrawIndexedIndirect(uint32_t, uint32_t, uint64_t);
IMPORT("wgpuRenderPassEncoderEnd") void wgpuRenderPassEncoderEnd(uint32_t);
IMPORT("wgpuRenderPassEncoderReference") void wgpuRenderPassEncoderReference(uint32_t);
IMPORT("wgpuRenderPassEncoderRelease") void wgpuRenderPassEncoderRelease(uint32_t);
// The last two arguments are the number of dynamic offsets and the address of their array; both
// are 0 when there are none.
IMPORT("wgpuComputePassEncoderSetBindGroup")
void wgpuComputePassEncoderSetBindGroup(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
IMPORT("wgpuComputePassEncoderSetPipeline") void wgpuComputePassEncoderSetPipeline(uint32_t, uint32_t);
// Counts workgroups, not invocations: one group of a shader with workgroup size 4 runs four
// invocations.
IMPORT("wgpuComputePassEncoderDispatchWorkgroups")
void wgpuComputePassEncoderDispatchWorkgroups(uint32_t, uint32_t, uint32_t, uint32_t);
IMPORT("wgpuComputePassEncoderDispatchWorkgroupsIndirect")
void wgpuComputePassEncoderDispatchWorkgroupsIndirect(uint32_t, uint32_t, uint64_t);
IMPORT("wgpuComputePassEncoderEnd") void wgpuComputePassEncoderEnd(uint32_t);
IMPORT("wgpuComputePassEncoderRelease") void wgpuComputePassEncoderRelease(uint32_t);
IMPORT("wgpuComputePipelineRelease") void wgpuComputePipelineRelease(uint32_t);
// Hands out a new reference to the layout, which the caller has to release separately from the
// pipeline.
IMPORT("wgpuRenderPipelineGetBindGroupLayout") uint32_t wgpuRenderPipelineGetBindGroupLayout(uint32_t, uint32_t);
IMPORT("wgpuRenderPipelineReference") void wgpuRenderPipelineReference(uint32_t);
IMPORT("wgpuRenderPipelineRelease") void wgpuRenderPipelineRelease(uint32_t);
IMPORT("wgpuPipelineLayoutRelease") void wgpuPipelineLayoutRelease(uint32_t);
IMPORT("wgpuBindGroupReference") void wgpuBindGroupReference(uint32_t);
IMPORT("wgpuBindGroupRelease") void wgpuBindGroupRelease(uint32_t);
IMPORT("wgpuBindGroupLayoutReference") void wgpuBindGroupLayoutReference(uint32_t);
IMPORT("wgpuBindGroupLayoutRelease") void wgpuBindGroupLayoutRelease(uint32_t);
IMPORT("wgpuSamplerReference") void wgpuSamplerReference(uint32_t);
IMPORT("wgpuSamplerRelease") void wgpuSamplerRelease(uint32_t);
IMPORT("wgpuShaderModuleReference") void wgpuShaderModuleReference(uint32_t);
IMPORT("wgpuShaderModuleRelease") void wgpuShaderModuleRelease(uint32_t);
IMPORT("wgpuQuerySetReference") void wgpuQuerySetReference(uint32_t);
IMPORT("wgpuQuerySetRelease") void wgpuQuerySetRelease(uint32_t);
