#pragma once

#include <sys/types.h>

namespace tarvo::realm {

// Waits for the child to end and reaps it, whatever becomes of whoever started it.
// Main thread.
void reapWhenEnded(pid_t pid);

}  // namespace tarvo::realm
