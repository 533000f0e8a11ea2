// Timing curves, easing and keyframe lanes: the closed forms bindings evaluate, both Bézier
// solver paths, iterations with fractions, the four directions and both fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <cmath>
#include <vector>

#include "anim/anim_drives.h"
#include "anim/locale_numbers.h"
#include "anim/tests/drive_builder.h"
#include "anim/tests/spring_reference.h"
#include "anim/timing_curve.h"

namespace tarvo::render::anim {
namespace {

using testing::DriveBlocks;

TEST(TimingCurve, LinearWrap) {
  const double P[9] = {0, 0, 0, 360, 1000};
  const struct { double t, value; } cases[] = {{500, 180}, {1000, 0}, {1250, 90}, {-250, 270}};
  for (const auto& c : cases) {
    std::uint8_t done = 9;
    EXPECT_DOUBLE_EQ(timingCurve(2, P, &done, c.t), c.value) << c.t;
    EXPECT_EQ(done, 0);
  }
  const double flat[9] = {0, 42, 5, 5, 1000};
  std::uint8_t done = 9;
  EXPECT_EQ(timingCurve(9, flat, &done, 300), 42) << "an empty range keeps the start value";
}

TEST(TimingCurve, BezierDirectAndBisected) {
  // x1 = 1/3, x2 = 2/3: the curve parameter is the progress.
  const double direct[9] = {100, 10, 20, 200, 0.3333333333333333, 0.1, 0.6666666666666666, 0.9};
  std::uint8_t done = 9;
  const double u = 0.25;
  EXPECT_DOUBLE_EQ(timingCurve(1, direct, &done, 150),
                   10 + (u * u * u + 3 * u * (1 - u) * (1 - u) * 0.1 + 3 * u * u * (1 - u) * 0.9) * 10);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(timingCurve(1, direct, &done, 100), 10);
  EXPECT_EQ(timingCurve(1, direct, &done, 300), 20);
  EXPECT_EQ(done, 1);
  // Otherwise 20 halvings: within 1e-6 of the solved curve.
  const double eased[9] = {0, 0, 1, 1000, 0.42, 0, 0.58, 1};
  EXPECT_NEAR(timingCurve(1, eased, &done, 300), cubicBezierEase(0.42, 0, 0.58, 1, 0.3), 2e-6);
}

TEST(TimingCurve, Springs) {
  // Kind 0: stiffness 100, damping 10, mass 1, no velocity, 1000 ms with a 100 ms delay.
  const double P[9] = {0, 0, 1, 100, 10, 1, 0, 1000, 100};
  std::uint8_t done = 9;
  EXPECT_EQ(timingCurve(0, P, &done, 50), 0);
  const double s = 0.2, w0 = 10, z = 0.5, wd = w0 * std::sqrt(1 - z * z);
  EXPECT_NEAR(timingCurve(0, P, &done, 300),
              1 - std::exp(-z * w0 * s) * (std::sin(wd * s) * (z * w0) / wd + std::cos(wd * s)), 1e-12);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(timingCurve(0, P, &done, 1100), 1);
  EXPECT_EQ(done, 1);
  // Kind 3, unit mass with a settle time: critical, over- and underdamped against the RK4 integrator.
  for (double damping : {20.0, 30.0, 10.0}) {
    const double Q[9] = {0, 5, 1, 100, damping, 3, 0, 0, 800};
    for (double t : {-10.0, 0.0, 120.0, 450.0, 700.0})
      EXPECT_NEAR(timingCurve(3, Q, &done, t),
                  testing::referenceSpring(5, 1, 100, damping, 1, 3, std::max(t, 0.0) / 1000), 1e-9)
          << damping << " at " << t;
    EXPECT_EQ(done, 0);
    EXPECT_EQ(timingCurve(3, Q, &done, 800), 1);
    EXPECT_EQ(done, 1);
  }
}

// X(w) = p solved by 200 halvings, then Y(w): the slow exact answer both solver paths are checked against.
double referenceBezier(double x1, double y1, double x2, double y2, double p) {
  auto bez = [](double a, double b, double w) {
    return 3 * w * (1 - w) * (1 - w) * a + 3 * w * w * (1 - w) * b + w * w * w;
  };
  double lo = 0, hi = 1;
  for (int i = 0; i < 200; ++i) (bez(x1, x2, (lo + hi) / 2) < p ? lo : hi) = (lo + hi) / 2;
  return bez(y1, y2, (lo + hi) / 2);
}

TEST(Easing, BezierSolverPaths) {
  const struct {
    const char* path;
    double x1, y1, x2, y2, p;
  } cases[] = {
      {"Newton", 0.25, 0.1, 0.25, 1, 0.3},
      {"Newton", 0.42, 0, 1, 1, 0.8},
      {"Newton, exact", 0, 0, 1, 1, 0.5},
      // X'(1/2) = 0 here: Newton stalls at the flat point and bisection takes over.
      {"bisection", 1, 0, 0, 1, 0.5000001},
      {"bisection", 1, 0.2, 0, 0.8, 0.49},
      // Overshooting control points: Newton leaves [0, 1].
      {"bisection", 0.9, -0.5, 0.1, 1.5, 0.02},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(cubicBezierEase(c.x1, c.y1, c.x2, c.y2, c.p), referenceBezier(c.x1, c.y1, c.x2, c.y2, c.p), 1e-6)
        << c.path << " at " << c.p;
}

// A drive of one value with a keyframes lane: one track from 0 to 100 (value kind 1, linear
// easing), duration 100 ms.
DriveBlocks keyframed(std::int32_t direction, std::int32_t fill, double delay, double iterations,
                      std::int32_t valueKind = 1, double last = 100) {
  DriveBlocks blocks(0, {-1});
  blocks.words.insert(blocks.words.end(), {7, 1, 1, direction, fill, /*easing*/ 0, 0, /*track*/ 0, valueKind, 2});
  blocks.doubles.insert(blocks.doubles.end(),
                        {0, 100, delay, iterations, /*easing key*/ 0, /*static*/ -7, 0, 0, 1, last});
  return blocks;
}

TEST(KeyframeLane, DirectionsOverIterations) {
  const struct {
    std::int32_t direction;
    double at30, at130;
  } cases[] = {{0, 30, 30}, {1, 70, 70}, {2, 30, 70}, {3, 70, 30}};
  for (const auto& c : cases) {
    AnimDrives drives;
    const auto d = keyframed(c.direction, 0, 0, 3).createIn(drives);
    drives.advance(30);
    EXPECT_DOUBLE_EQ(drives.at(d).values[0], c.at30) << "direction " << c.direction;
    drives.advance(130);
    EXPECT_DOUBLE_EQ(drives.at(d).values[0], c.at130) << "direction " << c.direction;
    EXPECT_EQ(drives.at(d).keyframeIteration, 2);
  }
}

TEST(KeyframeLane, FractionalIterationsAndFills) {
  const struct {
    std::int32_t fill, direction;
    double before, end;
  } cases[] = {{0, 0, -7, -7}, {1, 0, 0, -7}, {1, 1, 100, -7}, {2, 0, -7, 50}, {3, 3, 100, 50}};
  for (const auto& c : cases) {
    AnimDrives drives;
    const auto d = keyframed(c.direction, c.fill, 100, 2.5).createIn(drives);
    drives.advance(50);
    EXPECT_EQ(drives.at(d).values[0], c.before) << "fill " << c.fill << " direction " << c.direction;
    drives.advance(349);
    EXPECT_EQ(drives.at(d).finished, 0);
    drives.advance(350);
    EXPECT_EQ(drives.at(d).finished, 1) << "2.5 iterations after the delay";
    EXPECT_DOUBLE_EQ(drives.at(d).values[0], c.end) << "fill " << c.fill << " direction " << c.direction;
  }
}

TEST(KeyframeLane, RoundedValuesAndEndlessIterations) {
  AnimDrives drives;
  const auto rounded = keyframed(0, 0, 0, -1, 2, 1.0 / 3).createIn(drives);
  drives.advance(50);
  EXPECT_EQ(drives.at(rounded).values[0], 0.1667);
  drives.advance(1e9 + 50);
  EXPECT_EQ(drives.at(rounded).finished, 0);
  EXPECT_EQ(drives.at(rounded).values[0], 0.1667);
}

TEST(Easing, Tables) {
  AnimDrive drive;
  drive.keyframePool = {0, 0.5, 1, /*outputs*/ 0, 0.8, 1};
  const AnimEasing linear{3, 0, 0, 3}, steps{2, 0, 0, 3};
  const struct {
    double p, linear, steps;
  } cases[] = {{-0.5, -0.8, 0}, {0, 0, 0}, {0.25, 0.4, 0}, {0.5, 0.8, 0.8}, {0.75, 0.9, 0.8}, {1, 1, 1}, {2, 1, 1}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(AnimDrives::easingEval(drive, linear, c.p), c.linear) << c.p;
    EXPECT_DOUBLE_EQ(AnimDrives::easingEval(drive, steps, c.p), c.steps) << c.p;
  }
}

// Switches the process to a locale with a decimal comma, compiling one into a temporary
// directory when the system has none installed; restores the locale afterwards.
class CommaLocale {
 public:
  CommaLocale() : saved_(std::setlocale(LC_ALL, nullptr)) {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) return;
    char pattern[] = "/tmp/anim-locale-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    directory_ = pattern;
    const std::string command = "localedef -i de_DE -f UTF-8 " + directory_ + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    setenv("LOCPATH", directory_.c_str(), 1);
    std::setlocale(LC_ALL, "de_DE.UTF-8");
  }
  ~CommaLocale() {
    std::setlocale(LC_ALL, saved_.c_str());
    if (!directory_.empty()) {
      unsetenv("LOCPATH");
      std::filesystem::remove_all(directory_);
    }
  }
  bool active() const { return std::localeconv()->decimal_point[0] == ','; }

 private:
  std::string saved_;
  std::string directory_;
};

TEST(LocaleNumbers, IndependentOfTheProcessLocale) {
  CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma could be made";
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", 2.5);
  ASSERT_STREQ(text, "2,5000") << "the process formats with a comma now";
  formatNumber(text, sizeof text, "%.16g", 1234.5);
  EXPECT_STREQ(text, "1234.5");
  formatNumber(text, sizeof text, "%.4f", 2.5);
  EXPECT_STREQ(text, "2.5000");
  EXPECT_EQ(parseNumber("1.25px", nullptr), 1.25);
  EXPECT_EQ(roundToFourDecimals(1.0 / 3), 0.3333);
  EXPECT_TRUE(std::signbit(roundToFourDecimals(-0.00004)));
  // The keyframes' rounding goes through the same path.
  AnimDrives drives;
  const auto rounded = keyframed(0, 0, 0, 1, 2, 1.0 / 3).createIn(drives);
  drives.advance(50);
  EXPECT_EQ(drives.at(rounded).values[0], 0.1667);
  EXPECT_EQ(std::localeconv()->decimal_point[0], ',') << "the process locale is left as it was";
}

}  // namespace
}  // namespace tarvo::render::anim
