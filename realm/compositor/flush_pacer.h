// The pace of the realms' frame flushes to one page. A realm tells its page
// "__tarvoWorkerHost.flush()" after every frame it draws; fifty realms at the display's rate
// ask for thousands of page calls a second, more than the window's main thread can make, and
// everything else the window does (its pages' loads among them) waits behind them. A flush
// asked for while an earlier one is still on its way to the page, with no other call between
// them, is held; it goes once that one has run, for every flush held meanwhile. The page
// still hears a flush after each frame, and every call in the order it was made.
#pragma once

#include <cstdint>

namespace tarvo::realm {

class FlushPacer {
 public:
  // A flush is asked for: true when it goes now; otherwise it is held.
  bool ask() {
    if (inFlight_ > 0 && lastWasFlush_) {
      held_ = true;
      return false;
    }
    return send();
  }

  // Another call is about to go: true when the held flush must go before it.
  bool beforeOtherCall() {
    const bool sendHeld = held_;
    held_ = false;
    if (sendHeld) ++inFlight_;
    lastWasFlush_ = false;
    return sendHeld;
  }

  // A flush of `generation` has run in the page (or failed): true when the held one goes now.
  bool ran(uint64_t generation) {
    if (generation != generation_) return false;
    if (inFlight_ > 0) --inFlight_;
    if (!held_) return false;
    held_ = false;
    return send();
  }

  // The page is reloaded: flushes on their way to the old page no longer hold anything back.
  void reset() {
    ++generation_;
    inFlight_ = 0;
    held_ = false;
    lastWasFlush_ = false;
  }

  uint64_t generation() const { return generation_; }

 private:
  bool send() {
    ++inFlight_;
    lastWasFlush_ = true;
    return true;
  }

  uint64_t generation_ = 0;
  int inFlight_ = 0;
  bool held_ = false;
  bool lastWasFlush_ = false;
};

}  // namespace tarvo::realm
