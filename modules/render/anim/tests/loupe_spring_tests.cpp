// The loupe spring: initialisation at the target, one retarget per tick toward the smoothed
// target, the velocity as the position's derivative, and coming to rest.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "anim/loupe_spring.h"

namespace tarvo::render::anim {
namespace {

using namespace loupe;

TEST(LoupeSpring, FirstStepRestsAtTheTarget) {
  LoupeSpring spring;
  spring.step(100, 50, 1000);
  const double* s = spring.state();
  EXPECT_EQ(std::vector<double>(s, s + kDoubles),
            (std::vector<double>{1, 60, 100, 50, 100, 50, 0, 0, 100, 50, 0, 0, 1000, 100, 50, 0}));
}

TEST(LoupeSpring, OneRetargetPerTick) {
  LoupeSpring spring;
  spring.step(0, 0, 0);
  spring.step(100, 0, 17);  // tick 1: retarget 30 units toward the raw target
  const double* s = spring.state();
  EXPECT_DOUBLE_EQ(s[kTargetX], 30.000000000000004);
  EXPECT_EQ(s[kSmoothedX], s[kTargetX]);
  EXPECT_EQ(s[kStartTime], 17);
  spring.step(100, 0, 20);  // same tick: the spring only advances
  EXPECT_DOUBLE_EQ(s[kTargetX], 30.000000000000004);
  EXPECT_EQ(s[kStartTime], 17);
  EXPECT_GT(s[kPositionX], 0);
  EXPECT_EQ(s[kMoving], 1);
  spring.step(100, 0, 34);  // next tick
  EXPECT_DOUBLE_EQ(s[kTargetX], 0.3 * 100 + 0.7 * 30.000000000000004);
}

TEST(LoupeSpring, VelocityIsThePositionsDerivative) {
  LoupeSpring a, b;
  a.step(0, 0, 0);
  b.step(0, 0, 0);
  a.step(100, 0, 17);
  b.step(100, 0, 17);
  a.step(100, 0, 17 + 10);
  b.step(100, 0, 17 + 10.001);
  const double numeric = (b.state()[kPositionX] - a.state()[kPositionX]) / 0.000001;
  EXPECT_NEAR(a.state()[kVelocityX], numeric, std::fabs(numeric) * 1e-3);
}

TEST(LoupeSpring, ComesToRestAndEarlierTimesEvaluateAtTheStart) {
  LoupeSpring spring;
  spring.step(0, 0, 0);
  spring.step(10, 10, 17);
  const double* s = spring.state();
  spring.step(10, 10, 5);  // before the segment start: h = 0
  EXPECT_EQ(s[kPositionX], s[kStartX]);
  double t = 17;
  for (int i = 0; i < 2000 && !(i > 10 && s[kMoving] == 0); ++i) spring.step(10, 10, t += 16.666666666666668);
  EXPECT_EQ(s[kMoving], 0);
  EXPECT_NEAR(s[kPositionX], 10, 1e-6);
  const double target = s[kTargetX];
  spring.step(10, 10, t + 100);
  EXPECT_EQ(s[kTargetX], target) << "a raw target at the smoothed target never retargets";
}

}  // namespace
}  // namespace tarvo::render::anim
