// Render and compute pipelines from the module's descriptors. The reader builds Dawn's descriptor
// in storage that owns every array it points into until the create call returns; entry points and
// constant keys are read in place in module memory.
#include "descriptor_reading.h"
#include "module_memory.h"
#include "object_imports.h"
#include "slot_handles.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvo::webgpu::ck {
namespace {

// These sizes are strides and record lengths in the module's 32-bit layout, where an address takes
// four bytes. The sizeof of Dawn's structs on a 64-bit host differs and must not replace them. A
// stage ends with the constants address at offset 16, hence 20.
constexpr uint32_t kStageSize = 20;
constexpr uint32_t kConstantSize = 16;
// The last field read sits at 16 and ends at 20; the 64-bit stride at the front aligns the record
// to eight bytes, so consecutive layouts are 24 apart. Vertex attributes are padded to 24 for the
// same reason.
constexpr uint32_t kVertexBufferLayoutSize = 24;
constexpr uint32_t kVertexAttributeSize = 24;
constexpr uint32_t kColorTargetSize = 16;
constexpr uint32_t kBlendStateSize = 24;
constexpr uint32_t kDepthStencilSize = 68;
constexpr uint32_t kUnclippedDepthType = 7;
constexpr uint32_t kVertexBufferHole = 1;
// Attributes read across all of a pipeline's vertex buffers. Buffers may share one attribute
// array, so without a bound a few kilobytes of module memory could ask for gigabytes of copies;
// no device takes more than a few dozen (Dawn at most 30).
constexpr uint64_t kMaxVertexAttributesRead = 4096;

// A stage owns nothing. The entry point views module memory and the constants point into a list
// held by PipelineStorage, so a Stage may be copied freely but must not be used after that storage
// is gone.
struct Stage {
  WGPUShaderModule module = nullptr;
  WGPUStringView entryPoint = WGPU_STRING_VIEW_INIT;
  size_t constantCount = 0;
  const WGPUConstantEntry* constants = nullptr;
};

// Texts are views into module memory, which stays put for the whole call.
WGPUStringView view(std::string_view text) { return {text.data(), text.size()}; }

// Serves vertex, fragment and compute stages alike, because each keeps the same five words. The
// caller passes the address where those words begin, which is inside the descriptor for vertex and
// compute and at the very start of the record for fragment.
Stage readModuleStage(Gpu& gpu, PipelineStorage& storage, uint32_t address) {
  ModuleRecord read(gpu, address, kStageSize);
  Stage stage;
  stage.module = optionalObject<GpuKind::shaderModule>(gpu, read.u32(4));
  // A zero address keeps the initial view, which webgpu.h treats as no name given, so Dawn picks
  // the module's only entry point for the stage. That differs from an address of an empty text,
  // which would make a view of length zero.
  if (const uint32_t entry = read.u32(8)) stage.entryPoint = view(moduleText(gpu, entry));
  const uint32_t count = read.u32(12);
  if (count == 0) return stage;
  const uint32_t constants = read.u32(16);
  // The result is dropped; the call is made for its check of the whole array before any element is
  // read. The length has to be 64-bit: 0x10000000 constants of 16 bytes are 4294967296 bytes,
  // which would wrap to 0 in 32 bits.
  moduleBytes(gpu, constants, uint64_t{count} * kConstantSize);
  // Every stage with constants gets a list of its own. A later stage may cause this list to be
  // moved, but a moved vector keeps its block of elements, so the pointer returned in the Stage
  // still holds.
  std::vector<WGPUConstantEntry>& list = storage.constants.emplace_back();
  // Each key's place in the list, so that a stage of many constants is read in linear time.
  std::unordered_map<std::string_view, size_t> places;
  for (uint32_t i = 0; i < count; ++i) {
    ModuleRecord constant(gpu, constants + i * kConstantSize, kConstantSize);
    const std::string_view key = moduleText(gpu, constant.u32(4));
    const double value = constant.f64(8);
    // A repeated key sets the value of its first entry, which keeps its place.
    const auto [place, added] = places.try_emplace(key, list.size());
    // Places are indices, not pointers, since push_back may move the entries. Keys a=1, b=2, a=3
    // go through as follows: a takes place 0, b takes place 1, then the second a finds place 0 and
    // overwrites it, leaving a=3, b=2.
    if (!added) {
      list[place->second].value = value;
    } else {
      WGPUConstantEntry entry = WGPU_CONSTANT_ENTRY_INIT;
      entry.key = view(key);
      entry.value = value;
      list.push_back(entry);
    }
  }
  // Count and pointer are taken after the loop, once the list has stopped growing. The count can
  // be lower than the module's, because repeated keys share an entry.
  stage.constantCount = list.size();
  stage.constants = list.data();
  return stage;
}

// Takes four consecutive words from the offset, 16 bytes in all, so the record passed in must
// reach at least that far. The front face is read at 16 and the back face at 32.
WGPUStencilFaceState readModuleStencilFace(Gpu& gpu, const ModuleRecord& read, uint32_t offset) {
  WGPUStencilFaceState face = WGPU_STENCIL_FACE_STATE_INIT;
  face.compare = moduleEnum(gpu, CkEnum::CompareFunction, read.u32(offset), WGPUCompareFunction_Always);
  face.failOp = moduleEnum(gpu, CkEnum::StencilOperation, read.u32(offset + 4), WGPUStencilOperation_Keep);
  face.depthFailOp = moduleEnum(gpu, CkEnum::StencilOperation, read.u32(offset + 8), WGPUStencilOperation_Keep);
  face.passOp = moduleEnum(gpu, CkEnum::StencilOperation, read.u32(offset + 12), WGPUStencilOperation_Keep);
  return face;
}

// Takes three words, 12 bytes: the colour component of a blend state starts at 0 and the alpha
// component at 12, filling its 24 bytes.
WGPUBlendComponent readModuleBlendComponent(Gpu& gpu, const ModuleRecord& read, uint32_t offset) {
  WGPUBlendComponent component = WGPU_BLEND_COMPONENT_INIT;
  component.operation = moduleEnum(gpu, CkEnum::BlendOperation, read.u32(offset), WGPUBlendOperation_Add);
  component.srcFactor = moduleEnum(gpu, CkEnum::BlendFactor, read.u32(offset + 4), WGPUBlendFactor_One);
  component.dstFactor = moduleEnum(gpu, CkEnum::BlendFactor, read.u32(offset + 8), WGPUBlendFactor_Zero);
  return component;
}

void readVertexBuffers(Gpu& gpu, PipelineStorage& storage, uint32_t count, uint32_t address) {
  moduleBytes(gpu, address, uint64_t{count} * kVertexBufferLayoutSize);
  // All layouts are created up front, so the reference taken in the loop and the data pointer the
  // descriptor later receives are not disturbed by growth.
  storage.buffers.assign(count, WGPU_VERTEX_BUFFER_LAYOUT_INIT);
  uint64_t attributesRead = 0;
  for (uint32_t i = 0; i < count; ++i) {
    ModuleRecord read(gpu, address + i * kVertexBufferLayoutSize, kVertexBufferLayoutSize);
    WGPUVertexBufferLayout& layout = storage.buffers[i];
    const uint32_t stepMode = read.u32(8);
    // The hole marker is tested on the raw number before any mapping. The slot stays in the list
    // so that later buffers keep their numbers: with a hole at 1 of 3 buffers, the last is still
    // slot 2.
    if (stepMode == kVertexBufferHole) {
      layout.stepMode = WGPUVertexStepMode_Undefined;  // a slot without a buffer
      continue;
    }
    layout.arrayStride = read.u64(0);
    layout.stepMode = moduleEnum(gpu, CkEnum::VertexStepMode, stepMode, WGPUVertexStepMode_Vertex);
    const uint32_t attributeCount = read.u32(12);
    const uint32_t attributes = read.u32(16);
    // The running total never passes the limit, so the subtraction can't go below zero. After 4000
    // attributes a buffer with 96 more is accepted and one with 97 is refused, before its range is
    // checked or anything is copied.
    if (attributeCount > kMaxVertexAttributesRead - attributesRead)
      throwCanvasKitError(gpu, "the render pipeline's vertex buffers name more than " +
                                   std::to_string(kMaxVertexAttributesRead) + " attributes");
    attributesRead += attributeCount;
    moduleBytes(gpu, attributes, uint64_t{attributeCount} * kVertexAttributeSize);
    // Each buffer copies its attributes into a separate list, even when two name the same module
    // address. The layout takes its pointer only after the list is filled.
    std::vector<WGPUVertexAttribute>& list = storage.attributes.emplace_back();
    for (uint32_t a = 0; a < attributeCount; ++a) {
      ModuleRecord attribute(gpu, attributes + a * kVertexAttributeSize, kVertexAttributeSize);
      WGPUVertexAttribute dawn = WGPU_VERTEX_ATTRIBUTE_INIT;
      dawn.format = moduleEnum(gpu, CkEnum::VertexFormat, attribute.u32(0), WGPUVertexFormat_Float32);
      dawn.offset = attribute.u64(8);
      dawn.shaderLocation = attribute.u32(16);
      list.push_back(dawn);
    }
    layout.attributeCount = list.size();
    layout.attributes = list.data();
  }
}

void readFragment(Gpu& gpu, PipelineStorage& storage, uint32_t address) {
  // The 28 bytes are the stage's 20 followed by the target count at 20 and the target address at
  // 24. The stage words are then read again by readModuleStage from the same address.
  ModuleRecord read(gpu, address, 28);
  const Stage stage = readModuleStage(gpu, storage, address);
  WGPUFragmentState& fragment = storage.fragment;
  fragment.module = stage.module;
  fragment.entryPoint = stage.entryPoint;
  fragment.constantCount = stage.constantCount;
  fragment.constants = stage.constants;
  const uint32_t count = read.u32(20);
  const uint32_t targets = read.u32(24);
  moduleBytes(gpu, targets, uint64_t{count} * kColorTargetSize);
  storage.targets.assign(count, WGPU_COLOR_TARGET_STATE_INIT);
  for (uint32_t i = 0; i < count; ++i) {
    ModuleRecord target(gpu, targets + i * kColorTargetSize, kColorTargetSize);
    WGPUColorTargetState& dawn = storage.targets[i];
    const uint32_t format = target.u32(4);
    // An empty target keeps its position, so the fragment output at location 2 still meets target
    // 2 when target 1 is empty. Blend and write mask are not read for it.
    if (format == 0) {
      dawn.format = WGPUTextureFormat_Undefined;  // an empty target
      continue;
    }
    dawn.format = moduleEnum(gpu, CkEnum::TextureFormat, format, WGPUTextureFormat_BGRA8Unorm);
    if (const uint32_t blend = target.u32(8)) {
      ModuleRecord state(gpu, blend, kBlendStateSize);
      // Targets handled earlier hold pointers to their blend states, so the container behind
      // storage.blends must leave existing elements in place when another is added. Keep that in
      // mind before changing its type.
      storage.blends.push_back({readModuleBlendComponent(gpu, state, 0), readModuleBlendComponent(gpu, state, 12)});
      dawn.blend = &storage.blends.back();
    }
    // The mask is a set of bits rather than an enum, so it is copied without mapping.
    dawn.writeMask = target.u32(12);
  }
  fragment.targetCount = storage.targets.size();
  fragment.targets = storage.targets.data();
}

}  // namespace

