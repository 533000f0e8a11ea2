// The twenty script classes, made per realm thread in kind order. They are not globals: scripts
// reach objects only through methods, starting from the realm's `gpu` object.
#include "gpu_internal.h"
#include "gpu_methods.h"
#include "mapped_ranges.h"

#include <array>
#include <vector>

namespace tarvo::webgpu {
namespace {

// Methods carry no property attributes, so scripts may enumerate, replace or delete them like
// ordinary properties.
constexpr JSPropertyAttributes kFunction = kJSPropertyAttributeNone;
// Attributes can be neither assigned nor deleted by scripts. The rows that use this flag pass
// nullptr as their setter, so the two belong together: a writable attribute would need both a
// setter and another flag.
constexpr JSPropertyAttributes kValue = kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete;

using Functions = std::vector<JSStaticFunction>;
using Values = std::vector<JSStaticValue>;

// One row of the class table: plain data that createGpuClass turns into an engine class. The
// values default to an empty list, so a class that has only methods leaves them out of its row.
struct ClassMembers {
  const char* name;
  Functions functions;
  Values values = {};
};

// Each class gets its name, its methods and its attributes.
std::array<ClassMembers, kGpuKindCount> classMembers() {
  using namespace methods;
  // The position of a row is its class's kind number, because createGpuClasses stores row n in
  // state.classes[n]. A new kind must therefore be added here at the same place as in GpuKind, or
  // objects get the methods of another class. Some functions serve two rows, such as
  // getBindGroupLayout, setPipeline and endPass, and must cope with a receiver of either kind.
  // requestAdapter and requestDevice are written with methods:: because the enclosing namespace
  // has functions of the same names with other signatures.
  return {{
      {"GPU",
       {{"requestAdapter", methods::requestAdapter, kFunction},
        {"getPreferredCanvasFormat", getPreferredCanvasFormat, kFunction}}},
      {"GPUAdapter", {{"requestDevice", methods::requestDevice, kFunction}}},
      {"GPUDevice",
       {{"createBuffer", createBuffer, kFunction},
        {"createTexture", createTexture, kFunction},
        {"createSampler", createSampler, kFunction},
        {"createBindGroupLayout", createBindGroupLayout, kFunction},
        {"createPipelineLayout", createPipelineLayout, kFunction},
        {"createBindGroup", createBindGroup, kFunction},
        {"createShaderModule", createShaderModule, kFunction},
        {"createRenderPipeline", createRenderPipeline, kFunction},
        {"createRenderPipelineAsync", createRenderPipelineAsync, kFunction},
        {"createComputePipeline", createComputePipeline, kFunction},
        {"createCommandEncoder", createCommandEncoder, kFunction},
        {"createQuerySet", createQuerySet, kFunction},
        {"pushErrorScope", pushErrorScope, kFunction},
        {"popErrorScope", popErrorScope, kFunction},
        {"addEventListener", addEventListener, kFunction},
        {"removeEventListener", removeEventListener, kFunction},
        {"destroy", destroyDevice, kFunction}}},
      {"GPUQueue",
       {{"submit", submit, kFunction},
        {"writeBuffer", writeBuffer, kFunction},
        {"writeTexture", writeTexture, kFunction},
        {"copyExternalImageToTexture", copyExternalImageToTexture, kFunction},
        {"onSubmittedWorkDone", onSubmittedWorkDone, kFunction}}},
      {"GPUBuffer",
       {{"mapAsync", mapAsync, kFunction},
        {"getMappedRange", getMappedRange, kFunction},
        {"unmap", unmap, kFunction},
        {"destroy", destroyBuffer, kFunction}},
       {{"size", bufferSize, nullptr, kValue},
        {"usage", bufferUsage, nullptr, kValue},
        {"mapState", bufferMapState, nullptr, kValue}}},
      {"GPUTexture",
       {{"createView", createView, kFunction}, {"destroy", destroyTexture, kFunction}},
       {{"width", textureWidth, nullptr, kValue},
        {"height", textureHeight, nullptr, kValue},
        {"depthOrArrayLayers", textureDepthOrArrayLayers, nullptr, kValue},
        {"mipLevelCount", textureMipLevelCount, nullptr, kValue},
        {"sampleCount", textureSampleCount, nullptr, kValue},
        {"usage", textureUsage, nullptr, kValue},
        {"format", textureFormat, nullptr, kValue},
        {"dimension", textureDimension, nullptr, kValue}}},
      {"GPUTextureView", {}},
      {"GPUSampler", {}},
      {"GPUBindGroup", {}},
      {"GPUBindGroupLayout", {}},
      {"GPUPipelineLayout", {}},
      {"GPUShaderModule", {}},
      {"GPURenderPipeline", {{"getBindGroupLayout", getBindGroupLayout, kFunction}}},
      {"GPUComputePipeline", {{"getBindGroupLayout", getBindGroupLayout, kFunction}}},
      {"GPUCommandEncoder",
       {{"beginRenderPass", beginRenderPass, kFunction},
        {"beginComputePass", beginComputePass, kFunction},
        {"copyBufferToBuffer", copyBufferToBuffer, kFunction},
        {"copyBufferToTexture", copyBufferToTexture, kFunction},
        {"copyTextureToBuffer", copyTextureToBuffer, kFunction},
        {"copyTextureToTexture", copyTextureToTexture, kFunction},
        {"clearBuffer", clearBuffer, kFunction},
        {"resolveQuerySet", resolveQuerySet, kFunction},
        {"finish", finish, kFunction}}},
      {"GPUCommandBuffer", {}},
      {"GPURenderPassEncoder",
       {{"setPipeline", setPipeline, kFunction},
        {"setBindGroup", setBindGroup, kFunction},
        {"setVertexBuffer", setVertexBuffer, kFunction},
        {"setIndexBuffer", setIndexBuffer, kFunction},
        {"draw", draw, kFunction},
        {"drawIndexed", drawIndexed, kFunction},
        {"drawIndirect", drawIndirect, kFunction},
        {"drawIndexedIndirect", drawIndexedIndirect, kFunction},
        {"setViewport", setViewport, kFunction},
        {"setScissorRect", setScissorRect, kFunction},
        {"setBlendConstant", setBlendConstant, kFunction},
        {"setStencilReference", setStencilReference, kFunction},
        {"end", endPass, kFunction},
        {"pushDebugGroup", doNothing, kFunction},
        {"popDebugGroup", doNothing, kFunction},
        {"insertDebugMarker", doNothing, kFunction}}},
      {"GPUComputePassEncoder",
       {{"setPipeline", setPipeline, kFunction},
        {"setBindGroup", setBindGroup, kFunction},
        {"dispatchWorkgroups", dispatchWorkgroups, kFunction},
        {"dispatchWorkgroupsIndirect", dispatchWorkgroupsIndirect, kFunction},
        {"end", endPass, kFunction}}},
      {"GPUQuerySet", {{"destroy", doNothing, kFunction}}},
      {"GPUCanvasContext",
       {{"configure", configureCanvas, kFunction},
        {"getCurrentTexture", getCurrentTexture, kFunction},
        {"unconfigure", unconfigureCanvas, kFunction}}},
  }};
}

// Runs when the engine collects an object of these classes. The unique_ptr takes over the record
// the object owned, so the handles in its slots are released on return, after the cleanup steps
// below have used the record.
void finalizeGpuObject(JSObjectRef object) {
  std::unique_ptr<GpuObject> record(static_cast<GpuObject*>(JSObjectGetPrivate(object)));
  // Cleared before the record goes away, so the object never points at freed memory.
  JSObjectSetPrivate(object, nullptr);
  // An object that never got a record has nothing to clean up.
  if (!record) return;
  // The address must leave liveRecords while the record still exists; afterwards a new record
  // could be allocated at the same address and be mistaken for this one.
  webGpuThreadState().liveRecords.erase(record.get());
  orphanMappedRanges(*record);
  // Only canvas contexts need this step. It takes the record by reference, so it too must come
  // before the record is destroyed.
  if (record->kind == GpuKind::canvasContext) forgetCanvasContext(*record);
}

// Builds one engine class from a table row. The lists are copied because the row is const and each
// list still needs its terminating entry.
JSClassRef createGpuClass(const ClassMembers& members) {
  // The engine copies the tables when the class is made; the terminating entries end them.
  std::vector<JSStaticFunction> functions = members.functions;
  // The engine reads up to the entry with a null name. For a class without methods, such as
  // GPUSampler, this entry is the whole table.
  functions.push_back({nullptr, nullptr, 0});
  std::vector<JSStaticValue> values = members.values;
  values.push_back({nullptr, nullptr, nullptr, 0});
  JSClassDefinition definition = kJSClassDefinitionEmpty;
  definition.className = members.name;
  definition.staticFunctions = functions.data();
  definition.staticValues = values.data();
  // One finalizer serves each class; it tells canvas contexts from the rest by the record's kind,
  // not by the class.
  definition.finalize = finalizeGpuObject;
  // The caller owns the returned class reference; createGpuClasses keeps it in state.classes.
  return JSClassCreate(&definition);
}

}  // namespace

// May run again on a thread that already has classes: the old ones are released first, then each
// slot is filled anew.
void createGpuClasses(WebGpuThreadState& state) {
  const auto members = classMembers();
  // Must come before the loop, which overwrites the slots; the old references would otherwise be
  // lost without a release.
  state.releaseClasses();
  // Objects of an earlier install's classes are not this install's objects.
  state.liveRecords.clear();
  // The loop index is both the kind and the table row. For example, the third row, GPUDevice,
  // becomes classes[2].
  for (size_t kind = 0; kind < kGpuKindCount; ++kind) state.classes[kind] = createGpuClass(members[kind]);
}

}  // namespace tarvo::webgpu
