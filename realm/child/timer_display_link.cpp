#include "realm/child/timer_display_link.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "realm/layers/media_time.h"

namespace tarvo::realm {

// What a queued tick checks before calling the target: a tick posted just before
// invalidate or pause must not arrive after it.
struct TimerDisplayLink::Shared {
  std::mutex mutex;
  bool live = true;
  bool paused = false;
  Target target;
};

TimerDisplayLink::TimerDisplayLink(ScreenInfo screen, Target target)
    : screen_(screen), shared_(std::make_shared<Shared>()) {
  shared_->target = std::move(target);
}

TimerDisplayLink::~TimerDisplayLink() { invalidate(); }

double TimerDisplayLink::framesPerSecond() const {
  double screenRate = screen_.maximumFramesPerSecond > 0 ? screen_.maximumFramesPerSecond : 60;
  double rate = preferred_ > 0 ? preferred_ : screenRate;
  if (maximum_ > 0) rate = std::min(rate, double(maximum_));
  if (minimum_ > 0) rate = std::max(rate, double(minimum_));
  return std::min(rate, screenRate);
}

void TimerDisplayLink::setFrameRateRange(float minimum, float maximum, float preferred) {
  minimum_ = minimum;
  maximum_ = maximum;
  preferred_ = preferred;
  schedule();
}

void TimerDisplayLink::attach(dispatch::Queue& queue) {
  queue_ = &queue;
  schedule();
}

void TimerDisplayLink::setPaused(bool paused) {
  paused_ = paused;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->paused = paused;
  }
  schedule();
}

void TimerDisplayLink::invalidate() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->live = false;
    shared_->target = nullptr;
  }
  queue_ = nullptr;
  timer_.cancel();
}

void TimerDisplayLink::schedule() {
  timer_.cancel();
  if (!queue_ || paused_) return;
  double rate = framesPerSecond();
  auto interval = std::chrono::milliseconds(std::max<long>(1, std::lround(1000.0 / rate)));
  double period = double(interval.count()) / 1000.0;
  timer_ = dispatch::Timer::repeating(interval, *queue_, [shared = shared_, period] {
    Target target;
    {
      std::lock_guard lock(shared->mutex);
      if (!shared->live || shared->paused) return;
      target = shared->target;
    }
    double now = mediaTime();
    if (target) target({now, now + period});
  });
}

}  // namespace tarvo::realm
