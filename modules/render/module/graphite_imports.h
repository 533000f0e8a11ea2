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
// The small methods of a context by operation code (GpuControl).
TARVO_GPU_IMPORT(gfx_gpu_control) uint32_t gfx_gpu_control(uint32_t context, uint32_t op, uint32_t value);
}

#undef TARVO_GPU_IMPORT
