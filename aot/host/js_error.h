#pragma once

#include <string_view>

#include <JavaScriptCore/JavaScript.h>

namespace tarvo_aot {

// A new error made with the global constructor of that name ("Error",
// "TypeError", "RangeError") and the message; a plain error object when the
// global is not an object. Null when the constructor throws.
JSObjectRef makeJsError(JSContextRef context, const char* constructorName, std::string_view message);

}  // namespace tarvo_aot
