// Keeps the calling thread on one processor while it lives, for benches that time their one-thread
// side against a reference's drawing thread pinned to the same processor.
#pragma once

#include <sched.h>

namespace tarvo::bench {

// While it lives, the calling thread stays on the processor it runs on now, as the reference's
// drawing thread is told to: the one-thread figures of both sides then come from the same
// core (on a shared machine, one core's neighbours differ from another's), each waiting while
// the other draws. The pool's workers, made before, keep every processor.
class OneProcessor {
 public:
  OneProcessor() {
    pinned_ = sched_getaffinity(0, sizeof before_, &before_) == 0;
    const int cpu = sched_getcpu();
    CPU_ZERO(&only_);
    if (cpu >= 0) CPU_SET(cpu, &only_);
    pinned_ = pinned_ && cpu >= 0 && sched_setaffinity(0, sizeof only_, &only_) == 0;
  }
  ~OneProcessor() {
    if (pinned_) sched_setaffinity(0, sizeof before_, &before_);
  }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

  bool pinned() const { return pinned_; }
  const cpu_set_t& processors() const { return only_; }

 private:
  cpu_set_t before_, only_;
  bool pinned_ = false;
};

}  // namespace tarvo::bench
