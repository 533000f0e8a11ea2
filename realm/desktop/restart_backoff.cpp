/*
 * Turns the last child's lifetime into a delay: quick deaths in a row give 0, 250, 500, 1000, 2000
 * and then 4000 ms each time.
 */
#include "realm/desktop/restart_backoff.h"

#include <algorithm>

namespace tarvo::realm {

std::chrono::milliseconds RestartBackoff::next(std::chrono::steady_clock::duration lifetime) {
  if (lifetime >= kSettledLifetime || !restarted_) {
    restarted_ = true;
    delay_ = std::chrono::milliseconds(0);
  } else {
    delay_ = delay_.count() == 0 ? kFirstDelay : std::min(delay_ * 2, kLongestDelay);
  }
  return delay_;
}

}  // namespace tarvo::realm
