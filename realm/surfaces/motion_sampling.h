// Where a motion stands at a moment: the animated translation, scale, rotation and
// opacity of the container it runs on, sampled the way the layer host draws it.
#pragma once

#include "realm/surfaces/surface_sublayer.h"

namespace tarvo::realm {

struct MotionSample {
  double tx = 0, ty = 0, scale = 1, rotation = 0, opacity = 1;
  bool operator==(const MotionSample&) const = default;
};

// The motion's state at media time `now` (seconds): local time from its begin time,
// speed and offset; repeats until its repeat count, then keeps the last state (and the
// first before it starts); linear between key times.
MotionSample sampleMotion(const MotionAnimation& motion, double now);

// The 2 × 2 part of scale then rotation: [m11, m12, m21, m22].
struct LinearPart {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1;
};
LinearPart linearPart(double scale, double rotation);

}  // namespace tarvo::realm
