#pragma once

namespace tarvo {

// Entry of a process started as "tarvo-desktop --realm-process" (channel on descriptor 3):
// runs the realm process until its main loop returns and answers the exit status.
int realmProcessMain();

}  // namespace tarvo
