/*
 * Converts the objects and arrays that script passes to WebGPU calls into the C structs Dawn
 * reads. The smaller readers return their result by value, while the render pipeline reader
 * composes several of them and fills a descriptor with pointers into caller-owned storage. Structs
 * that name GPU objects hold a raw pointer beside a handle that keeps the object referenced, so
 * handles and storage must outlive the Dawn call. Unknown enum names are logged and replaced by a
 * default, but a sequence whose length is refused leaves a refusal text, which the caller must
 * check before using the descriptor.
 */
#include "tarvo/webgpu/descriptor_readers.h"

#include "tarvo/webgpu/gpu_object.h"
#include "tarvo/webgpu/script_values.h"
#include "tarvo/webgpu/webgpu_log.h"

namespace tarvo::webgpu {
namespace {

const WebGpuEnumTables& tables() { return webGpuEnumTables(); }

bool isArray(JSContextRef ctx, JSValueRef value) { return value && JSValueIsArray(ctx, value); }

// The view borrows the string's characters, so the string must outlive it and must not move: short
// strings keep their characters inside the object itself.
WGPUStringView viewOf(const std::string& text) { return WGPUStringView{text.data(), text.size()}; }

// The pointer to member selects which handle of the record is shared, so one template serves
// buffers, textures, shader modules and pipeline layouts. The record's kind is not checked; a
// value that wraps no record gives an empty handle.
template <typename Handle, typename Member>
Handle shareSlot(JSContextRef ctx, JSValueRef value, Member GpuObject::*slot) {
  GpuObject* record = gpuObjectOf(ctx, value);
  return record ? Handle::share((record->*slot).get()) : Handle();
}

}  // namespace

// An absent value takes the fallback silently, while a name missing from the table is logged
// first. Neither case throws, so callers cannot tell a fallback from a real choice. For example,
// an unknown "compare" name in a stencil face ends up as Always.
uint32_t readEnumValue(JSContextRef ctx, const EnumTable& table, JSValueRef value, uint32_t fallback) {
  if (isAbsent(ctx, value)) return fallback;
  const std::string name = scriptString(ctx, value);
  if (auto found = table.value(name)) return *found;
  logWebGpu("webgpu: unknown enum " + name);
  return fallback;
}

// Accepts both script forms of a size. As an array, [256, 128] gives 256 x 128 x 1 and [256, 128,
// 6] gives 6 layers. As an object, {width: 256} gives 256 x 1 x 1.
Extent3D readExtent3D(JSContextRef ctx, JSValueRef value) {
  Extent3D extent;
  if (isArray(ctx, value)) {
    const uint32_t length = scriptLength(ctx, value);
    extent.width = readUint32(ctx, element(ctx, value, 0));
    // A one-element array sets only the width; height and layers keep the defaults of Extent3D.
    if (length < 2) return extent;
    extent.height = readUint32(ctx, element(ctx, value, 1));
    // The length is tested so that a two-element array gets one layer, instead of whatever reading
    // a missing third element would yield.
    extent.depthOrArrayLayers = length == 2 ? 1 : readUint32(ctx, element(ctx, value, 2));
    return extent;
  }
  extent.width = readUint32(ctx, member(ctx, value, "width"));
  extent.height = readUint32(ctx, member(ctx, value, "height"), 1);
  extent.depthOrArrayLayers = readUint32(ctx, member(ctx, value, "depthOrArrayLayers"), 1);
  return extent;
}

Origin3D readOrigin3D(JSContextRef ctx, JSValueRef value) {
  if (isAbsent(ctx, value)) return {};
  if (isArray(ctx, value)) {
    const uint32_t length = scriptLength(ctx, value);
    // Indexes past the end give 0, so [16] reads as x 16, y 0, z 0.
    auto at = [&](uint32_t index) { return index < length ? readUint32(ctx, element(ctx, value, index)) : 0u; };
    return {at(0), at(1), at(2)};
  }
  return {readUint32(ctx, member(ctx, value, "x")), readUint32(ctx, member(ctx, value, "y")),
          readUint32(ctx, member(ctx, value, "z"))};
}

Color readColor(JSContextRef ctx, JSValueRef value) {
  if (isAbsent(ctx, value)) return {};
  // Array elements are taken in the order r, g, b, a. The length is not checked, so a short array
  // gets readDouble's result for its missing elements.
  if (isArray(ctx, value)) {
    return {readDouble(ctx, element(ctx, value, 0)), readDouble(ctx, element(ctx, value, 1)),
            readDouble(ctx, element(ctx, value, 2)), readDouble(ctx, element(ctx, value, 3))};
  }
  return {readDouble(ctx, member(ctx, value, "r")), readDouble(ctx, member(ctx, value, "g")),
          readDouble(ctx, member(ctx, value, "b")), readDouble(ctx, member(ctx, value, "a"))};
}

// The result borrows the script object's memory and copies nothing. Use it while the object is
// alive and before more script can run, since script may detach the buffer. A value that is
// neither an ArrayBuffer nor a typed array gives an empty source.
BufferSource readBufferSource(JSContextRef ctx, JSValueRef value) {
  JSObjectRef object = asObject(ctx, value);
  if (!object) return {};
  const JSTypedArrayType type = JSValueGetTypedArrayType(ctx, value, nullptr);
  BufferSource source;
  if (type == kJSTypedArrayTypeArrayBuffer) {
    // A plain ArrayBuffer has no element type, so elementSize keeps the default of BufferSource.
    source.data = static_cast<const uint8_t*>(JSObjectGetArrayBufferBytesPtr(ctx, object, nullptr));
    source.byteLength = JSObjectGetArrayBufferByteLength(ctx, object, nullptr);
    return source;
  }
  if (type == kJSTypedArrayTypeNone) return {};
  // The bytes pointer is the start of the underlying buffer; the view begins at its offset.
  auto* start = static_cast<const uint8_t*>(JSObjectGetTypedArrayBytesPtr(ctx, object, nullptr));
  // A null start stays null, so the offset is never added to it.
  source.data = start ? start + JSObjectGetTypedArrayByteOffset(ctx, object, nullptr) : nullptr;
  source.byteLength = JSObjectGetTypedArrayByteLength(ctx, object, nullptr);
  const size_t count = JSObjectGetTypedArrayLength(ctx, object, nullptr);
  // Derived from the lengths, so no table of array types is needed: a Float32Array with 6 elements
  // has 24 bytes, giving 4. An empty view uses 1 to avoid dividing by zero.
  source.elementSize = count ? source.byteLength / count : 1;
  return source;
}

WGPUTexelCopyBufferLayout readTexelCopyBufferLayout(JSContextRef ctx, JSValueRef value) {
  WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
  layout.offset = readUint64(ctx, member(ctx, value, "offset"));
  // WGPU_COPY_STRIDE_UNDEFINED tells Dawn that the stride was left out, which is different from a
  // stride of 0. Dawn can then decide whether this copy needs one.
  layout.bytesPerRow = readUint32(ctx, member(ctx, value, "bytesPerRow"), WGPU_COPY_STRIDE_UNDEFINED);
  layout.rowsPerImage = readUint32(ctx, member(ctx, value, "rowsPerImage"), WGPU_COPY_STRIDE_UNDEFINED);
  return layout;
}

TexelCopyBufferInfo readTexelCopyBufferInfo(JSContextRef ctx, JSValueRef value) {
  TexelCopyBufferInfo result;
  // The layout is read from the same object as the buffer, because script writes offset,
  // bytesPerRow and rowsPerImage beside the buffer member and not in a nested object.
  result.info.layout = readTexelCopyBufferLayout(ctx, value);
  result.buffer = shareSlot<BufferHandle>(ctx, member(ctx, value, "buffer"), &GpuObject::buffer);
  // The raw pointer is borrowed from result.buffer, so the handle has to be filled first and the
  // two must stay together until the copy has been recorded.
  result.info.buffer = result.buffer.get();
  return result;
}

TexelCopyTextureInfo readTexelCopyTextureInfo(JSContextRef ctx, JSValueRef value) {
  TexelCopyTextureInfo result;
  result.texture = shareSlot<TextureHandle>(ctx, member(ctx, value, "texture"), &GpuObject::texture);
  // Null when the member wraps no GPU object; that case is not reported here. As with buffers, the
  // handle beside it keeps the texture referenced.
  result.info.texture = result.texture.get();
  result.info.mipLevel = readUint32(ctx, member(ctx, value, "mipLevel"));
  const Origin3D origin = readOrigin3D(ctx, member(ctx, value, "origin"));
  result.info.origin = {origin.x, origin.y, origin.z};
  result.info.aspect = static_cast<WGPUTextureAspect>(
      readEnumValue(ctx, tables().textureAspect, member(ctx, value, "aspect"), WGPUTextureAspect_All));
  return result;
}

// With nothing set, the face compares with Always and keeps the stored value in all three
// outcomes, so it neither rejects fragments nor changes the stencil.
WGPUStencilFaceState readStencilFaceState(JSContextRef ctx, JSValueRef value) {
  WGPUStencilFaceState face = WGPU_STENCIL_FACE_STATE_INIT;
  face.compare = static_cast<WGPUCompareFunction>(
      readEnumValue(ctx, tables().compareFunction, member(ctx, value, "compare"), WGPUCompareFunction_Always));
  auto operation = [&](const char* name) {
    return static_cast<WGPUStencilOperation>(
        readEnumValue(ctx, tables().stencilOperation, member(ctx, value, name), WGPUStencilOperation_Keep));
  };
  face.failOp = operation("failOp");
  face.depthFailOp = operation("depthFailOp");
  face.passOp = operation("passOp");
  return face;
}

// The defaults amount to no blending: source times one plus destination times zero. A source of
// 0.25 over a destination of 0.8 gives 0.25.
WGPUBlendComponent readBlendComponent(JSContextRef ctx, JSValueRef value) {
  WGPUBlendComponent component = WGPU_BLEND_COMPONENT_INIT;
  component.operation = static_cast<WGPUBlendOperation>(
      readEnumValue(ctx, tables().blendOperation, member(ctx, value, "operation"), WGPUBlendOperation_Add));
  component.srcFactor = static_cast<WGPUBlendFactor>(
      readEnumValue(ctx, tables().blendFactor, member(ctx, value, "srcFactor"), WGPUBlendFactor_One));
  component.dstFactor = static_cast<WGPUBlendFactor>(
      readEnumValue(ctx, tables().blendFactor, member(ctx, value, "dstFactor"), WGPUBlendFactor_Zero));
  return component;
}

// Shared by the vertex and fragment stages, whose structs differ, so the common fields come in as
// separate references. The raw module pointer is left to the caller, which takes it from the
// handle afterwards. Fields for absent members are not written and keep the caller's initial
// values.
void readProgrammableStage(JSContextRef ctx, JSValueRef stage, PipelineDescriptorStorage& storage,
                           ShaderModuleHandle& module, WGPUStringView& entryPoint, size_t& constantCount,
                           const WGPUConstantEntry*& constants) {
  module = shareSlot<ShaderModuleHandle>(ctx, member(ctx, stage, "module"), &GpuObject::shaderModule);

  JSValueRef entry = member(ctx, stage, "entryPoint");
  // The text lives in storage, and later calls append more strings. That container must not
  // relocate its elements, or views made earlier would dangle.
  if (!isAbsent(ctx, entry)) entryPoint = viewOf(storage.strings.emplace_back(scriptString(ctx, entry)));

  JSValueRef constantsValue = member(ctx, stage, "constants");
  JSObjectRef constantsObject = isAbsent(ctx, constantsValue) ? nullptr : asObject(ctx, constantsValue);
  if (!constantsObject) return;
  // The name array follows JavaScriptCore's copy rule and must be released once. The names taken
  // from it are borrowed, so they are turned into stored strings before the release.
  JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, constantsObject);
  const size_t count = JSPropertyNameArrayGetCount(names);
  WGPUConstantEntry blank = WGPU_CONSTANT_ENTRY_INIT;
  // Created at its final size, so the data pointer handed out at the end stays valid: the list
  // does not grow after this.
  auto& list = storage.constantLists.emplace_back(count, blank);
  for (size_t i = 0; i < count; ++i) {
    JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
    JSValueRef exception = nullptr;
    JSValueRef property = JSObjectGetProperty(ctx, constantsObject, name, &exception);
    JSValueRef nameValue = JSValueMakeString(ctx, name);
    list[i].key = viewOf(storage.strings.emplace_back(scriptString(ctx, nameValue)));
    // A getter that throws does not stop the loop. Its exception is dropped and scriptNumber
    // receives null in place of the property, so the entry keeps its key and position.
    list[i].value = scriptNumber(ctx, exception ? nullptr : property);
  }
  JSPropertyNameArrayRelease(names);
  constantCount = count;
  constants = list.data();
}

