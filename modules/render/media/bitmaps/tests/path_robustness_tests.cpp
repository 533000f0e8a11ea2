// Any path, however far off or degenerate its numbers, gives spans inside the bitmap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "media/bitmaps/coverage_mask.h"
#include "media/bitmaps/thin_stroke.h"
#include "span_list_support.h"

namespace tarvo::render::media::testing {
namespace {

// Far-off values go only to paths of lines: a curve with a far-off point beside the bitmap's rows
// is flattened down to the depth limit (millions of lines), which is as specified but too slow
// for a unit test.
double oddNumber(std::mt19937& random, bool moderate) {
  // The magnitudes straddle numeric limits: 3e38 still fits a float while 1e300 does not, and
  // 2147483648 is one past the largest int32.
  static const double kOdd[] = {0.0,
                                -0.0,
                                1e-300,
                                -1e-300,
                                0.5,
                                1e9,
                                -1e9,
                                1e30,
                                -1e30,
                                3e38,
                                -3e38,
                                1e300,
                                -1e300,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                2147483648.0,
                                4096.0 * 4096.0};
  std::uniform_int_distribution<int> pick(0, 3);
  // With moderate set, the short-circuit skips the pick, so no odd value can appear. Otherwise
  // about one number in four is odd, and the rest fall in -8 to 40, on and around the 33 x 17
  // bitmap.
  if (moderate || pick(random) != 0) return std::uniform_real_distribution<double>(-8.0, 40.0)(random);
  return kOdd[std::uniform_int_distribution<std::size_t>(0, std::size(kOdd) - 1)(random)];
}

std::vector<double> randomPath(std::mt19937& random) {
  static const double kVerbs[] = {0, 1, 1, 1, 2, 4, 5};
  std::vector<double> path;
  const int verbs = std::uniform_int_distribution<int>(1, 12)(random);
  const bool curves = std::uniform_int_distribution<int>(0, 1)(random) == 0;
  for (int v = 0; v < verbs; ++v) {
    double verb = v == 0 ? 0 : kVerbs[std::uniform_int_distribution<std::size_t>(0, std::size(kVerbs) - 1)(random)];
    // Must come before the verb is stored and its points are counted, so that a path with far-off
    // numbers holds lines only.
    if (!curves && (verb == 2 || verb == 4)) verb = 1;
    path.push_back(verb);
    // Verb 5 carries no points. Writing exactly the coordinates a verb needs keeps each path well
    // formed, which the null check on the stroke relies on.
    const int points = verb == 0 || verb == 1 ? 1 : (verb == 2 ? 2 : (verb == 4 ? 3 : 0));
    for (int p = 0; p < 2 * points; ++p) path.push_back(oddNumber(random, curves));
  }
  return path;
}

void expectInside(const std::vector<BitmapRect>& spans, std::int32_t w, std::int32_t h) {
  for (const BitmapRect& s : spans) {
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(s.x >= 0 && s.y >= 0 && s.w >= 1 && s.h >= 1 && s.x + s.w <= w && s.y + s.h <= h) << s.x << "," << s.y;
    ASSERT_TRUE(s.alpha >= 1 && s.alpha <= 255) << s.alpha;
  }
}

TEST(PathRobustness, SpansStayInsideTheBitmap) {
  std::mt19937 random(99);
  for (int n = 0; n < 600; ++n) {
    const std::vector<double> path = randomPath(random);
    const auto count = static_cast<std::int32_t>(path.size());
    // The two low bits of n run through all four pairings of fill rule and alpha scale. A null
    // result is accepted, as a path may be rejected.
    if (std::uint8_t* block = bitmapCoverage(path.data(), count, 33, 17, 0.25, n & 1, n & 2))
      expectInside(takeSpans(block), 33, 17);
    const bool hasNaN = std::any_of(path.begin(), path.end(), [](double v) { return std::isnan(v); });
    std::uint8_t* stroke = bitmapThinStroke(path.data(), count, 33, 17, 1.5, 0.25);
    // Infinities and huge values must still yield a block, if only an empty one.
    ASSERT_EQ(stroke == nullptr, hasNaN) << "every verb here is valid; a NaN point is not";
    expectInside(takeSpans(stroke), 33, 17);
    std::vector<std::uint8_t> mask(33 * 17, 200);
    // Only survival is tested, not the mask. Mode 2 wants (561 + 3) / 4 = 141 doubles, and a path
    // has at most 3 + 11 * 7 = 80, so it sees short input.
    bitmapClip(path.data(), count, 33, 17, 0.25, n % 3, mask.data(), n & 1);
  }
}

}  // namespace
}  // namespace tarvo::render::media::testing
