// A display link: a tick per frame of one screen, at a rate the owner chooses, delivered
// on the queue the owner attaches it to (a realm's thread).
#pragma once

#include <cstdint>
#include <functional>

namespace tarvo::dispatch {
class Queue;
}

namespace tarvo::realm {

struct DisplayLinkTick {
  double timestamp = 0;        // media time of this frame, seconds
  double targetTimestamp = 0;  // media time of the next frame, seconds
};

class DisplayLink {
 public:
  using Target = std::function<void(const DisplayLinkTick& tick)>;

  virtual ~DisplayLink() = default;
  // Screen number of the screen whose frames this link follows.
  virtual uint32_t screen() const = 0;
  virtual void setFrameRateRange(float minimum, float maximum, float preferred) = 0;
  // Starts ticking on `queue`; a link ticks nowhere until attached.
  virtual void attach(dispatch::Queue& queue) = 0;
  virtual void setPaused(bool paused) = 0;
  virtual bool paused() const = 0;
  // Stops for good; no tick is delivered afterwards.
  virtual void invalidate() = 0;
};

}  // namespace tarvo::realm
