// The provider's hooks: binding an instance, taking its exports, releasing it; the instance list.
#include "canvas_kit.h"

#include "tarvo/webgpu/thread_state.h"
#include "tarvo/webgpu/webgpu_log.h"

#include "aot/host/host_failure.h"
#include "aot/host/js_error.h"
#include "app/NoDestroy.h"
#include "aot/host/trap_guard.h"
#include "aot/runtime/guard.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace tarvo::webgpu::ck {
namespace {

const std::array<const EnumTable WebGpuEnumTables::*, kCkEnumCount> kEnumTables = {
    &WebGpuEnumTables::addressMode,
    &WebGpuEnumTables::blendFactor,
    &WebGpuEnumTables::blendOperation,
    &WebGpuEnumTables::bufferBindingType,
    &WebGpuEnumTables::compareFunction,
    &WebGpuEnumTables::cullMode,
    &WebGpuEnumTables::errorFilter,
    &WebGpuEnumTables::filterMode,
    &WebGpuEnumTables::frontFace,
    &WebGpuEnumTables::indexFormat,
    &WebGpuEnumTables::loadOp,
    &WebGpuEnumTables::mipmapFilterMode,
    &WebGpuEnumTables::primitiveTopology,
    &WebGpuEnumTables::queryType,
    &WebGpuEnumTables::samplerBindingType,
    &WebGpuEnumTables::stencilOperation,
    &WebGpuEnumTables::storageTextureAccess,
    &WebGpuEnumTables::storeOp,
    &WebGpuEnumTables::textureAspect,
    &WebGpuEnumTables::textureDimension,
    &WebGpuEnumTables::textureFormat,
    &WebGpuEnumTables::textureSampleType,
    &WebGpuEnumTables::textureViewDimension,
    &WebGpuEnumTables::vertexFormat,
    &WebGpuEnumTables::vertexStepMode,
};

// The module functions the bridge calls, by export host name, in the record's order.
struct ExportField {
  const char* hostName;
  ModuleFunction Gpu::*field;
};
const std::array<ExportField, 5> kModuleExports = {{
    {"_memalign", &Gpu::memalign},
    {"_free", &Gpu::free},
    {"__emscripten_stack_alloc", &Gpu::stackAlloc},
    {"__emscripten_stack_restore", &Gpu::stackRestore},
    {"_emscripten_stack_get_current", &Gpu::stackGetCurrent},
}};

// Gives the module back the copies its slots still hold, while its memory is still there. This
// may run inside the script collector, so a trap is only logged: no script value is made.
void freeRangeCopies(Gpu& gpu) {
  if (!gpu.memoryBase || !gpu.free.func) return;
  using FreeFunction = void (*)(void*, uint32_t);
  auto freeCopy = reinterpret_cast<FreeFunction>(gpu.free.func);
  for (Slot& slot : gpu.slots) {
    for (const ModuleRange& range : slot.ranges) {
      auto body = [&] { freeCopy(gpu.free.module_instance, range.copy); };
      if (tarvo_aot::runUnderGuard(body) != 0)
        logWebGpu("webgpu: CanvasKit failed to free a mapped-range copy at instance release");
    }
    slot.ranges.clear();
  }
}

}  // namespace

const std::array<const char*, kCkEnumCount> kCkEnumNames = {
    "AddressMode",
    "BlendFactor",
    "BlendOperation",
    "BufferBindingType",
    "CompareFunction",
    "CullMode",
    "ErrorFilter",
    "FilterMode",
    "FrontFace",
    "IndexFormat",
    "LoadOp",
    "MipmapFilterMode",
    "PrimitiveTopology",
    "QueryType",
    "SamplerBindingType",
    "StencilOperation",
    "StorageTextureAccess",
    "StoreOp",
    "TextureAspect",
    "TextureDimension",
    "TextureFormat",
    "TextureSampleType",
    "TextureViewDimension",
    "VertexFormat",
    "VertexStepMode",
};

std::mutex& instanceListMutex() {
  static app::NoDestroy<std::mutex> mutex;
  return mutex.get();
}

std::vector<Gpu*>& instanceList() {
  static app::NoDestroy<std::vector<Gpu*>> list;
  return list.get();
}

