// The loupe that follows the pointer on a damped spring, retargeted at most once per 60 Hz
// tick toward a smoothed target; its state block is read by scripts in place.
#pragma once

namespace tarvo::render::anim {

namespace loupe {
// Doubles of the state block.
constexpr int kInitialised = 0, kLastTick = 1, kSmoothedX = 2, kSmoothedY = 3, kPositionX = 4, kPositionY = 5,
              kVelocityX = 6, kVelocityY = 7, kStartX = 8, kStartY = 9, kStartVelocityX = 10, kStartVelocityY = 11,
              kStartTime = 12, kTargetX = 13, kTargetY = 14, kMoving = 15;
constexpr int kDoubles = 16;
}  // namespace loupe

class LoupeSpring {
 public:
  void step(double x, double y, double t);
  double* state() { return state_; }

 private:
  double state_[loupe::kDoubles] = {};
};

// What the paint walk's motion shortcuts read and report.
struct MotionSettings {
  unsigned char pending = 0;
  double layerBudget = 0;
  double shadowDivisor = 0;
  double shadowDuration = 0;

  int take() {
    const int was = pending;
    pending = 0;
    return was;
  }
};

}  // namespace tarvo::render::anim
