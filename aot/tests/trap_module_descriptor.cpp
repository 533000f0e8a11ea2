/*
 * Connects the trap module's C functions to the host by describing them in a static descriptor and
 * registering it during static initialization. The host uses the descriptor's callbacks to create
 * an instance, bind its exports and find an adapter for each signature. A call from a script goes
 * through an adapter, which turns JavaScript values into 32-bit integers and the result back into
 * a number. The module's one import goes the other way, through the bridge at the end, to a native
 * or script function in the import slot.
 */
#include "trap_module_descriptor.h"

#include <mutex>

#include "aot/host/module_registry.h"
#include "aot/host/trap_guard.h"
#include "aot_trap_module_c.h"
#include "trap_module_hash.h"

namespace tarvo_aot::testing {
namespace {

// Builds a signature from counts alone, as every value here is an i32: typeOf(2, 1) is (i32, i32)
// -> i32.
FuncTypeId typeOf(std::size_t params, std::size_t results) {
  return funcTypeFor(std::vector<wasm_rt_type_t>(params, WASM_RT_I32),
                     std::vector<wasm_rt_type_t>(results, WASM_RT_I32));
}

// An argument the script left out reads as undefined, which toI32 turns into 0; surplus arguments
// are never looked at.
JSValueRef argumentI32(JSContextRef context, std::size_t index, std::size_t count, const JSValueRef values[]) {
  return index < count ? values[index] : JSValueMakeUndefined(context);
}

u32 toI32(JSContextRef context, JSValueRef value) { return static_cast<u32>(JSValueToInt32(context, value, nullptr)); }

// The cast to signed comes first, so the bits 0xffffffff reach the script as -1 and not as
// 4294967295.
JSValueRef fromI32(JSContextRef context, u32 value) { return JSValueMakeNumber(context, static_cast<s32>(value)); }

// The stored pointer has lost its type, so the cast must restore the exact signature, with the
// instance as first parameter. Only the pairing in registerCallAdapters ensures that the right
// adapter meets the right function.
JSValueRef adaptII_I(JSContextRef context, const FuncRef& function, std::size_t count, const JSValueRef values[]) {
  const u32 a = toI32(context, argumentI32(context, 0, count, values));
  const u32 b = toI32(context, argumentI32(context, 1, count, values));
  return fromI32(context, reinterpret_cast<u32 (*)(void*, u32, u32)>(function.func)(function.module_instance, a, b));
}

JSValueRef adaptI_I(JSContextRef context, const FuncRef& function, std::size_t count, const JSValueRef values[]) {
  const u32 a = toI32(context, argumentI32(context, 0, count, values));
  return fromI32(context, reinterpret_cast<u32 (*)(void*, u32)>(function.func)(function.module_instance, a));
}

JSValueRef adapt_I(JSContextRef context, const FuncRef& function, std::size_t, const JSValueRef[]) {
  return fromI32(context, reinterpret_cast<u32 (*)(void*)>(function.func)(function.module_instance));
}

JSValueRef adapt_(JSContextRef context, const FuncRef& function, std::size_t, const JSValueRef[]) {
  reinterpret_cast<void (*)(void*)>(function.func)(function.module_instance);
  return JSValueMakeUndefined(context);
}

void instantiate(void* instance, ImportModuleRecord* const* importModules) {
  // Module-wide initialization runs once per process, however many instances are made and on
  // whichever threads.
  static std::once_flag typesRegistered;
  std::call_once(typesRegistered, [] { Z_trapmod_init_module(); });
  // Index 0 is "env", the first entry of kImportModules. The record travels under the type
  // Z_env_instance_t, and the bridge at the end casts it back.
  Z_trapmod_instantiate(static_cast<Z_trapmod_instance_t*>(instance),
                        reinterpret_cast<Z_env_instance_t*>(importModules[0]));
}

void release(void* instance) { Z_trapmod_free(static_cast<Z_trapmod_instance_t*>(instance)); }

template <class Export>
wasm_rt_function_ptr_t functionPointer(Export exported) {
  return reinterpret_cast<wasm_rt_function_ptr_t>(exported);
}

// The first argument of each call is a position in kExports, from 0 for memory to 5 for
// add_via_host. Changing that table's order without changing these numbers would bind exports to
// the wrong names.
void bindExports(void* instance, ExportSink& sink) {
  auto* self = static_cast<Z_trapmod_instance_t*>(instance);
  sink.memory(0, Z_trapmodZ_memory(self));
  sink.function(1, typeOf(2, 1), functionPointer(&Z_trapmodZ_divide), self);
  sink.function(2, typeOf(1, 1), functionPointer(&Z_trapmodZ_load_byte), self);
  sink.function(3, typeOf(1, 1), functionPointer(&Z_trapmodZ_recurse), self);
  sink.function(4, typeOf(0, 1), functionPointer(&Z_trapmodZ_memory_bytes), self);
  sink.function(5, typeOf(2, 1), functionPointer(&Z_trapmodZ_add_via_host), self);
}

// Each signature used by bindExports needs an entry here. Exports with the same signature share
// one, as load_byte and recurse do.
void registerCallAdapters(CallAdapterRegistry& registry) {
  registry.push_back({typeOf(2, 1), &adaptII_I});
  registry.push_back({typeOf(1, 1), &adaptI_I});
  registry.push_back({typeOf(0, 1), &adapt_I});
  registry.push_back({typeOf(0, 0), &adapt_});
}

// Its single entry is the type of host_add, the only function in kImports.
void listImportTypes(std::vector<FuncTypeId>& types) { types.push_back(typeOf(2, 1)); }

constexpr AotImportEntry kImports[] = {
    {"env", "host_add", static_cast<std::uint32_t>(ImportKind::Function), 0, 0, kHostAddName, "ii:i"},
};
constexpr AotExportEntry kExports[] = {
    {"memory", static_cast<std::uint32_t>(ImportKind::Memory), "wasmMemory"},
    {"divide", static_cast<std::uint32_t>(ImportKind::Function), "_divide"},
    {"load_byte", static_cast<std::uint32_t>(ImportKind::Function), "_load_byte"},
    {"recurse", static_cast<std::uint32_t>(ImportKind::Function), "_recurse"},
    {"memory_bytes", static_cast<std::uint32_t>(ImportKind::Function), "_memory_bytes"},
    {"add_via_host", static_cast<std::uint32_t>(ImportKind::Function), "_add_via_host"},
};
constexpr const char* kImportModules[] = {"env"};

const AotModuleDescriptor kDescriptor = {
    kTrapModuleHash,
    "trapmod",
    sizeof(Z_trapmod_instance_t),
    kImports,
    std::size(kImports),
    kExports,
    std::size(kExports),
    nullptr,
    0,
    kImportModules,
    std::size(kImportModules),
    {&instantiate, &release, &bindExports, &registerCallAdapters, &listImportTypes},
};

// The module's static initializer.
[[maybe_unused]] const bool kRegistered = (registerAotModule(kDescriptor), true);

}  // namespace

const AotModuleDescriptor& trapModuleDescriptor() { return kDescriptor; }

}  // namespace tarvo_aot::testing

