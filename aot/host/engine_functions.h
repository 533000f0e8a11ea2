#pragma once

// Host functions made as the engine's own function objects.
//
// A function made with the public C API runs behind the engine's callback wrapper, which lets
// go of the engine lock around every call and converts the call's values into fresh handles;
// that wrapper is most of what a module call costs. The engine's library also exports the
// function object it makes its own built-ins with: a native function called with the engine's
// call frame, the lock still held. Its public headers do not declare it, so the symbols are
// looked up at start-up and the whole interface is probed once against the C API path
// (engineFunctionsAvailable); where any of it is missing or behaves otherwise, module calls
// keep the C API path. TARVO_AOT_PUBLIC_CALLS=1 in the environment forces that path.
//
// The same holds the other way: the C API's call of a script function takes the lock again,
// copies the arguments into a buffer of its own and reports any exception to the engine's
// inspector, while the engine's own call takes the values where they are. Where the probe
// passes, a module's calls into script imports go that way too (callThroughEngine).

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <JavaScriptCore/JavaScript.h>

namespace tarvo_aot {

// What a host function body sees of its call, in the C API's own terms: on a 64-bit engine a
// context handle is the engine's global object and a value handle is the encoded value, and
// the call frame's argument slots are value handles in a row.
using EngineFunctionBody = JSValueRef (*)(JSContextRef context, JSObjectRef callee, std::size_t argumentCount,
                                          const JSValueRef arguments[], JSValueRef* exception);

// The engine's native function type: encoded result (zero once an exception is thrown).
using EngineNative = std::int64_t (*)(void* globalObject, void* callFrame);

namespace engine_function {

// Call frame slots, eight bytes each: the callee, the argument count including this (its low
// half), this, then the arguments.
inline constexpr std::size_t kCalleeSlot = 3;
inline constexpr std::size_t kArgumentCountSlot = 4;
inline constexpr std::size_t kFirstArgumentSlot = 6;

// Throws value from a host function; it then returns zero.
void throwValue(void* globalObject, JSValueRef value);

template <EngineFunctionBody Body>
std::int64_t native(void* globalObject, void* callFrame) {
  const auto* slots = static_cast<const std::uint64_t*>(callFrame);
  // The count is stored as a 32-bit payload: a wider load of its slot would wait for the
  // store instead of taking the value from it.
  std::uint32_t countWithThis;
  std::memcpy(&countWithThis, &slots[kArgumentCountSlot], sizeof countWithThis);
  JSObjectRef callee;
  std::memcpy(&callee, &slots[kCalleeSlot], sizeof callee);
  JSValueRef exception = nullptr;
  const JSValueRef result = Body(static_cast<JSContextRef>(globalObject), callee, countWithThis - 1,
                                 reinterpret_cast<const JSValueRef*>(&slots[kFirstArgumentSlot]), &exception);
  if (exception != nullptr) {
    throwValue(globalObject, exception);
    return 0;
  }
  std::int64_t encoded;
  std::memcpy(&encoded, &result, sizeof encoded);
  return encoded;
}

}  // namespace engine_function

// Whether host functions are made as engine function objects in this process: probed once,
// the first time it is asked. A fallback is told once on standard error.
bool engineFunctionsAvailable();

// A new function object of context's realm over body (its length 0, its name empty; `new`
// on it throws a TypeError). Only where engineFunctionsAvailable(). The object is not
// protected: the caller keeps it reachable.
JSObjectRef makeEngineFunction(JSContextRef context, EngineNative native);

template <EngineFunctionBody Body>
JSObjectRef makeEngineFunction(JSContextRef context) {
  return makeEngineFunction(context, &engine_function::native<Body>);
}

// Calls function with thisObject and the arguments as the C API's JSObjectCallAsFunction
// would, through the engine's own call. Only where engineFunctionsAvailable(), with context's
// engine lock held. A script exception comes back in *thrown (not protected) with a null
// result. A callable the engine calls by other means than its function objects (a proxy, a
// C API callback) goes through the C API.
JSValueRef callThroughEngine(JSContextRef context, JSObjectRef function, JSObjectRef thisObject,
                             std::size_t argumentCount, const JSValueRef arguments[], JSValueRef* thrown);

}  // namespace tarvo_aot
