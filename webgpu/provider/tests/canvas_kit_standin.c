// A stand-in for the rendering module: it imports the 102 WebGPU functions under their own names
// and signatures, exports the stack and heap functions the bridge uses, and keeps callbacks in
// its table that record what the bridge passed them.
#include <stdint.h>

#define IMPORT(name) __attribute__((import_module("env"), import_name(name)))
#define EXPORT(name) __attribute__((export_name(name)))

IMPORT("emscripten_webgpu_import_device") uint32_t emscripten_webgpu_import_device(uint32_t);
IMPORT("emscripten_webgpu_import_queue") uint32_t emscripten_webgpu_import_queue(uint32_t);
IMPORT("emscripten_webgpu_import_texture") uint32_t emscripten_webgpu_import_texture(uint32_t);
IMPORT("emscripten_webgpu_import_texture_view") uint32_t emscripten_webgpu_import_texture_view(uint32_t);
IMPORT("emscripten_webgpu_export_device") uint32_t emscripten_webgpu_export_device(uint32_t);
IMPORT("emscripten_webgpu_export_queue") uint32_t emscripten_webgpu_export_queue(uint32_t);
IMPORT("emscripten_webgpu_release_js_handle") void emscripten_webgpu_release_js_handle(uint32_t);
IMPORT("wgpuDeviceCreateBuffer") uint32_t wgpuDeviceCreateBuffer(uint32_t, uint32_t);
IMPORT("wgpuDeviceCreateTexture") uint32_t wgpuDeviceCreateTexture(uint32_t, uint32_t);
IMPORT("wgpuDeviceCreateSampler") uint32_t wgpuDeviceCreateSampler(uint32_t, uint32_t);
IMPORT("wgpuDeviceCreateBindGroupLayout") uint32_t wgpuDeviceCreateBindGroupLayout(uint32_t, uint32_t);
IMPORT("wgpuDeviceCreatePipelineLayout") uint32_t wgpuDeviceCreatePipelineLayout(uint32_t, uint32_t);
IMPORT("wgpuDeviceCreateBindGroup") uint32_t wgpuDeviceCreateBindGroup(uint32_t, uint32_t);
IMPORT("wgpuDeviceCreateShaderModule") uint32_t wgpuDeviceCreateShaderModule(uint32_t, uint32_t);
IMPORT("wgpuDeviceCreateRenderPipeline") uint32_t wgpuDeviceCreateRenderPipeline(uint32_t, uint32_t);
IMPORT("wgpuDeviceCreateRenderPipelineAsync") void wgpuDeviceCreateRenderPipelineAsync(uint32_t, uint32_t, uint32_t, uint32_t);
IMPORT("wgpuDeviceCreateComputePipeline") uint32_t wgpuDeviceCreateComputePipeline(uint32_t, uint32_t);
IMPORT("wgpuDeviceCreateCommandEncoder") uint32_t wgpuDeviceCreateCommandEncoder(uint32_t, uint32_t);
IMPORT("wgpuDeviceCreateQuerySet") uint32_t wgpuDeviceCreateQuerySet(uint32_t, uint32_t);
IMPORT("wgpuDeviceGetLimits") uint32_t wgpuDeviceGetLimits(uint32_t, uint32_t);
IMPORT("wgpuDeviceHasFeature") uint32_t wgpuDeviceHasFeature(uint32_t, uint32_t);
IMPORT("wgpuDevicePushErrorScope") void wgpuDevicePushErrorScope(uint32_t, uint32_t);
IMPORT("wgpuDevicePopErrorScope") void wgpuDevicePopErrorScope(uint32_t, uint32_t, uint32_t);
IMPORT("wgpuDeviceReference") void wgpuDeviceReference(uint32_t);
IMPORT("wgpuDeviceRelease") void wgpuDeviceRelease(uint32_t);
IMPORT("wgpuQueueSubmit") void wgpuQueueSubmit(uint32_t, uint32_t, uint32_t);
IMPORT("wgpuQueueWriteBuffer") void wgpuQueueWriteBuffer(uint32_t, uint32_t, uint64_t, uint32_t, uint32_t);
IMPORT("wgpuQueueOnSubmittedWorkDone") void wgpuQueueOnSubmittedWorkDone(uint32_t, uint32_t, uint32_t);
IMPORT("wgpuQueueReference") void wgpuQueueReference(uint32_t);
IMPORT("wgpuQueueRelease") void wgpuQueueRelease(uint32_t);
IMPORT("wgpuBufferMapAsync") void wgpuBufferMapAsync(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
IMPORT("wgpuBufferGetMappedRange") uint32_t wgpuBufferGetMappedRange(uint32_t, uint32_t, uint32_t);
IMPORT("wgpuBufferGetConstMappedRange") uint32_t wgpuBufferGetConstMappedRange(uint32_t, uint32_t, uint32_t);
IMPORT("wgpuBufferUnmap") void wgpuBufferUnmap(uint32_t);
IMPORT("wgpuBufferDestroy") void wgpuBufferDestroy(uint32_t);
IMPORT("wgpuBufferGetMapState") uint32_t wgpuBufferGetMapState(uint32_t);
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
IMPORT("wgpuCommandEncoderCopyBufferToBuffer") void wgpuCommandEncoderCopyBufferToBuffer(uint32_t, uint32_t, uint64_t, uint32_t, uint64_t, uint64_t);
IMPORT("wgpuCommandEncoderCopyBufferToTexture") void wgpuCommandEncoderCopyBufferToTexture(uint32_t, uint32_t, uint32_t, uint32_t);
IMPORT("wgpuCommandEncoderCopyTextureToBuffer") void wgpuCommandEncoderCopyTextureToBuffer(uint32_t, uint32_t, uint32_t, uint32_t);
IMPORT("wgpuCommandEncoderCopyTextureToTexture") void wgpuCommandEncoderCopyTextureToTexture(uint32_t, uint32_t, uint32_t, uint32_t);
IMPORT("wgpuCommandEncoderFinish") uint32_t wgpuCommandEncoderFinish(uint32_t, uint32_t);
IMPORT("wgpuCommandEncoderResolveQuerySet") void wgpuCommandEncoderResolveQuerySet(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint64_t);
IMPORT("wgpuCommandEncoderWriteTimestamp") void wgpuCommandEncoderWriteTimestamp(uint32_t, uint32_t, uint32_t);
IMPORT("wgpuCommandEncoderRelease") void wgpuCommandEncoderRelease(uint32_t);
IMPORT("wgpuCommandBufferRelease") void wgpuCommandBufferRelease(uint32_t);
IMPORT("wgpuRenderPassEncoderSetBindGroup") void wgpuRenderPassEncoderSetBindGroup(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
IMPORT("wgpuRenderPassEncoderSetPipeline") void wgpuRenderPassEncoderSetPipeline(uint32_t, uint32_t);
IMPORT("wgpuRenderPassEncoderSetVertexBuffer") void wgpuRenderPassEncoderSetVertexBuffer(uint32_t, uint32_t, uint32_t, uint64_t, uint64_t);
IMPORT("wgpuRenderPassEncoderSetIndexBuffer") void wgpuRenderPassEncoderSetIndexBuffer(uint32_t, uint32_t, uint32_t, uint64_t, uint64_t);
IMPORT("wgpuRenderPassEncoderSetScissorRect") void wgpuRenderPassEncoderSetScissorRect(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
IMPORT("wgpuRenderPassEncoderSetViewport") void wgpuRenderPassEncoderSetViewport(uint32_t, float, float, float, float, float, float);
IMPORT("wgpuRenderPassEncoderSetBlendConstant") void wgpuRenderPassEncoderSetBlendConstant(uint32_t, uint32_t);
IMPORT("wgpuRenderPassEncoderDraw") void wgpuRenderPassEncoderDraw(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
IMPORT("wgpuRenderPassEncoderDrawIndexed") void wgpuRenderPassEncoderDrawIndexed(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
IMPORT("wgpuRenderPassEncoderDrawIndirect") void wgpuRenderPassEncoderDrawIndirect(uint32_t, uint32_t, uint64_t);
IMPORT("wgpuRenderPassEncoderDrawIndexedIndirect") void wgpuRenderPassEncoderDrawIndexedIndirect(uint32_t, uint32_t, uint64_t);
IMPORT("wgpuRenderPassEncoderEnd") void wgpuRenderPassEncoderEnd(uint32_t);
IMPORT("wgpuRenderPassEncoderReference") void wgpuRenderPassEncoderReference(uint32_t);
IMPORT("wgpuRenderPassEncoderRelease") void wgpuRenderPassEncoderRelease(uint32_t);
IMPORT("wgpuComputePassEncoderSetBindGroup") void wgpuComputePassEncoderSetBindGroup(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
IMPORT("wgpuComputePassEncoderSetPipeline") void wgpuComputePassEncoderSetPipeline(uint32_t, uint32_t);
IMPORT("wgpuComputePassEncoderDispatchWorkgroups") void wgpuComputePassEncoderDispatchWorkgroups(uint32_t, uint32_t, uint32_t, uint32_t);
IMPORT("wgpuComputePassEncoderDispatchWorkgroupsIndirect") void wgpuComputePassEncoderDispatchWorkgroupsIndirect(uint32_t, uint32_t, uint64_t);
IMPORT("wgpuComputePassEncoderEnd") void wgpuComputePassEncoderEnd(uint32_t);
IMPORT("wgpuComputePassEncoderRelease") void wgpuComputePassEncoderRelease(uint32_t);
IMPORT("wgpuComputePipelineRelease") void wgpuComputePipelineRelease(uint32_t);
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

// Taking every import's address keeps all of them in the module's import table.
static void* volatile allImports[] = {
    (void*)&emscripten_webgpu_import_device,
    (void*)&emscripten_webgpu_import_queue,
    (void*)&emscripten_webgpu_import_texture,
    (void*)&emscripten_webgpu_import_texture_view,
    (void*)&emscripten_webgpu_export_device,
    (void*)&emscripten_webgpu_export_queue,
    (void*)&emscripten_webgpu_release_js_handle,
    (void*)&wgpuDeviceCreateBuffer,
    (void*)&wgpuDeviceCreateTexture,
    (void*)&wgpuDeviceCreateSampler,
    (void*)&wgpuDeviceCreateBindGroupLayout,
    (void*)&wgpuDeviceCreatePipelineLayout,
    (void*)&wgpuDeviceCreateBindGroup,
    (void*)&wgpuDeviceCreateShaderModule,
    (void*)&wgpuDeviceCreateRenderPipeline,
    (void*)&wgpuDeviceCreateRenderPipelineAsync,
    (void*)&wgpuDeviceCreateComputePipeline,
    (void*)&wgpuDeviceCreateCommandEncoder,
    (void*)&wgpuDeviceCreateQuerySet,
    (void*)&wgpuDeviceGetLimits,
    (void*)&wgpuDeviceHasFeature,
    (void*)&wgpuDevicePushErrorScope,
    (void*)&wgpuDevicePopErrorScope,
    (void*)&wgpuDeviceReference,
    (void*)&wgpuDeviceRelease,
    (void*)&wgpuQueueSubmit,
    (void*)&wgpuQueueWriteBuffer,
    (void*)&wgpuQueueOnSubmittedWorkDone,
    (void*)&wgpuQueueReference,
    (void*)&wgpuQueueRelease,
    (void*)&wgpuBufferMapAsync,
    (void*)&wgpuBufferGetMappedRange,
    (void*)&wgpuBufferGetConstMappedRange,
    (void*)&wgpuBufferUnmap,
    (void*)&wgpuBufferDestroy,
    (void*)&wgpuBufferGetMapState,
    (void*)&wgpuBufferGetSize,
    (void*)&wgpuBufferGetUsage,
    (void*)&wgpuBufferSetLabel,
    (void*)&wgpuBufferReference,
    (void*)&wgpuBufferRelease,
    (void*)&wgpuTextureCreateView,
    (void*)&wgpuTextureDestroy,
    (void*)&wgpuTextureGetFormat,
    (void*)&wgpuTextureGetWidth,
    (void*)&wgpuTextureGetHeight,
    (void*)&wgpuTextureGetMipLevelCount,
    (void*)&wgpuTextureGetSampleCount,
    (void*)&wgpuTextureGetUsage,
    (void*)&wgpuTextureSetLabel,
    (void*)&wgpuTextureReference,
    (void*)&wgpuTextureRelease,
    (void*)&wgpuTextureViewSetLabel,
    (void*)&wgpuTextureViewReference,
    (void*)&wgpuTextureViewRelease,
    (void*)&wgpuCommandEncoderBeginRenderPass,
    (void*)&wgpuCommandEncoderBeginComputePass,
    (void*)&wgpuCommandEncoderClearBuffer,
    (void*)&wgpuCommandEncoderCopyBufferToBuffer,
    (void*)&wgpuCommandEncoderCopyBufferToTexture,
    (void*)&wgpuCommandEncoderCopyTextureToBuffer,
    (void*)&wgpuCommandEncoderCopyTextureToTexture,
    (void*)&wgpuCommandEncoderFinish,
    (void*)&wgpuCommandEncoderResolveQuerySet,
    (void*)&wgpuCommandEncoderWriteTimestamp,
    (void*)&wgpuCommandEncoderRelease,
    (void*)&wgpuCommandBufferRelease,
    (void*)&wgpuRenderPassEncoderSetBindGroup,
    (void*)&wgpuRenderPassEncoderSetPipeline,
    (void*)&wgpuRenderPassEncoderSetVertexBuffer,
    (void*)&wgpuRenderPassEncoderSetIndexBuffer,
    (void*)&wgpuRenderPassEncoderSetScissorRect,
    (void*)&wgpuRenderPassEncoderSetViewport,
    (void*)&wgpuRenderPassEncoderSetBlendConstant,
    (void*)&wgpuRenderPassEncoderDraw,
    (void*)&wgpuRenderPassEncoderDrawIndexed,
    (void*)&wgpuRenderPassEncoderDrawIndirect,
    (void*)&wgpuRenderPassEncoderDrawIndexedIndirect,
    (void*)&wgpuRenderPassEncoderEnd,
    (void*)&wgpuRenderPassEncoderReference,
    (void*)&wgpuRenderPassEncoderRelease,
    (void*)&wgpuComputePassEncoderSetBindGroup,
    (void*)&wgpuComputePassEncoderSetPipeline,
    (void*)&wgpuComputePassEncoderDispatchWorkgroups,
    (void*)&wgpuComputePassEncoderDispatchWorkgroupsIndirect,
    (void*)&wgpuComputePassEncoderEnd,
    (void*)&wgpuComputePassEncoderRelease,
    (void*)&wgpuComputePipelineRelease,
    (void*)&wgpuRenderPipelineGetBindGroupLayout,
    (void*)&wgpuRenderPipelineReference,
    (void*)&wgpuRenderPipelineRelease,
    (void*)&wgpuPipelineLayoutRelease,
    (void*)&wgpuBindGroupReference,
    (void*)&wgpuBindGroupRelease,
    (void*)&wgpuBindGroupLayoutReference,
    (void*)&wgpuBindGroupLayoutRelease,
    (void*)&wgpuSamplerReference,
    (void*)&wgpuSamplerRelease,
    (void*)&wgpuShaderModuleReference,
    (void*)&wgpuShaderModuleRelease,
    (void*)&wgpuQuerySetReference,
    (void*)&wgpuQuerySetRelease,
};

EXPORT("import_count") uint32_t import_count(void) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < sizeof(allImports) / sizeof(allImports[0]); ++i) count += allImports[i] != 0;
  return count;
}

// A downward stack of its own in the module's data, 16-byte aligned like the module's real one.
static _Alignas(16) uint8_t stackArea[16384];
static uint32_t stackPointer = 0;

static uint32_t stackTop(void) { return (uint32_t)(uintptr_t)(stackArea + sizeof(stackArea)); }

EXPORT("emscripten_stack_get_current") uint32_t emscripten_stack_get_current(void) {
  if (stackPointer == 0) stackPointer = stackTop();
  return stackPointer;
}
EXPORT("_emscripten_stack_alloc") uint32_t _emscripten_stack_alloc(uint32_t size) {
  stackPointer = (emscripten_stack_get_current() - size) & ~15u;
  return stackPointer;
}
EXPORT("_emscripten_stack_restore") void _emscripten_stack_restore(uint32_t pointer) { stackPointer = pointer; }

// A bump heap that counts what was given back.
static _Alignas(16) uint8_t heapArea[65536];
static uint32_t heapUsed = 0;
static uint32_t freedCount = 0;
EXPORT("memalign") uint32_t memalign(uint32_t alignment, uint32_t size) {
  uint32_t start = (heapUsed + alignment - 1) & ~(alignment - 1);
  if (start + size > sizeof(heapArea)) return 0;
  heapUsed = start + size;
  return (uint32_t)(uintptr_t)(heapArea + start);
}
EXPORT("free") void free(uint32_t address) {
  if (address != 0) ++freedCount;
}
EXPORT("freed_count") uint32_t freed_count(void) { return freedCount; }

// What the last callback received.
static uint32_t seenCalls, seenStatus, seenHandle, seenUserData, seenStackPointer;
static char seenMessage[8192];

static void remember(uint32_t status, uint32_t handle, uint32_t message, uint32_t userData) {
  ++seenCalls;
  seenStatus = status;
  seenHandle = handle;
  seenUserData = userData;
  seenStackPointer = stackPointer;
  seenMessage[0] = 0;
  if (message != 0) {
    const char* text = (const char*)(uintptr_t)message;
    uint32_t i = 0;
    for (; text[i] != 0 && i + 1 < sizeof(seenMessage); ++i) seenMessage[i] = text[i];
    seenMessage[i] = 0;
  }
}

static void onPipeline(uint32_t status, uint32_t handle, uint32_t message, uint32_t userData) {
  remember(status, handle, message, userData);
}
static void onErrorScope(uint32_t type, uint32_t message, uint32_t userData) { remember(type, 0, message, userData); }
static void onStatus(uint32_t status, uint32_t userData) { remember(status, 0, 0, userData); }

typedef void (*PipelineCallback)(uint32_t, uint32_t, uint32_t, uint32_t);
typedef void (*ErrorScopeCallback)(uint32_t, uint32_t, uint32_t);
typedef void (*StatusCallback)(uint32_t, uint32_t);
static volatile PipelineCallback pipelineCallback = onPipeline;
static volatile ErrorScopeCallback errorScopeCallback = onErrorScope;
static volatile StatusCallback statusCallback = onStatus;

EXPORT("pipeline_callback") uint32_t pipeline_callback(void) { return (uint32_t)(uintptr_t)pipelineCallback; }
EXPORT("error_scope_callback") uint32_t error_scope_callback(void) { return (uint32_t)(uintptr_t)errorScopeCallback; }
EXPORT("status_callback") uint32_t status_callback(void) { return (uint32_t)(uintptr_t)statusCallback; }
EXPORT("seen_calls") uint32_t seen_calls(void) { return seenCalls; }
EXPORT("seen_status") uint32_t seen_status(void) { return seenStatus; }
EXPORT("seen_handle") uint32_t seen_handle(void) { return seenHandle; }
EXPORT("seen_user_data") uint32_t seen_user_data(void) { return seenUserData; }
EXPORT("seen_stack_pointer") uint32_t seen_stack_pointer(void) { return seenStackPointer; }
EXPORT("seen_message") uint32_t seen_message(void) { return (uint32_t)(uintptr_t)seenMessage; }
EXPORT("seen_message_length") uint32_t seen_message_length(void) {
  uint32_t length = 0;
  while (seenMessage[length] != 0) ++length;
  return length;
}

// Calls into the imports the way the module's code does.
EXPORT("import_device") uint32_t import_device(uint32_t id) { return emscripten_webgpu_import_device(id); }
EXPORT("import_queue") uint32_t import_queue(uint32_t id) { return emscripten_webgpu_import_queue(id); }
EXPORT("import_texture") uint32_t import_texture(uint32_t id) { return emscripten_webgpu_import_texture(id); }
EXPORT("export_device") uint32_t export_device(uint32_t handle) { return emscripten_webgpu_export_device(handle); }
EXPORT("export_queue") uint32_t export_queue(uint32_t handle) { return emscripten_webgpu_export_queue(handle); }
EXPORT("release_js_handle") void release_js_handle(uint32_t id) { emscripten_webgpu_release_js_handle(id); }
EXPORT("device_reference") void device_reference(uint32_t handle) { wgpuDeviceReference(handle); }
EXPORT("device_release") void device_release(uint32_t handle) { wgpuDeviceRelease(handle); }
EXPORT("texture_release") void texture_release(uint32_t handle) { wgpuTextureRelease(handle); }
EXPORT("buffer_release") void buffer_release(uint32_t handle) { wgpuBufferRelease(handle); }
EXPORT("texture_width") uint32_t texture_width(uint32_t handle) { return wgpuTextureGetWidth(handle); }