// The returned descriptor points into storage, which must outlive the create call and serve one
// pipeline only, as buffers, targets and fragment state are overwritten by a second read. Within
// the 84 bytes, the vertex stage takes 12 to 31, its buffers 32 to 39, the primitive state 40 to
// 59, the depth-stencil address 60, the multisample state 64 to 79 and the fragment address 80.
WGPURenderPipelineDescriptor readModuleRenderPipeline(Gpu& gpu, PipelineStorage& storage, uint32_t address) {
  ModuleRecord read(gpu, address, 84);
  WGPURenderPipelineDescriptor dawn = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  dawn.layout = optionalObject<GpuKind::pipelineLayout>(gpu, read.u32(8));
  const Stage vertex = readModuleStage(gpu, storage, address + 12);
  dawn.vertex.module = vertex.module;
  dawn.vertex.entryPoint = vertex.entryPoint;
  dawn.vertex.constantCount = vertex.constantCount;
  dawn.vertex.constants = vertex.constants;
  readVertexBuffers(gpu, storage, read.u32(32), read.u32(36));
  dawn.vertex.bufferCount = storage.buffers.size();
  dawn.vertex.buffers = storage.buffers.data();

  dawn.primitive.topology =
      moduleEnum(gpu, CkEnum::PrimitiveTopology, read.u32(44), WGPUPrimitiveTopology_TriangleList);
  dawn.primitive.stripIndexFormat = moduleEnum(gpu, CkEnum::IndexFormat, read.u32(48), WGPUIndexFormat_Undefined);
  dawn.primitive.frontFace = moduleEnum(gpu, CkEnum::FrontFace, read.u32(52), WGPUFrontFace_CCW);
  dawn.primitive.cullMode = moduleEnum(gpu, CkEnum::CullMode, read.u32(56), WGPUCullMode_None);
  dawn.primitive.unclippedDepth = false;
  // Unclipped depth comes from a record chained to the primitive state, not from the state itself.
  // The first chained record is examined, and the flag is set only if its type matches and its
  // value is nonzero.
  if (const uint32_t chain = read.u32(40)) {
    ModuleRecord unclipped(gpu, chain, 12);
    dawn.primitive.unclippedDepth = unclipped.u32(4) == kUnclippedDepthType && unclipped.u32(8) != 0;
  }

  // Depth-stencil state is optional: a zero address leaves dawn.depthStencil null, and
  // storage.depthStencil is then simply not referred to.
  if (const uint32_t depthStencil = read.u32(60)) {
    ModuleRecord state(gpu, depthStencil, kDepthStencilSize);
    WGPUDepthStencilState& dawnState = storage.depthStencil;
    dawnState.format = moduleEnum(gpu, CkEnum::TextureFormat, state.u32(4), WGPUTextureFormat_Depth24PlusStencil8);
    // The module's word has two states here: zero becomes False and everything else True, so Dawn
    // always receives an explicit answer.
    dawnState.depthWriteEnabled = state.u32(8) != 0 ? WGPUOptionalBool_True : WGPUOptionalBool_False;
    dawnState.depthCompare = moduleEnum(gpu, CkEnum::CompareFunction, state.u32(12), WGPUCompareFunction_Undefined);
    dawnState.stencilFront = readModuleStencilFace(gpu, state, 16);
    dawnState.stencilBack = readModuleStencilFace(gpu, state, 32);
    dawnState.stencilReadMask = state.u32(48);
    dawnState.stencilWriteMask = state.u32(52);
    dawnState.depthBias = state.i32(56);
    dawnState.depthBiasSlopeScale = state.f32(60);
    dawnState.depthBiasClamp = state.f32(64);
    dawn.depthStencil = &dawnState;
  }

  dawn.multisample.count = read.u32(68);
  dawn.multisample.mask = read.u32(72);
  dawn.multisample.alphaToCoverageEnabled = read.u32(76) != 0;

  // Without a fragment record the descriptor keeps a null fragment, which is how a pipeline that
  // writes depth alone is described.
  if (const uint32_t fragment = read.u32(80)) {
    readFragment(gpu, storage, fragment);
    dawn.fragment = &storage.fragment;
  }
  return dawn;
}

