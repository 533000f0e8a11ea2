#include "aot/host/trap_guard.h"

#include <optional>
#include <string>

#include "aot/host/crossing_lock.h"
#include "aot/host/engine_functions.h"
#include "aot/host/js_error.h"
#include "aot/runtime/trap_codes.h"
#include "js/EngineLock.h"

namespace tarvo_aot {

JSValueRef exceptionFromUnwind(JSContextRef context, int code) {
  if (code == kScriptExceptionUnwind) {
    const auto value = static_cast<JSValueRef>(takePendingException());
    // The value stays reachable from our caller's stack, which the collector scans.
    if (value != nullptr) JSValueUnprotect(context, value);
    return value;
  }
  return makeJsError(context, "Error", std::string("wasm trap: ") + trapDescription(code));
}

namespace {

JSValueRef callUnderGuard(JSContextRef context, JsCallAdapter adapter, const FuncRef& function,
                          std::size_t argumentCount, const JSValueRef arguments[], JSValueRef* exception,
                          JSValueRef undefinedValue, CrossingLock& crossing) {
  JSValueRef result = nullptr;
  auto body = [&] { result = adapter(context, function, argumentCount, arguments); };
  const int code = runUnderGuard(body, &crossing);
  if (code == 0) return result != nullptr ? result : undefinedValue;
  const JSValueRef raised = exceptionFromUnwind(context, code);
  if (exception != nullptr) *exception = raised;
  return undefinedValue;
}

}  // namespace

JSValueRef callExportGuarded(JSContextRef context, const CallAdapterEntry& adapter, const FuncRef& function,
                             std::size_t argumentCount, const JSValueRef arguments[], JSValueRef* exception,
                             JSValueRef undefinedValue) {
  // Outside the guard: an unwind to the guard must not skip the lock's release.
  CrossingLock crossing(adapter.convertsValues);
  return callUnderGuard(context, adapter.adapter, function, argumentCount, arguments, exception,
                        undefinedValue != nullptr ? undefinedValue : JSValueMakeUndefined(context), crossing);
}

bool instantiateGuarded(JSContextRef context, const AotModuleDescriptor& descriptor, void* instance,
                        ImportModuleRecord* const* importModules, JSValueRef* exception) {
  const tarvo::js::EngineLock lock(context);
  auto body = [&] { descriptor.hooks.instantiate(instance, importModules); };
  const int code = runUnderGuard(body);
  if (code == 0) return true;
  const JSValueRef raised = exceptionFromUnwind(context, code);
  if (exception != nullptr) *exception = raised;
  return false;
}

void throwIntoWasm(JSContextRef /*context*/, JSValueRef value) {
  setPendingException(value);
  unwindToGuard(kScriptExceptionUnwind);
}

namespace {

// The slot's function called with its realm's global object as this (what the C API calls a
// function with when given no this), through the engine's own call where the start-up check
// found it sound. A script exception comes back, unprotected, in *thrown.
[[gnu::always_inline]] inline JSValueRef callSlotFunction(const ImportSlot& slot, std::size_t argumentCount,
                                                          const JSValueRef arguments[], JSValueRef* thrown) {
  if (engineFunctionsAvailable()) {
    const JSObjectRef self = slot.globalThis != nullptr ? slot.globalThis : JSContextGetGlobalObject(slot.context);
    return callThroughEngine(slot.context, slot.scriptFunction, self, argumentCount, arguments, thrown);
  }
  JSValueRef exception = nullptr;
  const JSValueRef result = JSObjectCallAsFunction(slot.context, slot.scriptFunction, nullptr, argumentCount,
                                                   argumentCount != 0 ? arguments : nullptr, &exception);
  *thrown = exception;
  return exception == nullptr ? result : nullptr;
}

}  // namespace

JSValueRef callScriptFunction(const ImportSlot& slot, std::size_t argumentCount, const JSValueRef arguments[],
                              JSValueRef* thrown) {
  JSValueRef exception = nullptr;
  const JSValueRef result = callSlotFunction(slot, argumentCount, arguments, &exception);
  if (exception == nullptr) return result;
  JSValueProtect(slot.context, exception);
  *thrown = exception;
  return nullptr;
}

JSValueRef callJsImport(const ImportSlot& slot, std::size_t argumentCount, const JSValueRef arguments[]) {
  JSValueRef exception = nullptr;
  JSValueRef result;
  {
    // The engine's own call wants the lock held; under a crossing's lock this is a nested hold.
    [[maybe_unused]] const std::optional<tarvo::js::EngineLock> lock =
        engineFunctionsAvailable() ? std::optional<tarvo::js::EngineLock>(std::in_place, slot.context) : std::nullopt;
    result = callSlotFunction(slot, argumentCount, arguments, &exception);
    if (exception != nullptr) JSValueProtect(slot.context, exception);
  }
  if (exception != nullptr) throwIntoWasm(slot.context, exception);
  return result;
}

}  // namespace tarvo_aot
