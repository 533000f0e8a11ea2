// The twenty script classes, made per realm thread in kind order. They are not globals: scripts
// reach objects only through methods, starting from the realm's `gpu` object.
#include "gpu_internal.h"
#include "gpu_methods.h"

#include <array>
#include <vector>

namespace tarvo::webgpu {
namespace {

constexpr JSPropertyAttributes kFunction = kJSPropertyAttributeNone;

using Functions = std::vector<JSStaticFunction>;

struct ClassMembers {
  const char* name;
  Functions functions;
};

// Members of the classes whose methods belong to the queue, buffer, texture, encoder, pass and
// canvas files are added there; here each class gets its name and the methods defined so far.
std::array<ClassMembers, kGpuKindCount> classMembers() {
  using namespace methods;
  return {{
      {"GPU", {{"requestAdapter", methods::requestAdapter, kFunction},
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
      {"GPUQueue", {}},
      {"GPUBuffer", {}},
      {"GPUTexture", {}},
      {"GPUTextureView", {}},
      {"GPUSampler", {}},
      {"GPUBindGroup", {}},
      {"GPUBindGroupLayout", {}},
      {"GPUPipelineLayout", {}},
      {"GPUShaderModule", {}},
      {"GPURenderPipeline", {{"getBindGroupLayout", getBindGroupLayout, kFunction}}},
      {"GPUComputePipeline", {{"getBindGroupLayout", getBindGroupLayout, kFunction}}},
      {"GPUCommandEncoder", {}},
      {"GPUCommandBuffer", {}},
      {"GPURenderPassEncoder",
       {{"pushDebugGroup", doNothing, kFunction},
        {"popDebugGroup", doNothing, kFunction},
        {"insertDebugMarker", doNothing, kFunction}}},
      {"GPUComputePassEncoder", {}},
      {"GPUQuerySet", {{"destroy", doNothing, kFunction}}},
      {"GPUCanvasContext", {}},
  }};
}

void finalizeGpuObject(JSObjectRef object) {
  std::unique_ptr<GpuObject> record(static_cast<GpuObject*>(JSObjectGetPrivate(object)));
  JSObjectSetPrivate(object, nullptr);
}

JSClassRef createGpuClass(const ClassMembers& members) {
  // The engine copies the tables when the class is made; the terminating entries end them.
  std::vector<JSStaticFunction> functions = members.functions;
  functions.push_back({nullptr, nullptr, 0});
  JSStaticValue noValues[] = {{nullptr, nullptr, nullptr, 0}};
  JSClassDefinition definition = kJSClassDefinitionEmpty;
  definition.className = members.name;
  definition.staticFunctions = functions.data();
  definition.staticValues = noValues;
  definition.finalize = finalizeGpuObject;
  return JSClassCreate(&definition);
}

}  // namespace

void createGpuClasses(WebGpuThreadState& state) {
  const auto members = classMembers();
  state.releaseClasses();
  for (size_t kind = 0; kind < kGpuKindCount; ++kind) state.classes[kind] = createGpuClass(members[kind]);
}

}  // namespace tarvo::webgpu