namespace {

// A refusal returns before vertex.bufferCount and vertex.buffers are set, so a partly read list is
// never attached to the vertex state.
void readVertexBuffers(JSContextRef ctx, JSValueRef buffers, PipelineDescriptorStorage& storage,
                       WGPUVertexState& vertex, std::optional<std::string>& refusal) {
  if (isAbsent(ctx, buffers)) return;
  const SequenceLength sequence = readSequenceLength(ctx, buffers, "vertex.buffers");
  if (sequence.refusal) {
    refusal = sequence.refusal;
    return;
  }
  const uint32_t count = sequence.length;
  WGPUVertexBufferLayout blank = WGPU_VERTEX_BUFFER_LAYOUT_INIT;
  // All layouts are allocated before the loop, so references and pointers into the vector stay
  // valid while it is filled.
  storage.vertexBufferLayouts.assign(count, blank);
  for (uint32_t i = 0; i < count; ++i) {
    JSValueRef buffer = element(ctx, buffers, i);
    // The blank layout stays in place so that later buffers keep their slot numbers: in [null, b],
    // b is still slot 1 and the count is 2.
    if (isAbsent(ctx, buffer)) continue;  // an unused slot
    WGPUVertexBufferLayout& layout = storage.vertexBufferLayouts[i];
    layout.arrayStride = readUint64(ctx, member(ctx, buffer, "arrayStride"));
    layout.stepMode = static_cast<WGPUVertexStepMode>(
        readEnumValue(ctx, tables().vertexStepMode, member(ctx, buffer, "stepMode"), WGPUVertexStepMode_Vertex));
    JSValueRef attributes = member(ctx, buffer, "attributes");
    // The label carries the index, so a refusal for the third buffer names
    // vertex.buffers[2].attributes.
    const SequenceLength attributeSequence =
        readSequenceLength(ctx, attributes, "vertex.buffers[" + std::to_string(i) + "].attributes");
    if (attributeSequence.refusal) {
      refusal = attributeSequence.refusal;
      return;
    }
    const uint32_t attributeCount = attributeSequence.length;
    WGPUVertexAttribute blankAttribute = WGPU_VERTEX_ATTRIBUTE_INIT;
    auto& list = storage.attributeLists.emplace_back(attributeCount, blankAttribute);
    for (uint32_t a = 0; a < attributeCount; ++a) {
      JSValueRef attribute = element(ctx, attributes, a);
      list[a].format = static_cast<WGPUVertexFormat>(
          readEnumValue(ctx, tables().vertexFormat, member(ctx, attribute, "format"), WGPUVertexFormat_Float32));
      list[a].offset = readUint64(ctx, member(ctx, attribute, "offset"));
      list[a].shaderLocation = readUint32(ctx, member(ctx, attribute, "shaderLocation"));
    }
    layout.attributeCount = attributeCount;
    // Points to the inner list's own memory, which has its final size by now. Each buffer has its
    // own list, so adding the next one does not resize this one.
    layout.attributes = list.data();
  }
  vertex.bufferCount = count;
  vertex.buffers = storage.vertexBufferLayouts.data();
}

void readPrimitive(JSContextRef ctx, JSValueRef primitive, WGPUPrimitiveState& state) {
  const auto& t = tables();
  state.topology = static_cast<WGPUPrimitiveTopology>(
      readEnumValue(ctx, t.primitiveTopology, member(ctx, primitive, "topology"), WGPUPrimitiveTopology_TriangleList));
  // Undefined means that no strip index format was given; it is not replaced by one of the real
  // formats.
  state.stripIndexFormat = static_cast<WGPUIndexFormat>(
      readEnumValue(ctx, t.indexFormat, member(ctx, primitive, "stripIndexFormat"), WGPUIndexFormat_Undefined));
  state.frontFace = static_cast<WGPUFrontFace>(
      readEnumValue(ctx, t.frontFace, member(ctx, primitive, "frontFace"), WGPUFrontFace_CCW));
  state.cullMode =
      static_cast<WGPUCullMode>(readEnumValue(ctx, t.cullMode, member(ctx, primitive, "cullMode"), WGPUCullMode_None));
  state.unclippedDepth = readBool(ctx, member(ctx, primitive, "unclippedDepth"));
}

void readDepthStencil(JSContextRef ctx, JSValueRef value, WGPUDepthStencilState& state) {
  const auto& t = tables();
  state.format = static_cast<WGPUTextureFormat>(
      readEnumValue(ctx, t.textureFormat, member(ctx, value, "format"), WGPUTextureFormat_Depth24PlusStencil8));
  JSValueRef depthWrite = member(ctx, value, "depthWriteEnabled");
  // Three states are needed so that an omitted member differs from an explicit false. Dawn can
  // then judge an omission against the chosen format.
  state.depthWriteEnabled = isAbsent(ctx, depthWrite)           ? WGPUOptionalBool_Undefined
                            : JSValueToBoolean(ctx, depthWrite) ? WGPUOptionalBool_True
                                                                : WGPUOptionalBool_False;
  // Undefined likewise records an omitted comparison, unlike the stencil faces, where an omitted
  // one becomes Always.
  state.depthCompare = static_cast<WGPUCompareFunction>(
      readEnumValue(ctx, t.compareFunction, member(ctx, value, "depthCompare"), WGPUCompareFunction_Undefined));
  state.stencilFront = readStencilFaceState(ctx, member(ctx, value, "stencilFront"));
  state.stencilBack = readStencilFaceState(ctx, member(ctx, value, "stencilBack"));
  // All 32 bits are set by default, so no stencil bit is masked out unless script asks for it.
  state.stencilReadMask = readUint32(ctx, member(ctx, value, "stencilReadMask"), 0xFFFFFFFFu);
  state.stencilWriteMask = readUint32(ctx, member(ctx, value, "stencilWriteMask"), 0xFFFFFFFFu);
  state.depthBias = readInt32(ctx, member(ctx, value, "depthBias"));
  state.depthBiasSlopeScale = readFloat(ctx, member(ctx, value, "depthBiasSlopeScale"));
  state.depthBiasClamp = readFloat(ctx, member(ctx, value, "depthBiasClamp"));
}

void readColorTargets(JSContextRef ctx, JSValueRef targets, PipelineDescriptorStorage& storage,
                      std::optional<std::string>& refusal) {
  if (isAbsent(ctx, targets)) return;
  const SequenceLength sequence = readSequenceLength(ctx, targets, "fragment.targets");
  if (sequence.refusal) {
    refusal = sequence.refusal;
    return;
  }
  const uint32_t count = sequence.length;
  WGPUColorTargetState blank = WGPU_COLOR_TARGET_STATE_INIT;
  // These values describe a hole. Undefined marks a slot with no target, while a target that is
  // present but has no format takes BGRA8Unorm in the loop.
  blank.format = WGPUTextureFormat_Undefined;
  blank.writeMask = WGPUColorWriteMask_All;
  storage.colorTargets.assign(count, blank);
  for (uint32_t i = 0; i < count; ++i) {
    JSValueRef target = element(ctx, targets, i);
    // Skipping keeps the hole's index, so in [null, t] the target t stays at color location 1.
    if (isAbsent(ctx, target)) continue;  // a hole
    WGPUColorTargetState& state = storage.colorTargets[i];
    state.format = static_cast<WGPUTextureFormat>(
        readEnumValue(ctx, tables().textureFormat, member(ctx, target, "format"), WGPUTextureFormat_BGRA8Unorm));
    state.writeMask = readUint64(ctx, member(ctx, target, "writeMask"), WGPUColorWriteMask_All);
    JSValueRef blend = member(ctx, target, "blend");
    // Leaves state.blend null, which turns blending off for this target. An empty blend object
    // would instead attach a state.
    if (isAbsent(ctx, blend)) continue;
    WGPUBlendState& blendState = storage.blendStates.emplace_back();
    blendState.color = readBlendComponent(ctx, member(ctx, blend, "color"));
    blendState.alpha = readBlendComponent(ctx, member(ctx, blend, "alpha"));
    // Dawn gets the address of an element in storage.blendStates, so that container must not move
    // its elements when another target adds a blend state.
    state.blend = &blendState;
  }
  storage.fragment.targetCount = count;
  storage.fragment.targets = storage.colorTargets.data();
}

}  // namespace

