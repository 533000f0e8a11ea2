// Where a motion stands at given moments.
#include <gtest/gtest.h>

#include <cmath>

#include "realm/surfaces/motion_sampling.h"

using namespace tarvo::realm;

namespace {

// One second per iteration from media time 100: scale 1 → 3 → 1, x 0 → 10 → 0,
// opacity 1 → 0 → 1, with a rotation of π at the middle key.
MotionAnimation bounce(double repeat) {
  MotionAnimation m;
  // The values of a key are offset, scale, x, y, rotation and opacity, in that order.
  m.frames = {{0, 1, 0, 0, 0, 1}, {0.5, 3, 10, -4, M_PI, 0}, {1, 1, 0, 0, 0, 1}};
  m.duration = 1;
  m.beginTime = 100;
  m.repeatCount = repeat;
  m.rotates = true;
  return m;
}

}  // namespace

TEST(MotionSampling, KeyframesAreSampledLinearlyAcrossIterationsAndFills) {
  struct Case {
    const char* name;
    MotionAnimation motion;
    double now;
    MotionSample expected;
  };
  // With speed 0 the clock plays no part: the motion stands at `timeOffset`, a quarter of the
  // iteration. The start time of 5000 and the late sampling moment are there to show that neither
  // matters.
  MotionAnimation held = bounce(INFINITY);
  held.speed = 0;
  held.timeOffset = 0.25;
  held.beginTime = 5000;
  MotionAnimation flat = bounce(INFINITY);
  flat.rotates = false;
  flat.frames[1].rotation = 0;
  // A quarter of a second in is halfway between the keys at 0 and 0.5, so the scale is 1 + (3 - 1)
  // / 2 = 2, x is 5 and opacity 0.5. A repeat count of 1.5 ends half an iteration in, so the
  // motion then rests on the middle key instead of the last one.
  const Case cases[] = {
      {"before the start: first key", bounce(1), 99, {0, 0, 1, 0, 1}},
      {"first key", bounce(1), 100, {0, 0, 1, 0, 1}},
      {"a quarter in", bounce(1), 100.25, {5, -2, 2, M_PI / 2, 0.5}},
      {"middle key", bounce(1), 100.5, {10, -4, 3, M_PI, 0}},
      {"second iteration", bounce(INFINITY), 101.25, {5, -2, 2, M_PI / 2, 0.5}},
      {"after the last iteration: last key", bounce(2), 110, {0, 0, 1, 0, 1}},
      {"half an iteration then held", bounce(1.5), 110, {10, -4, 3, M_PI, 0}},
      {"held at its offset", held, 1e6, {5, -2, 2, M_PI / 2, 0.5}},
      {"no rotation animation", flat, 100.5, {10, -4, 3, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MotionSample s = sampleMotion(c.motion, c.now);
    EXPECT_NEAR(s.tx, c.expected.tx, 1e-9);
    EXPECT_NEAR(s.ty, c.expected.ty, 1e-9);
    EXPECT_NEAR(s.scale, c.expected.scale, 1e-9);
    EXPECT_NEAR(s.rotation, c.expected.rotation, 1e-9);
    EXPECT_NEAR(s.opacity, c.expected.opacity, 1e-9);
  }
}

TEST(MotionSampling, DegenerateMotionsStayFinite) {
  MotionAnimation none;
  // Without keys the sample is the default one, which leaves the layer as it is laid out.
  EXPECT_EQ(sampleMotion(none, 1), MotionSample{});
  MotionAnimation zero = bounce(INFINITY);
  // A length of zero gives nothing to divide the elapsed time by, and endless repeats give no end
  // to clamp to, yet the sample must not become NaN or infinite.
  zero.duration = 0;
  MotionSample s = sampleMotion(zero, 100.3);
  EXPECT_TRUE(std::isfinite(s.tx) && std::isfinite(s.scale));
  EXPECT_EQ(s.scale, 1) << "a motion without length shows its last key";
}
