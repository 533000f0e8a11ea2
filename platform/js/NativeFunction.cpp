/*
 * Makes script functions out of C++ callables. Each function object owns a heap record holding its
 * callable; the engine's call hook finds the record through the object's private data and runs it,
 * and the finalizer frees it when the object is collected. C++ exceptions are turned into script
 * exceptions in the call hook.
 */
#include "js/NativeFunction.h"

#include "js/Error.h"
#include "js/String.h"
#include "js/Value.h"

#include <exception>
#include <memory>

namespace tarvo::js {
namespace {

struct FunctionData {
  NativeCallable callable;
};

JSValueRef callNative(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject, size_t argumentCount,
                      const JSValueRef arguments[], JSValueRef* exception) {
  auto* data = static_cast<FunctionData*>(JSObjectGetPrivate(function));
  if (!data) return JSValueMakeUndefined(ctx);
  CallInfo call{ctx, function, thisObject, {arguments, argumentCount}};
  // Error derives from std::exception, so its handler must come first; otherwise a value thrown by
  // script would be replaced by a new Error carrying only its message. Each handler falls through
  // to the final return, whose value doesn't matter once an exception is set.
  try {
    JSValueRef result = data->callable(call);
    return result ? result : JSValueMakeUndefined(ctx);
  } catch (const Error& error) {
    *exception = error.toScriptValue(ctx);
  } catch (const std::exception& error) {
    *exception = makeError(ctx, "Error", error.what());
  } catch (...) {
    *exception = makeError(ctx, "Error", "native function failed");
  }
  return JSValueMakeUndefined(ctx);
}

void finalizeNative(JSObjectRef function) {
  // Taking ownership here destroys the callable and everything it captured, so captured objects
  // live as long as the function object does.
  std::unique_ptr<FunctionData> owned(static_cast<FunctionData*>(JSObjectGetPrivate(function)));
  JSObjectSetPrivate(function, nullptr);
}

// One class serves every native function; the callable lives in each object's private data.
JSClassRef nativeFunctionClass() {
  // Created on first use and kept for the life of the process; initialization of a local static is
  // thread-safe, so threads with separate contexts can share it.
  static const JSClassRef functionClass = [] {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "Function";
    definition.callAsFunction = callNative;
    definition.finalize = finalizeNative;
    return JSClassCreate(&definition);
  }();
  return functionClass;
}

}  // namespace

JSValueRef CallInfo::argument(std::size_t index) const {
  return index < arguments.size() ? arguments[index] : JSValueMakeUndefined(ctx);
}

JSObjectRef makeFunction(JSContextRef ctx, std::string_view name, NativeCallable callable) {
  auto data = std::make_unique<FunctionData>(FunctionData{std::move(callable)});
  JSObjectRef function = JSObjectMake(ctx, nativeFunctionClass(), data.get());
  data.release();  // owned by the function object now; finalizeNative frees it
  // The name goes on while the prototype is still Object.prototype: once it is
  // Function.prototype, the inherited read-only `name` would block the write.
  setProperty(ctx, function, "name", makeString(ctx, name),
              kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum);
  // Function.prototype is what gives the object call, apply and bind.
  JSObjectRef functionConstructor = toObject(ctx, getProperty(ctx, JSContextGetGlobalObject(ctx), "Function"));
  JSObjectSetPrototype(ctx, function, getProperty(ctx, functionConstructor, "prototype"));
  return function;
}

void defineFunction(JSContextRef ctx, JSObjectRef object, std::string_view name, NativeCallable callable) {
  setProperty(ctx, object, name, makeFunction(ctx, name, std::move(callable)), kJSPropertyAttributeDontEnum);
}

}  // namespace tarvo::js
