#pragma once

#include <JavaScriptCore/JavaScript.h>

namespace tarvo_aot {

// Gives a realm its module host: creates the realm's state and sets the `aot`
// object as property "aot" of target (the realm's `__native`). Runs on the realm's
// thread, after the script engine made its first context (the fault handler is
// installed in front of the engine's own, once per process).
void installAotWebAssembly(JSGlobalContextRef context, JSObjectRef target);

// Ends the realm's module host when the realm stops: `aot` functions that need
// the realm then fail with "WebAssembly realm is closed", while objects made
// earlier keep working until the scripts let go of them.
void dropAotRealm(JSGlobalContextRef context);

}  // namespace tarvo_aot
