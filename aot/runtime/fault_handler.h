#pragma once

#include <signal.h>

namespace tarvo_aot {

// Installs the process-wide SIGSEGV/SIGBUS handler that turns faults in
// registered linear memories, or just below a guarded thread's stack, into
// out-of-bounds traps. The actions in place before it are saved and receive
// every other fault. Safe to call more than once; only the first call installs.
// Install it after the script engine has set up its own handlers (JavaScriptCore
// does so once, when the process's first context is created): a handler taken
// over later without SA_ONSTACK cannot run on an exhausted stack.
void installFaultHandler();

void aotFaultHandler(int signal, siginfo_t* info, void* machineContext);

}  // namespace tarvo_aot
