#pragma once
// The native side of the rendering module's WebGPU imports: one `ck::Gpu` per bound module
// instance, its handle slots, its enum translation and its way back into the module.

#include "tarvo/webgpu/completion_sink.h"
#include "tarvo/webgpu/enum_tables.h"
#include "tarvo/webgpu/gpu_object.h"
#include "tarvo/slots/slot_table.h"

#include "aot/host/descriptor.h"
#include "aot/host/native_imports.h"

#include <JavaScriptCore/JavaScript.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvo::webgpu::ck {

// A slot's kind is its object's script class index; this one means "no object".
inline constexpr GpuKind kFreeSlot = GpuKind(20);

// The module's numbering of one WebGPU enum, filled from its loader's `WebGPU` object.
struct EnumMap {
  const EnumTable* nameTable = nullptr;
  // Indexed by module value: a Dawn value, -1 never named, -2 named but unknown to the table.
  std::vector<int64_t> values;
  std::vector<std::string> names;
};

// The 25 enums in the order the instance fills them.
enum class CkEnum : uint32_t {
  AddressMode,
  BlendFactor,
  BlendOperation,
  BufferBindingType,
  CompareFunction,
  CullMode,
  ErrorFilter,
  FilterMode,
  FrontFace,
  IndexFormat,
  LoadOp,
  MipmapFilterMode,
  PrimitiveTopology,
  QueryType,
  SamplerBindingType,
  StencilOperation,
  StorageTextureAccess,
  StoreOp,
  TextureAspect,
  TextureDimension,
  TextureFormat,
  TextureSampleType,
  TextureViewDimension,
  VertexFormat,
  VertexStepMode,
};
inline constexpr size_t kCkEnumCount = 25;
// Property names of the loader's `WebGPU` object, in `CkEnum` order.
extern const std::array<const char*, kCkEnumCount> kCkEnumNames;

// A mapped range the module was handed: its copy in module memory and the Dawn bytes behind it.
struct ModuleRange {
  uint32_t copy = 0;     // module address of the copy (module heap memory)
  void* dawn = nullptr;  // Dawn's mapped bytes
  uint64_t length = 0;
  bool writable = false;  // copied back into Dawn's bytes at unmap
};

// One module handle: the object's record as script objects keep it, plus the module's own count.
struct Slot {
  Slot() { record.emplace(kFreeSlot); }
  std::optional<GpuObject> record;  // optional only so a release can rebuild it in place
  uint32_t referenceCount = 0;
  JSValueRef scriptObject = nullptr;  // protected while set
  uint32_t mapMode = 0;
  uint8_t hasRangeList = 0;
  std::vector<ModuleRange> ranges;

  GpuObject& object() { return *record; }
};

// Index into the function table and the instance word, as the module's table holds them.
using ModuleFunction = tarvo_aot::FuncRef;

struct Gpu {
  JSGlobalContextRef context = nullptr;
  // Unique per binding, so a completion never mistakes a new record at a reused address for its own.
  uint64_t serial = 0;
  CompletionSink completionSink;
  uint8_t* memoryBase = nullptr;
  wasm_rt_memory_t* memory = nullptr;
  wasm_rt_funcref_table_t* functionTable = nullptr;
  ModuleFunction memalign{};
  ModuleFunction free{};
  ModuleFunction stackAlloc{};
  ModuleFunction stackRestore{};
  ModuleFunction stackGetCurrent{};
  JSObjectRef store = nullptr;
  JSObjectRef storeAdd = nullptr;
  JSObjectRef storeGet = nullptr;
  JSObjectRef storeRemove = nullptr;
  std::array<EnumMap, kCkEnumCount> enums{};
  std::vector<std::string> featureNames;
  std::unordered_map<uint32_t, uint32_t> reverseFormats;
  std::deque<Slot> slots;  // a deque: slots never move while others are added
  // Which slots are taken, their free list and generations (a slot is rebuilt in place, so
  // the records stay beside it rather than in a table that assigns them).
  slots::SlotIndices slotIndices;
};

// ---- provider and instances ----

