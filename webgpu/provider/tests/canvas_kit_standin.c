// A stand-in for the rendering module: it imports the 102 WebGPU functions under their own names
// and signatures, exports the stack and heap functions the bridge uses, and keeps callbacks in
// its table that record what the bridge passed them.
#include "standin_imports.h"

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

// Reads the volatile array at run time and counts the non-null addresses, so a test can compare
// the result with the number of functions it expects the module to import.
EXPORT("import_count") uint32_t import_count(void) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < sizeof(allImports) / sizeof(allImports[0]); ++i) count += allImports[i] != 0;
  return count;
}

// A downward stack of its own in the module's data, 16-byte aligned like the module's real one.
static _Alignas(16) uint8_t stackArea[16384];
// Zero means the stack has not been used yet; the first emscripten_stack_get_current replaces it
// with the top.
static uint32_t stackPointer = 0;

// The address just past stackArea, where an empty downward stack begins. The array is 16-byte
// aligned and its size is a multiple of 16, so the top is aligned too.
static uint32_t stackTop(void) { return (uint32_t)(uintptr_t)(stackArea + sizeof(stackArea)); }

EXPORT("emscripten_stack_get_current") uint32_t emscripten_stack_get_current(void) {
  if (stackPointer == 0) stackPointer = stackTop();
  return stackPointer;
}
// Goes through emscripten_stack_get_current so that a first allocation starts from the top, then
// rounds down to keep the alignment. From 20000, a request for 20 bytes gives 19980, rounded down
// to 19968.
EXPORT("_emscripten_stack_alloc") uint32_t _emscripten_stack_alloc(uint32_t size) {
  stackPointer = (emscripten_stack_get_current() - size) & ~15u;
  return stackPointer;
}
// Takes a pointer read earlier with emscripten_stack_get_current and thereby drops whatever was
// allocated since.
EXPORT("_emscripten_stack_restore") void _emscripten_stack_restore(uint32_t pointer) { stackPointer = pointer; }

// A bump heap that counts what was given back.
static _Alignas(16) uint8_t heapArea[65536];
// An offset into heapArea, not an address; it never goes down, because free reuses nothing.
static uint32_t heapUsed = 0;
static uint32_t freedCount = 0;
// Rounds the offset up with a mask, so alignment must be a power of two. With 5 bytes used, 10
// bytes at alignment 16 start at 16 and leave heapUsed at 26. A request that does not fit returns
// 0 and leaves heapUsed as it was.
EXPORT("memalign") uint32_t memalign(uint32_t alignment, uint32_t size) {
  uint32_t start = (heapUsed + alignment - 1) & ~(alignment - 1);
  if (start + size > sizeof(heapArea)) return 0;
  heapUsed = start + size;
  return (uint32_t)(uintptr_t)(heapArea + start);
}
// Counts the call and leaves the memory as it is. Address 0 is not counted, so a harmless free of
// null does not look like a returned block.
EXPORT("free") void free(uint32_t address) {
  if (address != 0) ++freedCount;
}
// The count runs for the life of the module, so a test compares the values before and after the
// step it checks.
EXPORT("freed_count") uint32_t freed_count(void) { return freedCount; }

// What the last callback received.
static uint32_t seenCalls, seenStatus, seenHandle, seenUserData, seenStackPointer;
// Holds up to 8191 bytes of text and the closing zero.
static char seenMessage[8192];

// The shared end of the three callbacks. It overwrites what the previous callback left, except
// seenCalls, which goes on counting so that a test can tell a new call from an old one.
static void remember(uint32_t status, uint32_t handle, uint32_t message, uint32_t userData) {
  ++seenCalls;
  seenStatus = status;
  seenHandle = handle;
  seenUserData = userData;
  // The raw stack pointer during the callback, which shows whether the caller still had stack
  // space allocated at that moment; it is 0 if the stack was never used.
  seenStackPointer = stackPointer;
  // Cleared first, so a callback without a message does not show the text of an earlier one.
  seenMessage[0] = 0;
  if (message != 0) {
    const char* text = (const char*)(uintptr_t)message;
    uint32_t i = 0;
    // The text is copied because its memory may be reused once the callback returns. The bound
    // stops i at 8191 at the latest, which leaves room for the zero written after the loop; longer
    // text is cut.
    for (; text[i] != 0 && i + 1 < sizeof(seenMessage); ++i) seenMessage[i] = text[i];
    seenMessage[i] = 0;
  }
}

