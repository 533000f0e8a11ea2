#pragma once

namespace tarvo::realm {

// Seconds on the monotonic clock. Both processes read the same clock, so a moment
// sent across the realm channel means the same instant on either side.
double mediaTime();

}  // namespace tarvo::realm
