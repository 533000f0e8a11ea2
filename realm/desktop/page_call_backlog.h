// The page calls a realm process asked for ("tell") that the page has not run yet. Past a bound
// the handle holds its channel's reading until the page has caught up to half of it: the child's
// writes then wait in its own queue, and its posting realms wait for room in turn, so however
// fast a realm posts the desktop keeps at most about this much of it. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvo::realm {

class PageCallBacklog {
 public:
  static constexpr size_t kHoldCalls = 512;
  static constexpr size_t kHoldBytes = size_t(16) << 20;

  // One call on its way, as counted; hand it back to `delivered`.
  struct Ticket {
    uint64_t generation = 0;
    size_t bytes = 0;
  };
  // Counts a call; true when reading is to be held from now on.
  bool add(size_t bytes, Ticket& ticket);
  // The page ran (or dropped) the call; true when reading may go on again from now on.
  bool delivered(const Ticket& ticket);
  // A new child: calls still on their way from the old one no longer count, and nothing holds.
  void reset();

  bool holding() const { return holding_; }
  size_t calls() const { return calls_; }
  size_t bytes() const { return bytes_; }

 private:
  uint64_t generation_ = 0;
  size_t calls_ = 0;
  size_t bytes_ = 0;
  bool holding_ = false;
};

}  // namespace tarvo::realm
