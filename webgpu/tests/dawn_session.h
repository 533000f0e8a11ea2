// A Dawn instance, Vulkan adapter and device for tests, with blocking helpers around the
// callback-based C API. Every wait has a timeout so a broken driver fails a test instead of hanging it.
#pragma once

#include <webgpu/webgpu.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tarvo::webgpu_test {

// Owning handle for any WGPU object type, released with its matching wgpu*Release.
template <typename T, void (*Release)(T)>
struct Releaser {
  void operator()(T object) const { Release(object); }
};
template <typename T, void (*Release)(T)>
using Owned = std::unique_ptr<std::remove_pointer_t<T>, Releaser<T, Release>>;

using Instance = Owned<WGPUInstance, wgpuInstanceRelease>;
using Adapter = Owned<WGPUAdapter, wgpuAdapterRelease>;
using Device = Owned<WGPUDevice, wgpuDeviceRelease>;
using Buffer = Owned<WGPUBuffer, wgpuBufferRelease>;
using Texture = Owned<WGPUTexture, wgpuTextureRelease>;
using TextureView = Owned<WGPUTextureView, wgpuTextureViewRelease>;
using ShaderModule = Owned<WGPUShaderModule, wgpuShaderModuleRelease>;
using ComputePipeline = Owned<WGPUComputePipeline, wgpuComputePipelineRelease>;
using BindGroup = Owned<WGPUBindGroup, wgpuBindGroupRelease>;
using BindGroupLayout = Owned<WGPUBindGroupLayout, wgpuBindGroupLayoutRelease>;
using CommandEncoder = Owned<WGPUCommandEncoder, wgpuCommandEncoderRelease>;
using CommandBuffer = Owned<WGPUCommandBuffer, wgpuCommandBufferRelease>;
using ComputePassEncoder = Owned<WGPUComputePassEncoder, wgpuComputePassEncoderRelease>;
using Queue = Owned<WGPUQueue, wgpuQueueRelease>;

std::string toString(WGPUStringView view);
WGPUStringView toView(std::string_view text);

// Blocks until `future` completes; false on timeout or a wait error.
bool waitFor(WGPUInstance instance, WGPUFuture future);

// An instance with timed waits enabled (needed by waitFor).
Instance createInstance(bool timedWaits = true);

struct AdapterResult {
  Adapter adapter;
  std::string message;
};
AdapterResult requestAdapter(WGPUInstance instance, WGPUBackendType backend);

struct DeviceResult {
  Device device;
  std::string message;
};
DeviceResult requestDevice(WGPUInstance instance, WGPUAdapter adapter,
                           const std::vector<WGPUFeatureName>& features = {});

WGPUAdapterInfo adapterInfo(WGPUAdapter adapter);  // caller frees with wgpuAdapterInfoFreeMembers

struct ScopedError {
  WGPUErrorType type = WGPUErrorType_NoError;
  std::string message;
};
// Pops the innermost error scope of `device` and waits for its result.
std::optional<ScopedError> popErrorScope(WGPUInstance instance, WGPUDevice device);

// Maps `buffer` for reading and waits; empty on success, Dawn's message otherwise.
std::optional<std::string> mapRead(WGPUInstance instance, WGPUBuffer buffer, size_t size);

ShaderModule createWgslModule(WGPUDevice device, std::string_view code);

struct CompilationMessage {
  WGPUCompilationMessageType type;
  std::string text;
  uint64_t line;
  uint64_t column;
};
std::optional<std::vector<CompilationMessage>> compilationMessages(WGPUInstance instance, WGPUShaderModule module);

// One instance, the explicitly requested Vulkan adapter and a device on it. Opening fails (with the
// reason in `error`) when VK_ICD_FILENAMES does not name a driver file, or Dawn hands back anything
// but a Vulkan adapter (it falls back to its Null backend when the driver is unusable).
struct VulkanSession {
  Instance instance;
  Adapter adapter;
  Device device;
  std::string error;

  static VulkanSession open();
};

}  // namespace tarvo::webgpu_test
