#include "aot/script/engine_function_records.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "app/NoDestroy.h"
#include "aot/host/engine_functions.h"
#include "aot/host/trap_guard.h"

namespace tarvo_aot {
namespace {

// What the holder object keeps: the function's address (a key, never followed) and its record.
struct Held {
  JSObjectRef function;
  std::unique_ptr<FunctionRecord> record;
};

// Realm threads make and call functions concurrently, and collectors finalize holders on
// whichever thread sweeps. Every change moves the epoch on, which invalidates each thread's
// last look-up. A dead function's entry can outlive it until its holder is finalized; a new
// function of ours at the same address replaces it before any call. Never destroyed: realm
// threads may still be stopping while the process exits.
struct Records {
  std::mutex mutex;
  std::unordered_map<JSObjectRef, FunctionRecord*> byFunction;
  JSClassRef holderClass = nullptr;
  JSStringRef holderKey = nullptr;
};

Records& records() {
  static tarvo::app::NoDestroy<Records> map;
  return map.get();
}

// Part of the records, kept apart so that a call reads it without the records' first-use check.
constinit std::atomic<std::uint64_t> gEpoch{1};

// A thread's last look-up, valid while the epoch it was made at holds.
struct LastLookup {
  JSObjectRef function = nullptr;
  FunctionRecord* record = nullptr;
  std::uint64_t epoch = 0;
};
thread_local LastLookup tLast;

FunctionRecord* recordOfCallee(JSObjectRef callee) {
  const std::uint64_t epoch = gEpoch.load(std::memory_order_acquire);
  if (tLast.function == callee && tLast.epoch == epoch) return tLast.record;
  Records& all = records();
  FunctionRecord* record = nullptr;
  {
    std::lock_guard lock(all.mutex);
    auto found = all.byFunction.find(callee);
    if (found != all.byFunction.end()) record = found->second;
  }
  tLast = LastLookup{callee, record, epoch};
  return record;
}

void finalizeHolder(JSObjectRef holder) {
  std::unique_ptr<Held> held(static_cast<Held*>(JSObjectGetPrivate(holder)));
  if (held == nullptr) return;
  Records& all = records();
  std::lock_guard lock(all.mutex);
  auto found = all.byFunction.find(held->function);
  // A newer function at the same address keeps its own entry.
  if (found != all.byFunction.end() && found->second == held->record.get()) all.byFunction.erase(found);
  gEpoch.fetch_add(1, std::memory_order_release);
}

// The same call as the C API path's callFunctionObject, from the engine's call frame. Only
// functions made by makeEngineFunctionObject run this, and each is entered before any call.
JSValueRef callModuleFunction(JSContextRef context, JSObjectRef callee, std::size_t count, const JSValueRef arguments[],
                              JSValueRef* exception) {
  const FunctionRecord* record = recordOfCallee(callee);
  return callExportGuarded(context, *record->adapter, record->function, count, arguments, exception,
                           record->undefinedValue);
}

}  // namespace

void createEngineFunctionClass() {
  Records& all = records();
  JSClassDefinition definition = kJSClassDefinitionEmpty;
  definition.className = "FunctionRecord";
  definition.finalize = &finalizeHolder;
  all.holderClass = JSClassCreate(&definition);
  all.holderKey = JSStringCreateWithUTF8CString("__tarvoFunctionRecord");
}

JSObjectRef makeEngineFunctionObject(JSContextRef context, FunctionRecord record) {
  Records& all = records();
  const JSObjectRef function = makeEngineFunction<&callModuleFunction>(context);
  auto held = std::make_unique<Held>(Held{function, std::make_unique<FunctionRecord>(std::move(record))});
  FunctionRecord* const entered = held->record.get();
  const JSObjectRef holder = JSObjectMake(context, all.holderClass, held.release());
  JSObjectSetProperty(context, function, all.holderKey, holder,
                      kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum | kJSPropertyAttributeDontDelete,
                      nullptr);
  std::lock_guard lock(all.mutex);
  all.byFunction.insert_or_assign(function, entered);
  gEpoch.fetch_add(1, std::memory_order_release);
  return function;
}

FunctionRecord* engineFunctionRecord(JSContextRef context, JSValueRef value) {
  if (value == nullptr || !JSValueIsObject(context, value)) return nullptr;
  const Records& all = records();
  const JSValueRef holder = JSObjectGetProperty(context, const_cast<JSObjectRef>(value), all.holderKey, nullptr);
  if (holder == nullptr || !JSValueIsObjectOfClass(context, holder, all.holderClass)) return nullptr;
  const auto* held = static_cast<const Held*>(JSObjectGetPrivate(const_cast<JSObjectRef>(holder)));
  // Only the function the holder was made for counts, not an object a script copied it to.
  return held != nullptr && held->function == value ? held->record.get() : nullptr;
}

}  // namespace tarvo_aot
