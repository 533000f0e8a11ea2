#pragma once
// Interrupting running script from another thread. The engine's only hook for this is its
// execution time limit: a watchdog that, once a script has used up the limit's CPU time, asks
// a callback whether to end it. The callback here reads a flag any thread may set, and arms
// the limit again when the script may go on, so ending a realm also ends a script that never
// returns (a busy loop, a loop of posts). The limit counts per outermost entry, so endless
// microtask chains are only seen when the thread runs its turns through ScriptTurns.

#include <JavaScriptCore/JavaScript.h>

#include <atomic>
#include <chrono>

// Exported by the engine's library; its public headers do not declare them.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit, JSShouldTerminateCallback callback,
                                         void* context);
void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef group);
}

namespace tarvo::js {

// How much CPU time a script runs between two looks at the flag: short enough that a stop
// feels immediate, long enough that the watchdog costs nothing measurable.
inline constexpr std::chrono::milliseconds kTerminationCheckInterval{20};

// Makes every script of `ctx`'s group end (with an uncatchable termination) once `stop` is
// true. `stop` must outlive the context's scripts. Call on the thread that runs them.
void endScriptsWhen(JSGlobalContextRef ctx, const std::atomic<bool>& stop);

}  // namespace tarvo::js
