#include "aot/host/trap_guard.h"

#include <string>

#include "aot/host/crossing_lock.h"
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

JSValueRef callScriptFunction(const ImportSlot& slot, std::size_t argumentCount, const JSValueRef arguments[],
                              JSValueRef* thrown) {
  JSValueRef exception = nullptr;
  const JSValueRef result = JSObjectCallAsFunction(slot.context, slot.scriptFunction, nullptr, argumentCount,
                                                   argumentCount != 0 ? arguments : nullptr, &exception);
  if (exception == nullptr) return result;
  JSValueProtect(slot.context, exception);
  *thrown = exception;
  return nullptr;
}

JSValueRef callJsImport(const ImportSlot& slot, std::size_t argumentCount, const JSValueRef arguments[]) {
  JSValueRef exception = nullptr;
  const JSValueRef result = JSObjectCallAsFunction(slot.context, slot.scriptFunction, nullptr, argumentCount,
                                                   argumentCount != 0 ? arguments : nullptr, &exception);
  if (exception != nullptr) {
    JSValueProtect(slot.context, exception);
    throwIntoWasm(slot.context, exception);
  }
  return result;
}

}  // namespace tarvo_aot