static void onPipeline(uint32_t status, uint32_t handle, uint32_t message, uint32_t userData) {
  remember(status, handle, message, userData);
}
// The error type lands in seenStatus, and seenHandle becomes 0, as this callback carries no
// handle.
static void onErrorScope(uint32_t type, uint32_t message, uint32_t userData) { remember(type, 0, message, userData); }
static void onStatus(uint32_t status, uint32_t userData) { remember(status, 0, 0, userData); }

// WebAssembly checks the signature of an indirect call, so the callbacks need a type for each
// parameter list, and a caller must use the one that matches.
typedef void (*PipelineCallback)(uint32_t, uint32_t, uint32_t, uint32_t);
typedef void (*ErrorScopeCallback)(uint32_t, uint32_t, uint32_t);
typedef void (*StatusCallback)(uint32_t, uint32_t);
// Reading a volatile pointer at run time keeps the functions in the module's table, as their
// addresses cannot be folded away.
static volatile PipelineCallback pipelineCallback = onPipeline;
static volatile ErrorScopeCallback errorScopeCallback = onErrorScope;
static volatile StatusCallback statusCallback = onStatus;

// In WebAssembly a function pointer is an index into the table; script passes this number to an
// import as its callback argument.
EXPORT("pipeline_callback") uint32_t pipeline_callback(void) { return (uint32_t)(uintptr_t)pipelineCallback; }
EXPORT("error_scope_callback") uint32_t error_scope_callback(void) { return (uint32_t)(uintptr_t)errorScopeCallback; }
EXPORT("status_callback") uint32_t status_callback(void) { return (uint32_t)(uintptr_t)statusCallback; }
EXPORT("seen_calls") uint32_t seen_calls(void) { return seenCalls; }
EXPORT("seen_status") uint32_t seen_status(void) { return seenStatus; }
EXPORT("seen_handle") uint32_t seen_handle(void) { return seenHandle; }
EXPORT("seen_user_data") uint32_t seen_user_data(void) { return seenUserData; }
EXPORT("seen_stack_pointer") uint32_t seen_stack_pointer(void) { return seenStackPointer; }
// An address in module memory; script reads seen_message_length bytes from there.
EXPORT("seen_message") uint32_t seen_message(void) { return (uint32_t)(uintptr_t)seenMessage; }
// Ends in all cases, since the array starts zeroed and remember closes the text it writes. The
// closing zero is not counted.
EXPORT("seen_message_length") uint32_t seen_message_length(void) {
  uint32_t length = 0;
  while (seenMessage[length] != 0) ++length;
  return length;
}

// Calls into the imports the way the module's code does.
EXPORT("import_device") uint32_t import_device(uint32_t id) { return emscripten_webgpu_import_device(id); }
EXPORT("import_queue") uint32_t import_queue(uint32_t id) { return emscripten_webgpu_import_queue(id); }
EXPORT("import_texture") uint32_t import_texture(uint32_t id) { return emscripten_webgpu_import_texture(id); }
// Takes a slot handle and returns a store id, the reverse of import_device.
EXPORT("export_device") uint32_t export_device(uint32_t handle) { return emscripten_webgpu_export_device(handle); }
EXPORT("export_queue") uint32_t export_queue(uint32_t handle) { return emscripten_webgpu_export_queue(handle); }
// Takes a store id, unlike the release functions below, which take slot handles.
EXPORT("release_js_handle") void release_js_handle(uint32_t id) { emscripten_webgpu_release_js_handle(id); }
// Adds a reference that needs a device_release of its own before the handle can go away.
EXPORT("device_reference") void device_reference(uint32_t handle) { wgpuDeviceReference(handle); }
EXPORT("device_release") void device_release(uint32_t handle) { wgpuDeviceRelease(handle); }
EXPORT("texture_release") void texture_release(uint32_t handle) { wgpuTextureRelease(handle); }
EXPORT("buffer_release") void buffer_release(uint32_t handle) { wgpuBufferRelease(handle); }
EXPORT("texture_width") uint32_t texture_width(uint32_t handle) { return wgpuTextureGetWidth(handle); }
EXPORT("import_texture_view") uint32_t import_texture_view(uint32_t id) {
  return emscripten_webgpu_import_texture_view(id);
}
