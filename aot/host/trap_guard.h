#pragma once

#include <cstddef>

#include <JavaScriptCore/JavaScript.h>

#include "aot/host/descriptor.h"
#include "aot/host/host_failure.h"
#include "aot/runtime/guard.h"

namespace tarvo_aot {

// Turns the code a guard was unwound with into the script exception it stands
// for: the pending script value itself, or an Error "wasm trap: <description>".
JSValueRef exceptionFromUnwind(JSContextRef context, int code);

// Runs body, which may call module code and may throw HostFailure, under a new
// guard. Returns the script exception it raised, or null.
template <class Body>
JSValueRef runGuarded(JSContextRef context, Body&& body) {
  JSValueRef failure = nullptr;
  auto guardedBody = [&] {
    try {
      body();
    } catch (const HostFailure& hostFailure) {
      failure = hostFailure.value;
      JSValueUnprotect(hostFailure.context, hostFailure.value);
    }
  };
  const int code = runUnderGuard(guardedBody);
  return code != 0 ? exceptionFromUnwind(context, code) : failure;
}

// Calls a module function from a script through its adapter, under a guard that
// carries the crossing's lock (crossing_lock.h): taken at the first engine call the
// crossing needs, if any. Returns the function's result, or undefined with
// *exception set. A caller may pass the undefined value it made earlier, so that a
// call whose values convert without the engine makes no engine call at all.
JSValueRef callExportGuarded(JSContextRef context, const CallAdapterEntry& adapter, const FuncRef& function,
                             std::size_t argumentCount, const JSValueRef arguments[], JSValueRef* exception,
                             JSValueRef undefinedValue = nullptr);

// Runs the module's own instantiation under a guard. False, with *exception
// set, when it trapped or an imported script function threw.
bool instantiateGuarded(JSContextRef context, const AotModuleDescriptor& descriptor, void* instance,
                        ImportModuleRecord* const* importModules, JSValueRef* exception);

// Carries a protected script value out of module code to the innermost guard.
[[noreturn]] void throwIntoWasm(JSContextRef context, JSValueRef value);

// Calls the slot's script function with its realm's global object as this (as the C
// API does given a null this); a script exception leaves through throwIntoWasm
// instead of returning.
JSValueRef callJsImport(const ImportSlot& slot, std::size_t argumentCount, const JSValueRef arguments[]);

// Calls the slot's script function as callJsImport does, with the engine's lock held
// where engine functions are in use (engine_functions.h); a script exception comes
// back protected in *thrown (for throwIntoWasm), with a null result.
JSValueRef callScriptFunction(const ImportSlot& slot, std::size_t argumentCount, const JSValueRef arguments[],
                              JSValueRef* thrown);

}  // namespace tarvo_aot
