#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

namespace tarvo::js {

// One call from script into native code.
struct CallInfo {
  JSContextRef ctx;
  JSObjectRef function;
  JSObjectRef thisObject;
  std::span<const JSValueRef> arguments;

  // The argument at `index`, or undefined when the script passed fewer.
  JSValueRef argument(std::size_t index) const;
};

// Returns the call's result (nullptr means undefined). Throwing js::Error (or any
// std::exception) makes the call throw in script; nothing C++ crosses into the engine.
using NativeCallable = std::function<JSValueRef(const CallInfo&)>;

// A script function backed by `callable`: typeof "function", Function.prototype methods,
// the given name; the callable is destroyed with the function object.
JSObjectRef makeFunction(JSContextRef ctx, std::string_view name, NativeCallable callable);

// Installs makeFunction(ctx, name, callable) as `object[name]`.
void defineFunction(JSContextRef ctx, JSObjectRef object, std::string_view name, NativeCallable callable);

}  // namespace tarvo::js
