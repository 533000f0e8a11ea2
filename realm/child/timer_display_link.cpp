#include "realm/child/timer_display_link.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "realm/layers/media_time.h"

namespace tarvo::realm {

// What a queued tick checks before calling the target (a tick posted just before invalidate or
// pause must not arrive after it), and the grid the ticks keep to.
struct TimerDisplayLink::Shared {
  std::mutex mutex;
  bool live = true;
  bool paused = false;
  Target target;
  dispatch::Queue* queue = nullptr;
  double period = 0;
  double deadline = 0;  // of the next tick, media time in seconds
  dispatch::Timer timer;
};

double resumedTickDeadline(double deadline, double oldPeriod, double period, double now) {
  if (period != oldPeriod || !(deadline > 0)) return now + period;
  return deadline > now ? deadline : nextTickDeadline(deadline, period, now);
}

double nextTickDeadline(double deadline, double period, double now) {
  double next = deadline + period;
  if (next <= now) next += (std::floor((now - next) / period) + 1) * period;
  return next;
}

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
    shared_->queue = nullptr;
    shared_->timer.cancel();
  }
  queue_ = nullptr;
}

// Called with the mutex held.
void TimerDisplayLink::arm(const std::shared_ptr<Shared>& shared) {
  const double delay = std::max(0.0, shared->deadline - mediaTime());
  shared->timer = dispatch::Timer::once(std::chrono::milliseconds(std::lround(delay * 1000)), *shared->queue,
                                        [weak = std::weak_ptr<Shared>(shared)] { fire(weak); });
}

void TimerDisplayLink::fire(const std::weak_ptr<Shared>& weak) {
  const std::shared_ptr<Shared> shared = weak.lock();
  if (!shared) return;
  Target target;
  double now = 0, period = 0;
  {
    std::lock_guard lock(shared->mutex);
    if (!shared->live || shared->paused || !shared->queue) return;
    now = mediaTime();
    period = shared->period;
    // The next deadline comes from the grid, not from now: the tick's work does not stretch it.
    shared->deadline = nextTickDeadline(shared->deadline, period, now);
    arm(shared);
    target = shared->target;
  }
  if (target) target({now, now + period});
}

void TimerDisplayLink::schedule() {
  std::lock_guard lock(shared_->mutex);
  shared_->timer.cancel();
  shared_->queue = queue_;
  if (!queue_ || paused_) return;
  // A link paused after a frame and resumed by the next request keeps its grid: the next tick
  // comes at the grid's next deadline, not a whole period after the request.
  const double period = 1.0 / framesPerSecond();
  shared_->deadline = resumedTickDeadline(shared_->deadline, shared_->period, period, mediaTime());
  shared_->period = period;
  arm(shared_);
}

}  // namespace tarvo::realm