bool isLiveInstance(const Gpu* gpu, uint64_t serial) {
  std::lock_guard lock(instanceListMutex());
  const auto& list = instanceList();
  return std::find(list.begin(), list.end(), gpu) != list.end() && gpu->serial == serial;
}

Gpu* instanceForMemory(JSGlobalContextRef context, const void* base) {
  std::lock_guard lock(instanceListMutex());
  Gpu* found = nullptr;
  for (Gpu* gpu : instanceList())
    if (gpu->context == context && gpu->memoryBase && gpu->memoryBase == base) found = gpu;
  return found;
}

void* bindCanvasKitInstance(JSGlobalContextRef context) {
  WebGpuThreadState& state = webGpuThreadState();
  // Only the realm whose thread installed WebGPU is served natively.
  if (!context || context != state.context) return nullptr;
  if (!state.completionSink) return nullptr;
  auto gpu = std::make_unique<Gpu>();
  const WebGpuEnumTables& tables = webGpuEnumTables();
  for (size_t i = 0; i < kCkEnumCount; ++i) gpu->enums[i].nameTable = &(tables.*kEnumTables[i]);
  // Slot 0 never names an object: taken once, never given back.
  gpu->slotIndices.take();
  gpu->slots.emplace_back();
  gpu->context = context;
  gpu->completionSink = state.completionSink;
  static uint64_t nextSerial = 1;  // guarded by the list's mutex
  std::lock_guard lock(instanceListMutex());
  gpu->serial = nextSerial++;
  instanceList().push_back(gpu.get());
  return gpu.release();
}

bool hasBridgeExports(const tarvo_aot::HostExportView& view) {
  if (!view.memory || !view.table) return false;
  for (const ExportField& field : kModuleExports) {
    auto found = view.functions.find(field.hostName);
    if (found == view.functions.end() || !found->second.func) return false;
  }
  return true;
}

void checkCanvasKitExports(void* binding, const tarvo_aot::HostExportView& view) {
  Gpu& gpu = *static_cast<Gpu*>(binding);
  bool complete = view.memory && view.table;
  for (const ExportField& field : kModuleExports) {
    auto found = view.functions.find(field.hostName);
    if (found == view.functions.end() || !found->second.func) {
      complete = false;
      continue;
    }
    gpu.*field.field = found->second;
  }
  if (!complete) {
    logWebGpu("webgpu: CanvasKit lacks an export its native imports use; its WebGPU calls will fail");
    return;
  }
  gpu.memory = view.memory;
  gpu.memoryBase = view.memory->data;
  gpu.functionTable = view.table;
}

void releaseCanvasKitInstance(void* binding) {
  std::unique_ptr<Gpu> gpu(static_cast<Gpu*>(binding));
  {
    std::lock_guard lock(instanceListMutex());
    auto& list = instanceList();
    list.erase(std::remove(list.begin(), list.end(), gpu.get()), list.end());
  }
  freeRangeCopies(*gpu);
  // Script values the instance kept alive go with it. Release may run inside the collector,
  // where values must not be unprotected, so the realm thread does it from its queue.
  std::vector<JSValueRef> kept;
  for (Slot& slot : gpu->slots)
    if (slot.scriptObject) kept.push_back(std::exchange(slot.scriptObject, nullptr));
  for (JSObjectRef value : {gpu->store, gpu->storeAdd, gpu->storeGet, gpu->storeRemove})
    if (value) kept.push_back(value);
  if (!kept.empty() && gpu->completionSink) {
    gpu->completionSink([context = gpu->context, kept = std::move(kept)] {
      for (JSValueRef value : kept) JSValueUnprotect(context, value);
    });
  }
  // The slots' Dawn references, the maps and the sink go with the record.
}

void throwHostError(JSContextRef context, std::string_view message) {
  JSValueRef error = tarvo_aot::makeJsError(context, "Error", message);
  if (!error) error = JSValueMakeUndefined(context);
  tarvo_aot::throwHostFailure(context, error);
}

void throwCanvasKitError(const Gpu& gpu, std::string_view text) {
  std::string message = "CanvasKit WebGPU: ";
  message.append(text);
  throwHostError(gpu.context, message);
}

}  // namespace tarvo::webgpu::ck
