/*
 * Ties Dawn's manual reference counting to C++ object lifetime, so that a reference is given back
 * when its slot is destroyed, reset or assigned over. A raw handle enters through `adopt` or
 * `share`, which differ only in whether the count goes up, and leaves through `get` as a loan or
 * through `release` for good. Moves pass the reference on without touching the count. The aliases
 * at the end bind each WebGPU object type to its own pair of count functions.
 */
#pragma once
// An owning slot for one Dawn reference of any object type. Copying adds a reference with the
// type's AddRef; assigning releases what the slot held before.

#include <webgpu/webgpu.h>

#include <utility>

namespace tarvo::webgpu {

// The count functions are template arguments, so a slot stores nothing but the handle. Neither is
// ever called with null, which stands for an empty slot.
template <typename T, void (*AddRef)(T), void (*Release)(T)>
class DawnHandle {
 public:
  DawnHandle() = default;
  // Takes over a reference the caller owns (the result of a Dawn create call).
  static DawnHandle adopt(T handle) noexcept {
    DawnHandle result;
    result.handle_ = handle;
    return result;
  }
  // Adds a reference of its own to a handle someone else owns.
  static DawnHandle share(T handle) noexcept {
    // The count must rise before `adopt`, which adds none itself; null passes through and gives an
    // empty slot.
    if (handle) AddRef(handle);
    return adopt(handle);
  }

  DawnHandle(const DawnHandle& other) noexcept : handle_(other.handle_) {
    if (handle_) AddRef(handle_);
  }
  DawnHandle(DawnHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  DawnHandle& operator=(const DawnHandle& other) noexcept {
    // The temporary takes its own reference first, then the move assignment below releases the old
    // one. If both slots hold the same object at count 2, it goes to 3 and back to 2.
    if (this != &other) *this = DawnHandle(other);
    return *this;
  }
  DawnHandle& operator=(DawnHandle&& other) noexcept {
    // Without this check, a self-move would release the reference and leave the slot empty.
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~DawnHandle() { reset(); }

  // The caller gets no reference of its own, so the result must not be released or outlive the
  // last reference held elsewhere.
  T get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }
  void reset() noexcept {
    // The slot is emptied before Release runs, so a second reset or the destructor finds null and
    // releases nothing twice.
    if (T old = std::exchange(handle_, nullptr)) Release(old);
  }
  // Gives the reference to the caller.
  T release() noexcept { return std::exchange(handle_, nullptr); }

 private:
  T handle_ = nullptr;
};

using InstanceHandle = DawnHandle<WGPUInstance, wgpuInstanceAddRef, wgpuInstanceRelease>;
using AdapterHandle = DawnHandle<WGPUAdapter, wgpuAdapterAddRef, wgpuAdapterRelease>;
using DeviceHandle = DawnHandle<WGPUDevice, wgpuDeviceAddRef, wgpuDeviceRelease>;
using QueueHandle = DawnHandle<WGPUQueue, wgpuQueueAddRef, wgpuQueueRelease>;
using BufferHandle = DawnHandle<WGPUBuffer, wgpuBufferAddRef, wgpuBufferRelease>;
using TextureHandle = DawnHandle<WGPUTexture, wgpuTextureAddRef, wgpuTextureRelease>;
using TextureViewHandle = DawnHandle<WGPUTextureView, wgpuTextureViewAddRef, wgpuTextureViewRelease>;
using SamplerHandle = DawnHandle<WGPUSampler, wgpuSamplerAddRef, wgpuSamplerRelease>;
using BindGroupHandle = DawnHandle<WGPUBindGroup, wgpuBindGroupAddRef, wgpuBindGroupRelease>;
using BindGroupLayoutHandle = DawnHandle<WGPUBindGroupLayout, wgpuBindGroupLayoutAddRef, wgpuBindGroupLayoutRelease>;
using PipelineLayoutHandle = DawnHandle<WGPUPipelineLayout, wgpuPipelineLayoutAddRef, wgpuPipelineLayoutRelease>;
using ShaderModuleHandle = DawnHandle<WGPUShaderModule, wgpuShaderModuleAddRef, wgpuShaderModuleRelease>;
using RenderPipelineHandle = DawnHandle<WGPURenderPipeline, wgpuRenderPipelineAddRef, wgpuRenderPipelineRelease>;
using ComputePipelineHandle = DawnHandle<WGPUComputePipeline, wgpuComputePipelineAddRef, wgpuComputePipelineRelease>;
using CommandEncoderHandle = DawnHandle<WGPUCommandEncoder, wgpuCommandEncoderAddRef, wgpuCommandEncoderRelease>;
using CommandBufferHandle = DawnHandle<WGPUCommandBuffer, wgpuCommandBufferAddRef, wgpuCommandBufferRelease>;
using RenderPassHandle = DawnHandle<WGPURenderPassEncoder, wgpuRenderPassEncoderAddRef, wgpuRenderPassEncoderRelease>;
using ComputePassHandle =
    DawnHandle<WGPUComputePassEncoder, wgpuComputePassEncoderAddRef, wgpuComputePassEncoderRelease>;
using QuerySetHandle = DawnHandle<WGPUQuerySet, wgpuQuerySetAddRef, wgpuQuerySetRelease>;
using SurfaceHandle = DawnHandle<WGPUSurface, wgpuSurfaceAddRef, wgpuSurfaceRelease>;
using SharedTextureMemoryHandle =
    DawnHandle<WGPUSharedTextureMemory, wgpuSharedTextureMemoryAddRef, wgpuSharedTextureMemoryRelease>;

}  // namespace tarvo::webgpu
