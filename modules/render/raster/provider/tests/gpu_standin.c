// A stand-in for the rendering module's GPU device context calls: it imports the script's
// WebGPU objects through the WebGPU imports and hands their handles to the gfx_gpu_* entries,
// as the module does, and exports the stack and heap functions the WebGPU bridge calls.
#include <stdint.h>

// Each import is declared by hand with plain uint32_t, because handles and memory addresses alike
// are 32-bit values in a wasm32 module. The string must match the host's entry name exactly, since
// the import is resolved by module and name.
#define IMPORT(name) __attribute__((import_module("env"), import_name(name)))
#define EXPORT(name) __attribute__((export_name(name)))

IMPORT("emscripten_webgpu_import_device") uint32_t emscripten_webgpu_import_device(uint32_t);
IMPORT("emscripten_webgpu_import_queue") uint32_t emscripten_webgpu_import_queue(uint32_t);
IMPORT("emscripten_webgpu_import_texture") uint32_t emscripten_webgpu_import_texture(uint32_t);
IMPORT("emscripten_webgpu_release_js_handle") void emscripten_webgpu_release_js_handle(uint32_t);
IMPORT("wgpuDeviceRelease") void wgpuDeviceRelease(uint32_t);
IMPORT("wgpuQueueRelease") void wgpuQueueRelease(uint32_t);
IMPORT("wgpuTextureRelease") void wgpuTextureRelease(uint32_t);
IMPORT("gfx_gpu_context_make") uint32_t gfx_gpu_context_make(uint32_t, uint32_t);
IMPORT("gfx_gpu_context_release") void gfx_gpu_context_release(uint32_t);
IMPORT("gfx_gpu_texture_image")
uint32_t gfx_gpu_texture_image(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
IMPORT("gfx_gpu_image_pixels") uint32_t gfx_gpu_image_pixels(uint32_t);
IMPORT("gfx_gpu_image_release") void gfx_gpu_image_release(uint32_t);
IMPORT("gfx_gpu_texture_surface") uint32_t gfx_gpu_texture_surface(uint32_t, uint32_t, uint32_t, uint32_t);
IMPORT("gfx_gpu_submit") uint32_t gfx_gpu_submit(uint32_t, uint32_t);
IMPORT("gfx_gpu_control") uint32_t gfx_gpu_control(uint32_t, uint32_t, uint32_t);
IMPORT("gfx_gpu_take_released") uint32_t gfx_gpu_take_released(uint32_t, uint32_t);
IMPORT("gfx_execute") uint32_t gfx_execute(uint32_t, uint32_t, uint32_t);
IMPORT("gfx_release") void gfx_release(uint32_t);

// The module's stack and heap as the bridge uses them.
static _Alignas(16) uint8_t stackArea[16384];
// 0 means not set up yet. The first read replaces it with the address just past stackArea, as the
// stack grows downwards.
static uint32_t stackPointer = 0;
EXPORT("emscripten_stack_get_current") uint32_t emscripten_stack_get_current(void) {
  if (stackPointer == 0) stackPointer = (uint32_t)(uintptr_t)(stackArea + sizeof(stackArea));
  return stackPointer;
}
EXPORT("_emscripten_stack_alloc") uint32_t _emscripten_stack_alloc(uint32_t size) {
  // Reading through emscripten_stack_get_current sets the pointer up even when an allocation is
  // the first call. The mask rounds down to 16 bytes, so a request for 20 from the top leaves the
  // pointer 32 below it.
  stackPointer = (emscripten_stack_get_current() - size) & ~15u;
  return stackPointer;
}
EXPORT("_emscripten_stack_restore") void _emscripten_stack_restore(uint32_t pointer) { stackPointer = pointer; }
static _Alignas(16) uint8_t heapArea[16384];
static uint32_t heapUsed = 0;
EXPORT("memalign") uint32_t memalign(uint32_t alignment, uint32_t size) {
  // A bump allocator working on offsets into heapArea; the mask needs alignment to be a power of
  // two. With 20 bytes used and alignment 16, the next block starts at 32.
  uint32_t start = (heapUsed + alignment - 1) & ~(alignment - 1);
  // A full heap returns 0 and leaves heapUsed as it was, so a smaller request can still succeed.
  if (start + size > sizeof(heapArea)) return 0;
  heapUsed = start + size;
  return (uint32_t)(uintptr_t)(heapArea + start);
}
// Blocks are not reused, so the 16384 bytes have to last for the whole life of the instance.
EXPORT("free") void free(uint32_t address) { (void)address; }

// A device context from the script's device and queue; the handles are consumed.
EXPORT("make_context") uint32_t make_context(uint32_t deviceId, uint32_t queueId) {
  // The ids are the script's store indexes. They are released only after the import has turned
  // them into WebGPU handles, because releasing an id empties its slot.
  uint32_t device = emscripten_webgpu_import_device(deviceId);
  uint32_t queue = emscripten_webgpu_import_queue(queueId);
  emscripten_webgpu_release_js_handle(deviceId);
  emscripten_webgpu_release_js_handle(queueId);
  uint32_t context = gfx_gpu_context_make(device, queue);
  // The context holds references of its own.
  wgpuDeviceRelease(device);
  wgpuQueueRelease(queue);
  return context;
}

EXPORT("texture_image")
uint32_t texture_image(uint32_t context, uint32_t textureId, uint32_t format, uint32_t width, uint32_t height,
                       uint32_t opaque, uint32_t releaseContext) {
  uint32_t texture = emscripten_webgpu_import_texture(textureId);
  emscripten_webgpu_release_js_handle(textureId);
  uint32_t image = gfx_gpu_texture_image(context, texture, format, width, height, opaque, releaseContext);
  // Dropped whether or not the wrap succeeded. A refused wrap returns 0 and has already queued
  // releaseContext for take_released.
  wgpuTextureRelease(texture);
  return image;
}

EXPORT("texture_surface")
uint32_t texture_surface(uint32_t context, uint32_t textureId, uint32_t width, uint32_t height) {
  uint32_t texture = emscripten_webgpu_import_texture(textureId);
  emscripten_webgpu_release_js_handle(textureId);
  uint32_t surface = gfx_gpu_texture_surface(context, texture, width, height);
  wgpuTextureRelease(texture);
  return surface;
}

// draw_image takes the handle returned here, while image_release takes the image handle itself.
EXPORT("image_pixels") uint32_t image_pixels(uint32_t image) { return gfx_gpu_image_pixels(image); }
EXPORT("image_release") void image_release(uint32_t image) { gfx_gpu_image_release(image); }
EXPORT("surface_release") void surface_release(uint32_t surface) { gfx_release(surface); }
EXPORT("context_release") void context_release(uint32_t context) { gfx_gpu_context_release(context); }
EXPORT("control") uint32_t control(uint32_t context, uint32_t op, uint32_t value) {
  return gfx_gpu_control(context, op, value);
}

// Filled through the address given to gfx_gpu_submit, and read by the script one word at a time.
static int32_t submission[3];
EXPORT("submit") uint32_t submit(uint32_t context) { return gfx_gpu_submit(context, (uint32_t)(uintptr_t)submission); }
// The index is unsigned, so a negative one from the script also fails the test and gives -1.
EXPORT("submission_word") int32_t submission_word(uint32_t i) { return i < 3 ? submission[i] : -1; }

static int32_t releasedContexts[16];
static uint32_t releasedCount = 0;
EXPORT("take_released") uint32_t take_released(void) {
  // 16 is the capacity of releasedContexts and must change with it. Each call replaces the
  // previous batch, so the script reads released_at before taking again.
  releasedCount = gfx_gpu_take_released((uint32_t)(uintptr_t)releasedContexts, 16);
  return releasedCount;
}
EXPORT("released_at") int32_t released_at(uint32_t i) { return i < releasedCount ? releasedContexts[i] : 0; }

// One command buffer drawing `image` over the whole width × height surface.
static uint32_t commands[24];
// Reinterprets the float's bits without converting the value: 4.0f becomes 0x40800000, not 4.
static uint32_t bits(float v) {
  union {
    float f;
    uint32_t u;
  } x = {v};
  return x.u;
}
// The size goes in twice, as integers and as float bits.
EXPORT("draw_image") uint32_t draw_image(uint32_t surface, uint32_t image, uint32_t width, uint32_t height) {
  const float w = (float)width, h = (float)height;
  // Magic and version as gfx/command_format.h has them (the build reads the version from it).
  const uint32_t words[] = {0x42434754, TARVO_COMMAND_VERSION,
                            width,      height,
                            1,          96,
                            16,         72,
                            image,      bits(0),
                            bits(0),    bits(w),
                            bits(h),    bits(0),
                            bits(0),    bits(w),
                            bits(h),    0,
                            0,          0,
                            bits(0),    bits(0),
                            0,          0};
  // The 96 among the words equals sizeof(commands), 24 × 4 bytes, so adding a word means changing
  // the array size, this bound and that literal together.
  for (uint32_t i = 0; i < 24; ++i) commands[i] = words[i];
  return gfx_execute(surface, (uint32_t)(uintptr_t)commands, sizeof(commands));
}
