#include "realm_process_main.h"

#include <cstdio>

namespace tarvo {

// The realm runtime is not part of this build yet: say so and fail, so a desktop process
// that starts realm processes sees them end at once instead of waiting on a silent channel.
int realmProcessMain()
{
    std::fputs("[realm process] not available in this build\n", stderr);
    return 1;
}

} // namespace tarvo