// The provider record, built on first use; the WebGPU install registers it once per process.
const tarvo_aot::NativeImportProvider& canvasKitWebGpuImports();
void* bindCanvasKitInstance(JSGlobalContextRef context);
void checkCanvasKitExports(void* binding, const tarvo_aot::HostExportView& view);
// Whether the instance exports the memory, table and functions the bridge calls.
bool hasBridgeExports(const tarvo_aot::HostExportView& view);
void releaseCanvasKitInstance(void* binding);

// The process-wide list of bound instances, in binding order, with its mutex.
std::mutex& instanceListMutex();
std::vector<Gpu*>& instanceList();
bool isLiveInstance(const Gpu* gpu, uint64_t serial);
// The last bound instance of that global context whose memory starts at `base`; null if none.
Gpu* instanceForMemory(JSGlobalContextRef context, const void* base);

// Raises "CanvasKit WebGPU: <text>" into the module as HostFailure. Never returns.
[[noreturn]] void throwCanvasKitError(const Gpu& gpu, std::string_view text);
[[noreturn]] void throwHostError(JSContextRef context, std::string_view message);

// ---- attaching the module's script side ----

// Defines the global `__tarvoCanvasKitLoaded` (not enumerable) in the realm's context.
void defineCanvasKitLoaded(JSGlobalContextRef context);
void attachCanvasKit(JSContextRef context, JSValueRef moduleObject);
// A script string for a C string constant, cached per thread by address.
JSStringRef internJsString(const char* text);
// A module enum value in Dawn's numbering, or `fallback` (logged when the name is unknown).
uint32_t translateEnum(const Gpu& gpu, CkEnum which, uint32_t value, uint32_t fallback);
// The feature name for a module feature value; empty when past the list.
std::string_view featureName(const Gpu& gpu, uint32_t value);
std::optional<uint32_t> moduleTextureFormat(const Gpu& gpu, uint32_t dawnFormat);

// ---- handle slots ----

struct AllocatedSlot {
  uint32_t handle;
  Slot& slot;
};
AllocatedSlot allocSlot(Gpu& gpu, GpuKind kind);
Slot& liveSlot(Gpu& gpu, uint32_t handle, GpuKind kind);
// Calls one of the handle store's functions with the store as `this` and `number`.
JSValueRef callJsValStore(Gpu& gpu, JSObjectRef function, double number);

// ---- calls into the module ----

// Runs `call` on the realm thread when the instance is still bound, under a guard; logs what
// it threw. A released instance drops the completion silently.
void deliverToModule(Gpu* gpu, uint64_t serial, const std::function<void(Gpu&)>& call);
// The table entry at `index`; raises "callback N is not in the table" when the index is past the
// table, the entry is empty or its function type is not `expectedType`.
const ModuleFunction& moduleFunction(Gpu& gpu, uint32_t index, tarvo_aot::FuncTypeId expectedType);
// Longest text placed on the module stack; longer messages are cut on a character boundary.
inline constexpr size_t kMaxStackMessage = 4096;
// Places `text` (NUL-terminated) on the module stack for the duration of `use`.
void withMessage(Gpu& gpu, std::string_view text, const std::function<void(uint32_t address)>& use);
uint32_t moduleMemalign(Gpu& gpu, uint32_t alignment, uint32_t length);
void moduleFree(Gpu& gpu, uint32_t address);

// Dawn callback records of the four asynchronous imports; each hands its results to the
// instance's sink, and the module's callback runs from there.
WGPUCreateRenderPipelineAsyncCallbackInfo renderPipelineCallback(Gpu& gpu, uint32_t index, uint32_t userData);
WGPUPopErrorScopeCallbackInfo popErrorScopeCallback(Gpu& gpu, uint32_t index, uint32_t userData);
WGPUQueueWorkDoneCallbackInfo workDoneCallback(Gpu& gpu, uint32_t index, uint32_t userData);
WGPUBufferMapCallbackInfo bufferMapCallback(Gpu& gpu, uint32_t index, uint32_t userData, uint32_t bufferHandle);

// Module callback types (after the instance word), as the bridge calls them.
tarvo_aot::FuncTypeId renderPipelineCallbackType();  // (status, handle, message, user data)
tarvo_aot::FuncTypeId errorScopeCallbackType();      // (type, message, user data)
tarvo_aot::FuncTypeId statusCallbackType();          // (status, user data)

}  // namespace tarvo::webgpu::ck
