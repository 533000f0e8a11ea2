// The native half of the module's GPU device contexts as the module imports it (wasm32 only):
// the script's WebGPU objects come in through the WebGPU imports, and their handles go to the
// drawing provider's gfx_gpu_* entries. A stale or foreign context handle traps.
#pragma once

#include <cstdint>

#include "raster/provider/gpu_control.h"

#define TARVO_GPU_IMPORT(name) __attribute__((import_module("env"), import_name(#name)))

extern "C" {

// A script handle-store identifier to a new module handle of the object; 0 when it names none.
TARVO_GPU_IMPORT(_emscripten_webgpu_import_device) uint32_t tarvo_webgpu_import_device(uint32_t id);
TARVO_GPU_IMPORT(_emscripten_webgpu_import_queue) uint32_t tarvo_webgpu_import_queue(uint32_t id);
TARVO_GPU_IMPORT(_emscripten_webgpu_release_js_handle) void tarvo_webgpu_release_js_handle(uint32_t id);
TARVO_GPU_IMPORT(_wgpuDeviceRelease) void tarvo_wgpu_device_release(uint32_t device);
TARVO_GPU_IMPORT(_wgpuQueueRelease) void tarvo_wgpu_queue_release(uint32_t queue);
TARVO_GPU_IMPORT(_emscripten_webgpu_import_texture) uint32_t tarvo_webgpu_import_texture(uint32_t id);
TARVO_GPU_IMPORT(_wgpuTextureRelease) void tarvo_wgpu_texture_release(uint32_t texture);
TARVO_GPU_IMPORT(_emscripten_webgpu_import_texture_view) uint32_t tarvo_webgpu_import_texture_view(uint32_t id);
TARVO_GPU_IMPORT(_wgpuTextureViewRelease) void tarvo_wgpu_texture_view_release(uint32_t view);
// A module handle to a new script handle-store identifier of the same object.
TARVO_GPU_IMPORT(_emscripten_webgpu_export_device) uint32_t tarvo_webgpu_export_device(uint32_t device);
TARVO_GPU_IMPORT(_emscripten_webgpu_export_queue) uint32_t tarvo_webgpu_export_queue(uint32_t queue);

// A device context over the instance's device and queue (it keeps references of its own);
// 0 when either handle names no live object of its kind.
TARVO_GPU_IMPORT(gfx_gpu_context_make) uint32_t gfx_gpu_context_make(uint32_t device, uint32_t queue);
// Destroys the context and forgets its handle.
TARVO_GPU_IMPORT(gfx_gpu_context_release) void gfx_gpu_context_release(uint32_t context);
// Submits the recording; writes {submitted, insertedRecordings, approximateMaskDraws} (3 × i32).
TARVO_GPU_IMPORT(gfx_gpu_submit) uint32_t gfx_gpu_submit(uint32_t context, uint32_t out);
// The statistics record's 92 fields in the script's order as f64 (booleans 0 or 1).
TARVO_GPU_IMPORT(gfx_gpu_stats) void gfx_gpu_stats(uint32_t context, uint32_t out);
// {outstandingDepth, submissionsCompleted, submissionsRetired, deviceLost} as f64.
TARVO_GPU_IMPORT(gfx_gpu_poll) void gfx_gpu_poll(uint32_t context, uint32_t out);
// Ends a profile measurement; writes its three maxima as f64.
TARVO_GPU_IMPORT(gfx_gpu_profile_finish) void gfx_gpu_profile_finish(uint32_t context, uint32_t out);
// A texture image over the texture (its own size); 0 on refusal, when a non-zero release
// context is notified at once. Otherwise that context is notified once the texture is no
// longer used.
TARVO_GPU_IMPORT(gfx_gpu_texture_image)
uint32_t gfx_gpu_texture_image(uint32_t context, uint32_t texture, uint32_t format, uint32_t width, uint32_t height,
                               uint32_t opaque, uint32_t releaseContext);
// An opaque image converted from the textures of a luma (r8unorm) view and a chroma (rg8unorm,
// half size rounded up) view of a width × height picture; 0 on refusal. The planes are read
// during the call, so a non-zero release context is notified before it returns.
TARVO_GPU_IMPORT(gfx_gpu_yuva_image)
uint32_t gfx_gpu_yuva_image(uint32_t context, uint32_t yView, uint32_t uvView, uint32_t width, uint32_t height,
                            uint32_t colorSpace, uint32_t xSiting, uint32_t ySiting, uint32_t releaseContext);
// The raster image to draw a texture image with now (read back when the texture changed);
// owned by the texture image, 0 when the device cannot give its pixels.
TARVO_GPU_IMPORT(gfx_gpu_image_pixels) uint32_t gfx_gpu_image_pixels(uint32_t image);
TARVO_GPU_IMPORT(gfx_gpu_image_release) void gfx_gpu_image_release(uint32_t image);
// A raster surface over a texture surface's pixels (released with gfx_release); 0 on refusal.
TARVO_GPU_IMPORT(gfx_gpu_texture_surface)
uint32_t gfx_gpu_texture_surface(uint32_t context, uint32_t texture, uint32_t width, uint32_t height);
// The size a texture image or texture surface took from its texture and its pixel layout
// (RGBA 0, BGRA 1, alpha 2), three i32; 0 for neither.
TARVO_GPU_IMPORT(gfx_gpu_object_size) uint32_t gfx_gpu_object_size(uint32_t handle, uint32_t out);
// Moves waiting release contexts (i32) to `out`, at most `capacity`; the number moved.
TARVO_GPU_IMPORT(gfx_gpu_take_released) uint32_t gfx_gpu_take_released(uint32_t out, uint32_t capacity);
// The pipeline blob's length; its bytes are copied to `out` when they fit in `capacity`.
TARVO_GPU_IMPORT(gfx_gpu_pipeline_blob)
uint32_t gfx_gpu_pipeline_blob(uint32_t context, uint32_t out, uint32_t capacity);
// Loads (mode 0) or warms (mode 1) pipelines from a blob in module memory.
TARVO_GPU_IMPORT(gfx_gpu_pipelines)
int32_t gfx_gpu_pipelines(uint32_t context, uint32_t mode, uint32_t address, uint32_t length);
// The context's resident resources as i32 words (see the provider's entry), written when they
// fit in `capacity` words; the word count.
TARVO_GPU_IMPORT(gfx_gpu_residency) uint32_t gfx_gpu_residency(uint32_t context, uint32_t out, uint32_t capacity);
// The small methods of a context by operation code (GpuControl).
TARVO_GPU_IMPORT(gfx_gpu_control) uint32_t gfx_gpu_control(uint32_t context, uint32_t op, uint32_t value);
}

#undef TARVO_GPU_IMPORT
