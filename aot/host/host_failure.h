#pragma once

#include <JavaScriptCore/JavaScript.h>

namespace tarvo_aot {

// How native code below a guard reports a script exception: thrown by value,
// carrying a value that the thrower protected and the final consumer unprotects.
struct HostFailure {
  JSContextRef context;
  JSValueRef value;
};

// Protects value and throws it as a HostFailure.
[[noreturn]] void throwHostFailure(JSContextRef context, JSValueRef value);

}  // namespace tarvo_aot
