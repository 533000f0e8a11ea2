#pragma once

#include <sys/types.h>

namespace tarvo::realm {

// Starts this executable again as "<path> --realm-process" with this process's
// environment. The child gets descriptors 0, 1 and 2 as they are, `childEnd` as its
// descriptor 3 and nothing else. Returns the pid, or -1 with the error number in `error`.
pid_t spawnRealmChild(int childEnd, int& error);

}  // namespace tarvo::realm
