/*
 * Moves a point along a damped spring toward a smoothed copy of the pointer position. Each step
 * after the first solves both axes in closed form from the last start state, not from the previous
 * frame. Only on a new tick can the curve then restart, from the position and velocity just
 * computed, with a new target.
 */
#include "anim/loupe_spring.h"

#include <algorithm>
#include <cmath>

namespace tarvo::render::anim {
namespace {

constexpr double kDampingRate = 21.991148575128552;  // 7 pi per second
constexpr double kDamped = 22.43545908724752;        // damped angular frequency per second
constexpr double kTick = 16.666666666666668;
constexpr double kRest = 1.1920928955078125e-7;  // 2^-23
constexpr double kRawWeight = 0.30000000000000004, kKeptWeight = 0.7;

}  // namespace

void LoupeSpring::step(double x, double y, double t) {
  using namespace loupe;
  double* s = state_;
  // The 1e-7 absorbs rounding: 16.6666666 ms divides to just under 1 and still counts as tick 1.
  const double tick = std::floor(t / kTick + 1e-7);
  if (s[kInitialised] == 0) {
    std::fill(s, s + kDoubles, 0.0);
    s[kInitialised] = 1;
    s[kLastTick] = tick;
    s[kStartTime] = t;
    s[kSmoothedX] = s[kPositionX] = s[kStartX] = s[kTargetX] = x;
    s[kSmoothedY] = s[kPositionY] = s[kStartY] = s[kTargetY] = y;
    return;
  }
  const double h = std::max((t - s[kStartTime]) / 1000, 0.0);
  const double decay = std::exp(-kDampingRate * h), c = std::cos(kDamped * h), sn = std::sin(kDamped * h);
  for (int axis = 0; axis < 2; ++axis) {
    const double d0 = s[kStartX + axis] - s[kTargetX + axis];
    const double u0 = s[kStartVelocityX + axis];
    // b is chosen so that the slope at h = 0 equals u0, which keeps the velocity continuous across
    // a restart.
    const double b = (u0 + kDampingRate * d0) / kDamped;
    s[kPositionX + axis] = s[kTargetX + axis] + decay * (d0 * c + b * sn);
    // d/dh of e^(-k h) (d0 cos + b sin)
    s[kVelocityX + axis] = decay * (-kDampingRate * (d0 * c + b * sn) + (-d0 * kDamped * sn + b * kDamped * c));
  }
  const double F = std::hypot(x - s[kSmoothedX], y - s[kSmoothedY]);
  if (tick > s[kLastTick]) {
    s[kLastTick] = tick;
    if (F >= kRest) {
      s[kStartX] = s[kPositionX];
      s[kStartY] = s[kPositionY];
      s[kStartVelocityX] = s[kVelocityX];
      s[kStartVelocityY] = s[kVelocityY];
      s[kStartTime] = t;
      // Goes 30% of the way to the pointer: from 0 toward 10 gives 3, then 5.1 on the next tick.
      s[kSmoothedX] = s[kTargetX] = kRawWeight * x + kKeptWeight * s[kSmoothedX];
      s[kSmoothedY] = s[kTargetY] = kRawWeight * y + kKeptWeight * s[kSmoothedY];
    }
  }
  const bool moving = std::hypot(s[kPositionX] - s[kTargetX], s[kPositionY] - s[kTargetY]) >= kRest ||
                      std::hypot(s[kVelocityX], s[kVelocityY]) >= kRest || F >= kRest;
  s[kMoving] = moving ? 1 : 0;
}

}  // namespace tarvo::render::anim