// Fills out with pointers into storage, including the addresses of its depthStencil and fragment
// members, so storage must not be moved or destroyed before Dawn has used the descriptor. Storage
// is appended to and not cleared here, so each descriptor needs a fresh one.
void readRenderPipelineDescriptor(JSContextRef ctx, JSValueRef value, PipelineDescriptorStorage& storage,
                                  RenderPipelineDescriptor& out) {
  out.descriptor = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  WGPURenderPipelineDescriptor& d = out.descriptor;

  JSValueRef layout = member(ctx, value, "layout");
  // When no object is given, the layout pointer comes from an untouched handle, null in a fresh
  // descriptor. In webgpu.h a null layout asks for one derived from the shaders.
  if (asObject(ctx, layout)) out.layout = shareSlot<PipelineLayoutHandle>(ctx, layout, &GpuObject::pipelineLayout);
  d.layout = out.layout.get();

  JSValueRef vertex = member(ctx, value, "vertex");
  readProgrammableStage(ctx, vertex, storage, out.vertexModule, d.vertex.entryPoint, d.vertex.constantCount,
                        d.vertex.constants);
  d.vertex.module = out.vertexModule.get();
  // A refusal does not end the read. The later sections still run, and one from fragment.targets
  // would replace this text.
  readVertexBuffers(ctx, member(ctx, vertex, "buffers"), storage, d.vertex, out.refusal);

  readPrimitive(ctx, member(ctx, value, "primitive"), d.primitive);

  JSValueRef depthStencil = member(ctx, value, "depthStencil");
  // Without this member d.depthStencil stays null, which means no depth or stencil state at all,
  // not a state made of defaults.
  if (!isAbsent(ctx, depthStencil)) {
    readDepthStencil(ctx, depthStencil, storage.depthStencil);
    d.depthStencil = &storage.depthStencil;
  }

  JSValueRef multisample = member(ctx, value, "multisample");
  d.multisample.count = readUint32(ctx, member(ctx, multisample, "count"), 1);
  // The default mask has all bits set, so every sample is written.
  d.multisample.mask = readUint32(ctx, member(ctx, multisample, "mask"), 0xFFFFFFFFu);
  d.multisample.alphaToCoverageEnabled = readBool(ctx, member(ctx, multisample, "alphaToCoverageEnabled"));

  JSValueRef fragment = member(ctx, value, "fragment");
  // Leaves d.fragment null, which makes a pipeline with no fragment stage, as used for depth-only
  // passes.
  if (isAbsent(ctx, fragment)) return;
  readProgrammableStage(ctx, fragment, storage, storage.fragmentModule, storage.fragment.entryPoint,
                        storage.fragment.constantCount, storage.fragment.constants);
  storage.fragment.module = storage.fragmentModule.get();
  readColorTargets(ctx, member(ctx, fragment, "targets"), storage, out.refusal);
  // Attached last, once the module, entry point, constants and targets have been read into
  // storage.
  d.fragment = &storage.fragment;
}

}  // namespace tarvo::webgpu