// The import bridge of "env"."host_add": the bound native function, called with
// its instance word, else the script function.
extern "C" u32 Z_envZ_host_add(struct Z_env_instance_t* env, u32 a, u32 b) {
  using namespace tarvo_aot;
  // Undoes the cast made in instantiate and reaches the record through its self pointer.
  const ImportModuleRecord& record = *reinterpret_cast<ImportModuleRecord*>(env)->self;
  const ImportSlot& slot = record.functions[0];
  // A bound native function takes precedence and gets the raw 32-bit words, with no JavaScript
  // conversion.
  if (slot.function.func != nullptr)
    return reinterpret_cast<u32 (*)(void*, u32, u32)>(slot.function.func)(slot.function.module_instance, a, b);
  // Signed casts make the script see the same numbers as the module's int parameters, so
  // 0xffffffff arrives as -1.
  const JSValueRef arguments[] = {JSValueMakeNumber(slot.context, static_cast<s32>(a)),
                                  JSValueMakeNumber(slot.context, static_cast<s32>(b))};
  const JSValueRef result = callJsImport(slot, 2, arguments);
  // The result follows ToInt32: 4.7 becomes 4, and a function that returns nothing gives 0.
  return static_cast<u32>(JSValueToInt32(slot.context, result, nullptr));
}
