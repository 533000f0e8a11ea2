#include "js/Termination.h"

#include <jsc/jsc.h>

namespace tarvo::js {
namespace {

// Unless told to poll, the engine signals a trap (the watchdog's among them) to the thread
// running script, and its signalled traps race with that thread clearing them: now and then
// the process aborts. The engine's options are frozen once its first virtual machine is made,
// so this is set as the program loads, in every program that ends scripts through the watchdog.
[[maybe_unused]] const bool kTrapsPolled = jsc_options_set_boolean("usePollingTraps", TRUE);

constexpr double kIntervalSeconds = std::chrono::duration<double>(kTerminationCheckInterval).count();

bool checkStop(JSContextRef ctx, void* flag) {
  if (static_cast<const std::atomic<bool>*>(flag)->load()) {
    // From now on every entry ends at its first look: the engine's own drain of what is left
    // in the microtask queue (when the lock is let go, when the context is released) runs each
    // microtask as an entry of its own, and would otherwise start the chain again unwatched.
    JSContextGroupSetExecutionTimeLimit(JSContextGetGroup(ctx), 0, checkStop, flag);
    return true;
  }
  // The engine does not arm the limit again by itself once the callback lets a script go on.
  JSContextGroupSetExecutionTimeLimit(JSContextGetGroup(ctx), kIntervalSeconds, checkStop, flag);
  return false;
}

}  // namespace

void endScriptsWhen(JSGlobalContextRef ctx, const std::atomic<bool>& stop) {
  JSContextGroupSetExecutionTimeLimit(JSContextGetGroup(ctx), kIntervalSeconds, checkStop,
                                      const_cast<std::atomic<bool>*>(&stop));
}

}  // namespace tarvo::js
