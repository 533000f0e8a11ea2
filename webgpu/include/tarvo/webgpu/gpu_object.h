#pragma once
// The one private record behind every WebGPU script object, whatever its class.

#include "tarvo/webgpu/completion_sink.h"
#include "tarvo/webgpu/dawn_handle.h"

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::webgpu {

enum class GpuKind : uint32_t {
  gpu = 0,
  adapter,
  device,
  queue,
  buffer,
  texture,
  textureView,
  sampler,
  bindGroup,
  bindGroupLayout,
  pipelineLayout,
  shaderModule,
  renderPipeline,
  computePipeline,
  commandEncoder,
  commandBuffer,
  renderPass,
  computePass,
  querySet,
  canvasContext,
};
inline constexpr size_t kGpuKindCount = 20;

struct DrawingBuffer;    // the open drawing of a canvas texture
class SurfaceLayer;      // the native layer a canvas context draws into (surface_layer.h)
class LayerSurface;      // the textures a canvas context presents through
struct DeviceEvents;     // what a device's Dawn callbacks report to (device_events.h)
struct MappedRangeCopy;  // the memory behind a mapped range's ArrayBuffer (mapped_ranges.h)

// GPUBuffer: an ArrayBuffer handed out by getMappedRange, protected until the buffer is
// unmapped or destroyed, and the copy of the mapping it views.
struct MappedRange {
  JSObjectRef arrayBuffer = nullptr;
  std::shared_ptr<MappedRangeCopy> copy;
};

// Surface configuration whose device slot owns its reference.
struct SurfaceConfiguration {
  DeviceHandle device;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  uint64_t usage = WGPUTextureUsage_RenderAttachment;
  uint32_t width = 0;
  uint32_t height = 0;
  WGPUCompositeAlphaMode alphaMode = WGPUCompositeAlphaMode_Auto;
  WGPUPresentMode presentMode = WGPUPresentMode_Undefined;
};

// Members are declared in the order their destruction must run backwards: the surface
// configuration's device first, the adapter last. Nothing here calls a Dawn destroy operation,
// except a canvas texture's open drawing buffer, which ends its drawing when the texture goes.
struct GpuObject {
  explicit GpuObject(GpuKind kind) : kind(kind) {}
  GpuObject(const GpuObject&) = delete;
  GpuObject& operator=(const GpuObject&) = delete;

  GpuKind kind;
  AdapterHandle adapter;
  DeviceHandle device;
  QueueHandle queue;
  BufferHandle buffer;
  TextureHandle texture;
  TextureViewHandle textureView;
  // GPUTextureView: the texture it was made from (Dawn does not give it back from the view).
  TextureHandle viewOf;
  SamplerHandle sampler;
  BindGroupHandle bindGroup;
  BindGroupLayoutHandle bindGroupLayout;
  PipelineLayoutHandle pipelineLayout;
  ShaderModuleHandle shaderModule;
  RenderPipelineHandle renderPipeline;
  ComputePipelineHandle computePipeline;
  CommandEncoderHandle commandEncoder;  // also a pass's encoder, where its argument errors go
  CommandBufferHandle commandBuffer;
  RenderPassHandle renderPass;
  ComputePassHandle computePass;
  QuerySetHandle querySet;
  // GPUDevice: the "uncapturederror" listener array; kept alive by the thread's protected values.
  JSObjectRef errorListeners = nullptr;
  CompletionSink completionSink;
  // GPUDevice: the state its lost and uncaptured-error callbacks report to; shared with Dawn.
  std::shared_ptr<DeviceEvents> events;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depthOrArrayLayers = 1;
  uint32_t mipLevelCount = 1;
  uint32_t sampleCount = 1;
  uint64_t usage = 0;
  std::shared_ptr<DrawingBuffer> drawingBuffer;
  uint32_t format = WGPUTextureFormat_Undefined;
  uint32_t dimension = WGPUTextureDimension_2D;
  uint64_t size = 0;
  uint32_t mapState = 0;                  // 0 unmapped, 1 pending, 2 mapped
  std::vector<MappedRange> mappedRanges;  // GPUBuffer: ranges handed out since the last map
  // Passes: the first argument error, recorded on the encoder when the pass ends (the encoder
  // refuses any recording while a pass is open).
  std::string passError;
  // Made when a map starts; its weak copies tell a late map completion whether the record lives.
  std::shared_ptr<void> alive;
  std::shared_ptr<LayerSurface> surface;
  JSValueRef currentTexture = nullptr;  // protected while set; cleared by presenting or closing
  bool configured = false;
  std::shared_ptr<SurfaceLayer> layer;
  SurfaceConfiguration surfaceConfiguration;
  uint32_t configuredWidth = 0;
  uint32_t configuredHeight = 0;
};

// The record of a script value, or null when it is not a WebGPU object.
GpuObject* gpuObjectOf(JSContextRef ctx, JSValueRef value);

}  // namespace tarvo::webgpu
