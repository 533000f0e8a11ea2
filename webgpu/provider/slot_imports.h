/*
 * Moves WebGPU objects between the script-side store and the module's slots: an import turns a
 * store id into a new handle, an export turns a handle back into a store id, and the templates
 * bind the kind at compile time.
 */
#pragma once
// The module's handle-store and reference-count imports (their bodies; the table wraps them).

#include "canvas_kit.h"

namespace tarvo::webgpu::ck {

uint32_t importDevice(Gpu& gpu, uint32_t id);
uint32_t importQueue(Gpu& gpu, uint32_t id);
uint32_t importTexture(Gpu& gpu, uint32_t id);
uint32_t importTextureView(Gpu& gpu, uint32_t id);
uint32_t exportDevice(Gpu& gpu, uint32_t handle);
uint32_t exportQueue(Gpu& gpu, uint32_t handle);
void releaseJsHandle(Gpu& gpu, uint32_t id);
void referenceSlot(Gpu& gpu, uint32_t handle, GpuKind kind);
void releaseSlot(Gpu& gpu, uint32_t handle, GpuKind kind);

template <GpuKind Kind>
void referenceImport(Gpu& gpu, uint32_t handle) {
  referenceSlot(gpu, handle, Kind);
}
template <GpuKind Kind>
void releaseImport(Gpu& gpu, uint32_t handle) {
  releaseSlot(gpu, handle, Kind);
}

}  // namespace tarvo::webgpu::ck
