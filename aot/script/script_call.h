#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <JavaScriptCore/JavaScript.h>

#include "aot/host/js_error.h"

namespace tarvo_aot {

// One call of an `aot` function: arguments by position (missing ones read as
// undefined) and the exception slot through which it fails.
struct ScriptCall {
  JSContextRef context;
  std::size_t count;
  const JSValueRef* arguments;
  JSValueRef* exception;

  JSValueRef argument(std::size_t index) const {
    return index < count ? arguments[index] : JSValueMakeUndefined(context);
  }
  bool failed() const { return exception != nullptr && *exception != nullptr; }

  // Sets the exception to a new error of that constructor and returns undefined.
  JSValueRef fail(const char* constructorName, std::string_view message) const {
    if (exception != nullptr) *exception = makeJsError(context, constructorName, message);
    return JSValueMakeUndefined(context);
  }
  JSValueRef undefined() const { return JSValueMakeUndefined(context); }
};

// The value as text (String(value)); false with the exception set when that throws.
bool scriptString(const ScriptCall& call, JSValueRef value, std::string& text);

// Script string of UTF-8 text.
JSValueRef makeScriptString(JSContextRef context, std::string_view text);

// The signature of every `aot` function.
using AotFunction = JSValueRef (*)(const ScriptCall& call);

}  // namespace tarvo_aot
