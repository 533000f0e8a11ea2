// Display links of the realm process: ticks from a repeating timer at the chosen rate,
// never faster than the screen refreshes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "realm/protocols/display_link.h"
#include "tarvo/dispatch/timer.h"

namespace tarvo::realm {

struct ScreenInfo {
  uint32_t number = 0;                  // the screen's number, 0 when it reports none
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
  ScreenInfo screen_;
  float minimum_ = 0, maximum_ = 0, preferred_ = 0;
  dispatch::Queue* queue_ = nullptr;
  bool paused_ = false;
  dispatch::Timer timer_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tarvo::realm
