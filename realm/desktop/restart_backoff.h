// How long to wait before starting another realm process after one ended. A child
// that keeps dying at once must not turn into a busy spawn loop: the first restart is
// immediate, each quick death after it waits twice as long, up to a few seconds; a
// child that ran for a while starts the sequence over.
#pragma once

#include <chrono>

namespace tarvo::realm {

class RestartBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirstDelay{250};
  static constexpr std::chrono::milliseconds kLongestDelay{4000};
  static constexpr std::chrono::seconds kSettledLifetime{10};

  // The delay before the next start, given how long the child that ended ran.
  std::chrono::milliseconds next(std::chrono::steady_clock::duration lifetime);

 private:
  std::chrono::milliseconds delay_{0};
  bool restarted_ = false;
};

}  // namespace tarvo::realm