uint32_t deviceCreateRenderPipeline(Gpu& gpu, uint32_t device, uint32_t descriptor) {
  // Storage is declared in the caller's frame, ahead of the descriptor that points into it, so it
  // is still alive when Dawn reads the descriptor.
  PipelineStorage storage;
  const WGPURenderPipelineDescriptor dawn = readModuleRenderPipeline(gpu, storage, descriptor);
  WGPUDevice raw = liveObject<GpuKind::device>(gpu, device);
  return storeCreated<GpuKind::renderPipeline>(gpu, wgpuDeviceCreateRenderPipeline(raw, &dawn)).handle;
}

void deviceCreateRenderPipelineAsync(Gpu& gpu, uint32_t device, uint32_t descriptor, uint32_t callback,
                                     uint32_t userData) {
  PipelineStorage storage;
  // The descriptor is read in full before the asynchronous call, and storage goes away when this
  // function returns. The pipeline may finish later, so nothing that runs in the callback may
  // refer to this storage.
  const WGPURenderPipelineDescriptor dawn = readModuleRenderPipeline(gpu, storage, descriptor);
  WGPUDevice raw = liveObject<GpuKind::device>(gpu, device);
  // The callback record is made last: nothing above may fail after it exists.
  wgpuDeviceCreateRenderPipelineAsync(raw, &dawn, renderPipelineCallback(gpu, callback, userData));
}

