#pragma once
// The readers of the module's larger descriptors, shared by their imports and their tests: each
// turns a structure in module memory into Dawn's record, checking handles in reading order.

#include "canvas_kit.h"

#include <deque>
#include <vector>

namespace tarvo::webgpu::ck {

// Everything a read render pipeline descriptor points into. Deques never move what they hold.
struct PipelineStorage {
  std::deque<std::vector<WGPUConstantEntry>> constants;
  std::deque<std::vector<WGPUVertexAttribute>> attributes;
  std::vector<WGPUVertexBufferLayout> buffers;
  std::vector<WGPUColorTargetState> targets;
  std::deque<WGPUBlendState> blends;
  WGPUDepthStencilState depthStencil = WGPU_DEPTH_STENCIL_STATE_INIT;
  WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
};
// Texts in the result are views into module memory, valid while the import runs.
WGPURenderPipelineDescriptor readModuleRenderPipeline(Gpu& gpu, PipelineStorage& storage, uint32_t address);

// A read render pass descriptor with the attachments it points to.
struct RenderPassReading {
  std::vector<WGPURenderPassColorAttachment> colors;
  WGPURenderPassDepthStencilAttachment depthStencil = WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT;
  WGPUPassTimestampWrites timestamps = WGPU_PASS_TIMESTAMP_WRITES_INIT;
  WGPURenderPassDescriptor descriptor = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
};
// Reads into `reading` (which the descriptor then points into); the encoder is not looked up.
void readModuleRenderPass(Gpu& gpu, RenderPassReading& reading, uint32_t address);

// One 80-byte bind group layout entry.
WGPUBindGroupLayoutEntry readModuleLayoutEntry(Gpu& gpu, uint32_t address);

}  // namespace tarvo::webgpu::ck
