#include "aot/host/trap_guard.h"

#include <string>

#include "aot/host/js_error.h"
#include "aot/runtime/trap_codes.h"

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

JSValueRef callExportGuarded(JSContextRef context, JsCallAdapter adapter, const FuncRef& function,
                             std::size_t argumentCount, const JSValueRef arguments[], JSValueRef* exception) {
  JSValueRef result = nullptr;
  auto body = [&] { result = adapter(context, function, argumentCount, arguments); };
  const int code = runUnderGuard(body);
  if (code == 0) return result;
  const JSValueRef raised = exceptionFromUnwind(context, code);
  if (exception != nullptr) *exception = raised;
  return JSValueMakeUndefined(context);
}

bool instantiateGuarded(JSContextRef context, const AotModuleDescriptor& descriptor, void* instance,
                        ImportModuleRecord* const* importModules, JSValueRef* exception) {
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
