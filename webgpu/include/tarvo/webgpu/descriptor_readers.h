#pragma once
// Readers that turn script dictionaries and values into Dawn records. They never throw: missing
// or malformed members take defaults and Dawn's validation reports what remains wrong.

#include "tarvo/webgpu/dawn_handle.h"
#include "tarvo/webgpu/enum_tables.h"

#include <JavaScriptCore/JavaScript.h>
#include <webgpu/webgpu.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::webgpu {

// The table value of an enum string; absent values and unknown strings (logged) give `fallback`.
uint32_t readEnumValue(JSContextRef ctx, const EnumTable& table, JSValueRef value, uint32_t fallback);

struct Extent3D {
  uint32_t width = 0;
  uint32_t height = 1;
  uint32_t depthOrArrayLayers = 1;
};
Extent3D readExtent3D(JSContextRef ctx, JSValueRef value);

struct Origin3D {
  uint32_t x = 0, y = 0, z = 0;
};
Origin3D readOrigin3D(JSContextRef ctx, JSValueRef value);

struct Color {
  double r = 0, g = 0, b = 0, a = 0;
};
Color readColor(JSContextRef ctx, JSValueRef value);

// Bytes viewed by an ArrayBuffer or typed array, without copying; empty for anything else.
struct BufferSource {
  const uint8_t* data = nullptr;
  size_t byteLength = 0;
  size_t elementSize = 1;
};
BufferSource readBufferSource(JSContextRef ctx, JSValueRef value);

WGPUTexelCopyBufferLayout readTexelCopyBufferLayout(JSContextRef ctx, JSValueRef value);

// Copy records that hold a reference on the object they name until they are dropped.
struct TexelCopyBufferInfo {
  BufferHandle buffer;
  WGPUTexelCopyBufferInfo info = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
};
TexelCopyBufferInfo readTexelCopyBufferInfo(JSContextRef ctx, JSValueRef value);

struct TexelCopyTextureInfo {
  TextureHandle texture;
  WGPUTexelCopyTextureInfo info = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
};
TexelCopyTextureInfo readTexelCopyTextureInfo(JSContextRef ctx, JSValueRef value);

WGPUStencilFaceState readStencilFaceState(JSContextRef ctx, JSValueRef value);
WGPUBlendComponent readBlendComponent(JSContextRef ctx, JSValueRef value);

// Owns what a parsed pipeline descriptor points into until the create call returns. Containers
// that grow one entry at a time never move the entries already pointed to.
struct PipelineDescriptorStorage {
  std::deque<std::string> strings;
  std::deque<std::vector<WGPUConstantEntry>> constantLists;
  std::deque<std::vector<WGPUVertexAttribute>> attributeLists;
  std::vector<WGPUVertexBufferLayout> vertexBufferLayouts;
  std::vector<WGPUColorTargetState> colorTargets;
  std::deque<WGPUBlendState> blendStates;
  WGPUDepthStencilState depthStencil = WGPU_DEPTH_STENCIL_STATE_INIT;
  WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
  ShaderModuleHandle fragmentModule;
};

// Reads module, entryPoint and constants of a programmable stage into the outputs.
void readProgrammableStage(JSContextRef ctx, JSValueRef stage, PipelineDescriptorStorage& storage,
                           ShaderModuleHandle& module, WGPUStringView& entryPoint, size_t& constantCount,
                           const WGPUConstantEntry*& constants);

struct RenderPipelineDescriptor {
  WGPURenderPipelineDescriptor descriptor = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  PipelineLayoutHandle layout;
  ShaderModuleHandle vertexModule;
  // Why the descriptor cannot be used: a sequence in it past the bound (readSequenceLength).
  std::optional<std::string> refusal;
};
// The descriptor and storage must stay where they are while Dawn reads the descriptor.
void readRenderPipelineDescriptor(JSContextRef ctx, JSValueRef value, PipelineDescriptorStorage& storage,
                                  RenderPipelineDescriptor& out);

}  // namespace tarvo::webgpu