uint32_t deviceCreateComputePipeline(Gpu& gpu, uint32_t device, uint32_t descriptor) {
  // Only the leading 12 bytes are covered by this record; the stage that starts at 12 is covered
  // by the record readModuleStage makes, giving 32 bytes in total.
  ModuleRecord read(gpu, descriptor, 12);
  WGPUComputePipelineDescriptor dawn = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
  dawn.layout = optionalObject<GpuKind::pipelineLayout>(gpu, read.u32(8));
  PipelineStorage storage;
  const Stage stage = readModuleStage(gpu, storage, descriptor + 12);
  dawn.compute.module = stage.module;
  dawn.compute.entryPoint = stage.entryPoint;
  dawn.compute.constantCount = stage.constantCount;
  dawn.compute.constants = stage.constants;
  WGPUDevice raw = liveObject<GpuKind::device>(gpu, device);
  return storeCreated<GpuKind::computePipeline>(gpu, wgpuDeviceCreateComputePipeline(raw, &dawn)).handle;
}

// Dawn's getter hands back a reference the caller owns. It is stored under a handle, and the
// module gives it up through the bind group layout release import.
uint32_t renderPipelineGetBindGroupLayout(Gpu& gpu, uint32_t pipeline, uint32_t groupIndex) {
  WGPURenderPipeline raw = liveObject<GpuKind::renderPipeline>(gpu, pipeline);
  return storeCreated<GpuKind::bindGroupLayout>(gpu, wgpuRenderPipelineGetBindGroupLayout(raw, groupIndex)).handle;
}

}  // namespace tarvo::webgpu::ck
