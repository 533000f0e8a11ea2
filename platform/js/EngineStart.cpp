#include "js/EngineStart.h"

#include <JavaScriptCore/JavaScript.h>
#include <pthread.h>

// The engine's allocator calls this hook at the start of its scavenger thread. The allocator is
// not always built in (a system-malloc engine has neither), so the hook is looked up weakly.
extern "C" {
extern __attribute__((weak)) void (*pas_scavenger_did_start_callback)();
}

namespace tarvo::js {
namespace {

// Elsewhere the allocator names its scavenger itself; here it would keep its maker's name.
void nameScavengerThread() { pthread_setname_np(pthread_self(), kScavengerThreadName); }

}  // namespace

void startEngineOnThisThread() {
  [[maybe_unused]] static const bool started = [] {
    // Set before the engine starts, and so before any realm thread exists to race with it.
    if (&pas_scavenger_did_start_callback) pas_scavenger_did_start_callback = nameScavengerThread;
    // Making a context group is the public way to have the engine set itself up.
    JSContextGroupRelease(JSContextGroupCreate());
    return true;
  }();
}

}  // namespace tarvo::js
