// Display links of the realm process: ticks at the chosen rate, never faster than the screen
// refreshes. Ticks keep to a fixed grid of deadlines one period apart (in microseconds, not
// whole milliseconds), also across a pause, so neither the time a tick's work takes nor the
// time until the next frame is asked for is added to the period.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "realm/protocols/display_link.h"
#include "tarvo/dispatch/timer.h"

namespace tarvo::realm {

// The deadline after `deadline` on its grid of `period` seconds: the next one, or, when `now`
// has passed it (a stall), the first one after `now`, so missed ticks are dropped, not bunched.
double nextTickDeadline(double deadline, double period, double now);
// The first deadline when ticking starts or resumes at `now`: the grid's next one while the
// rate is unchanged (`deadline` the next deadline when it stopped, 0 before the first start),
// else a new grid starting one period from now.
double resumedTickDeadline(double deadline, double oldPeriod, double period, double now);

struct ScreenInfo {
  uint32_t number = 0;  // the screen's number, 0 when it reports none
  double maximumFramesPerSecond = 60;
};

class TimerDisplayLink final : public DisplayLink {
 public:
  TimerDisplayLink(ScreenInfo screen, Target target);
  ~TimerDisplayLink() override;

  uint32_t screen() const override { return screen_.number; }
  void setFrameRateRange(float minimum, float maximum, float preferred) override;
  void attach(dispatch::Queue& queue) override;
  void setPaused(bool paused) override;
  bool paused() const override { return paused_; }
  void invalidate() override;

  // Frames per second the link ticks at with its current range.
  double framesPerSecond() const;

 private:
  void schedule();

  struct Shared;
  static void arm(const std::shared_ptr<Shared>& shared);
  static void fire(const std::weak_ptr<Shared>& weak);
  ScreenInfo screen_;
  float minimum_ = 0, maximum_ = 0, preferred_ = 0;
  dispatch::Queue* queue_ = nullptr;
  bool paused_ = false;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tarvo::realm
