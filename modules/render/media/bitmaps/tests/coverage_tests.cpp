// The exact-area scan converter through its span lists and clip masks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "media/bitmaps/coverage_mask.h"
#include "media/bitmaps/coverage_scan.h"
#include "span_list_support.h"

namespace tarvo::render::media::testing {
namespace {

using Path = std::vector<double>;

Path rectangle(double left, double bottom, double right, double top) {
  return {0, left, bottom, 1, right, bottom, 1, right, top, 1, left, top, 5};
}

std::vector<BitmapRect> coverage(const Path& path, std::int32_t w, std::int32_t h, bool evenOdd = false,
                                 bool scale255 = true) {
  std::uint8_t* block =
      bitmapCoverage(path.data(), static_cast<std::int32_t>(path.size()), w, h, 0.25, evenOdd, scale255);
  EXPECT_NE(block, nullptr);
  return takeSpans(block);
}

TEST(BitmapCoverage, AWholePixelSquareIsOneSpan) {
  for (bool scale255 : {false, true}) {
    const auto spans = coverage(rectangle(2, 2, 8, 8), 10, 10, false, scale255);
    ASSERT_EQ(spans.size(), 1u) << scale255;
    EXPECT_EQ(spans[0], (BitmapRect{2, 2, 6, 6, 255}));
  }
}

TEST(BitmapCoverage, AHalfColumnIs127Or128AndRowsDoNotMerge) {
  for (bool scale255 : {true, false}) {
    const auto spans = coverage(rectangle(2.5, 2, 8, 8), 10, 10, false, scale255);
    const std::int32_t half = scale255 ? 127 : 128;
    ASSERT_EQ(spans.size(), 12u);
    for (std::size_t row = 0; row < 6; ++row) {
      const std::int32_t y = 7 - static_cast<std::int32_t>(row);  // bottom row first
      EXPECT_EQ(spans[row * 2], (BitmapRect{2, y, 1, 1, half})) << row;
      EXPECT_EQ(spans[row * 2 + 1], (BitmapRect{3, y, 5, 1, 255})) << row;
    }
  }
}

TEST(BitmapCoverage, InvalidAndEmptyPaths) {
  const Path invalid[] = {
      {1, 3, 3},             // a line before any move
      {0, 1, 1, 3, 2, 2},    // verb 3
      {0, 1, 1, 1, 2},       // points run past the count
      {0, 1, 1, 1.5, 2, 2},  // not an integer
      {0, 1, 1, -2147483649.0, 2, 2},
      {0, 1, 1, 4294967296.0, 2, 2},
  };
  for (const Path& path : invalid) {
    EXPECT_EQ(bitmapCoverage(path.data(), static_cast<std::int32_t>(path.size()), 10, 10, 0.25, 0, 0), nullptr)
        << path[3];
    std::vector<std::uint8_t> mask(100, 9);
    EXPECT_EQ(bitmapClip(path.data(), static_cast<std::int32_t>(path.size()), 10, 10, 0.25, 0, mask.data(), 0), 0);
    EXPECT_EQ(mask, std::vector<std::uint8_t>(100, 0)) << "a non-intersecting clip leaves the mask zeroed";
  }
  const double none = 0;
  EXPECT_TRUE(takeSpans(bitmapCoverage(&none, 0, 10, 10, 0.25, 0, 0)).empty()) << "count 0";
  EXPECT_EQ(bitmapCoverage(nullptr, 0, 10, 10, 0.25, 0, 0), nullptr);
  EXPECT_EQ(bitmapCoverage(&none, -1, 10, 10, 0.25, 0, 0), nullptr);
  EXPECT_EQ(bitmapCoverage(&none, 0, 0, 10, 0.25, 0, 0), nullptr);
  const Path above = rectangle(1, 10, 5, 14);
  EXPECT_TRUE(coverage(above, 10, 10).empty()) << "entirely above the bitmap";
}

TEST(BitmapCoverage, OverlapUnderNonzeroAndEvenOdd) {
  Path two = rectangle(1, 1, 5, 5);
  const Path second = rectangle(3, 3, 7, 7);
  two.insert(two.end(), second.begin(), second.end());
  const auto nonzero = paintSpans(coverage(two, 8, 8, false), 8, 8);
  const auto evenOdd = paintSpans(coverage(two, 8, 8, true), 8, 8);
  const auto at = [](const std::vector<std::uint8_t>& grid, int x, int pathRow) {
    return grid[static_cast<std::size_t>((7 - pathRow) * 8 + x)];
  };
  EXPECT_EQ(at(nonzero, 3, 3), 255);
  EXPECT_EQ(at(nonzero, 4, 4), 255);
  EXPECT_EQ(at(evenOdd, 3, 3), 0);
  EXPECT_EQ(at(evenOdd, 4, 4), 0);
  EXPECT_EQ(at(evenOdd, 1, 1), 255);
  EXPECT_EQ(at(evenOdd, 6, 6), 255);
  for (const BitmapRect& span : coverage(two, 8, 8, true))
    EXPECT_FALSE(span.x <= 4 && span.x + span.w > 3 && span.y <= 4 && span.y + span.h > 3)
        << "no span over the overlap";
}

// Area of a convex polygon clipped to the unit pixel [x, x+1] x [y, y+1].
double clippedArea(std::vector<std::array<double, 2>> polygon, double x, double y) {
  const double bounds[4] = {x, y, x + 1, y + 1};
  for (int side = 0; side < 4; ++side) {
    std::vector<std::array<double, 2>> out;
    const int axis = side % 2;
    const bool keepAbove = side < 2;
    const auto inside = [&](const std::array<double, 2>& p) {
      return keepAbove ? p[axis] >= bounds[side] : p[axis] <= bounds[side];
    };
    for (std::size_t i = 0; i < polygon.size(); ++i) {
      const auto& a = polygon[i];
      const auto& b = polygon[(i + 1) % polygon.size()];
      if (inside(a)) out.push_back(a);
      if (inside(a) != inside(b)) {
        const double t = (bounds[side] - a[axis]) / (b[axis] - a[axis]);
        out.push_back({a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t});
      }
    }
    polygon = out;
    if (polygon.empty()) return 0;
  }
  double twice = 0;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const auto& a = polygon[i];
    const auto& b = polygon[(i + 1) % polygon.size()];
    twice += a[0] * b[1] - b[0] * a[1];
  }
  return std::fabs(twice) / 2;
}

TEST(BitmapCoverage, ABowTieIsSplitAtItsCrossing) {
  // Two triangles meeting at (3, 2.5), in the middle of a pixel row.
  const Path bowTie = {0, 1, 0, 1, 5, 5, 1, 5, 0, 1, 1, 5, 5};
  const auto grid = paintSpans(coverage(bowTie, 6, 6), 6, 6);
  const std::vector<std::array<double, 2>> left = {{1, 0}, {3, 2.5}, {1, 5}};
  const std::vector<std::array<double, 2>> right = {{5, 5}, {3, 2.5}, {5, 0}};
  for (int row = 0; row < 6; ++row)
    for (int x = 0; x < 6; ++x) {
      const double area = clippedArea(left, x, row) + clippedArea(right, x, row);
      const int got = grid[static_cast<std::size_t>((5 - row) * 6 + x)];
      EXPECT_NEAR(got, area * 255, 1.0) << "pixel " << x << ", row " << row;
    }
}

TEST(BitmapCoverage, ALeftOverhangIsClampedToTheEdge) {
  const auto spans = coverage(rectangle(-3, 2, 4, 6), 10, 10);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0], (BitmapRect{0, 4, 4, 4, 255}));
  // A slanted edge beyond the left side still encloses the area inside the bitmap.
  const Path slanted = {0, -4, 0, 1, 4, 0, 1, 4, 4, 1, -8, 4, 5};
  EXPECT_NEAR(scanCoveredArea(slanted.data(), static_cast<std::int32_t>(slanted.size()), {10, 10, 0.25, false, false}),
              16.0, 1e-3);
}

// Star-shaped (so simple) polygons of 20 edges with vertices on the 1/4096 grid. The steps of
// an edge carry 12 fraction bits per pixel, so an edge's error grows with its extent: it stays
// below (extent^2 / 2 + extent + 1) / 4096, extent being the larger of |dx| and |dy| in pixels.
TEST(BitmapCoverage, CoveredAreaEqualsThePolygonArea) {
  std::mt19937 random(20);
  std::uniform_real_distribution<double> radius(2.0, 30.0);
  std::uniform_real_distribution<double> jitter(0.0, 1.0);
  constexpr int kEdges = 20;
  for (int n = 0; n < 200; ++n) {
    std::vector<std::array<double, 2>> points;
    for (int k = 0; k < kEdges; ++k) {
      const double angle = (k + jitter(random) * 0.9) * 2 * M_PI / kEdges;
      const double r = radius(random);
      points.push_back(
          {std::round((32 + r * std::cos(angle)) * 4096) / 4096, std::round((32 + r * std::sin(angle)) * 4096) / 4096});
    }
    Path path;
    double twice = 0, tolerance = 0;
    for (int k = 0; k < kEdges; ++k) {
      const auto& a = points[static_cast<std::size_t>(k)];
      const auto& b = points[static_cast<std::size_t>((k + 1) % kEdges)];
      path.insert(path.end(), {k == 0 ? 0.0 : 1.0, a[0], a[1]});
      twice += a[0] * b[1] - b[0] * a[1];
      const double extent = std::max(std::fabs(b[0] - a[0]), std::fabs(b[1] - a[1]));
      tolerance += (extent * extent / 2 + extent + 1) / 4096;
    }
    path.push_back(5);
    const double area = std::fabs(twice) / 2;
    const auto count = static_cast<std::int32_t>(path.size());
    for (bool evenOdd : {false, true}) {
      const double covered = scanCoveredArea(path.data(), count, {64, 64, 0.25, evenOdd, false});
      EXPECT_NEAR(covered, area, tolerance) << "polygon " << n;
      // Quantised to bytes, each partly covered pixel may lose up to 1/255 more.
      double bytes = 0;
      std::size_t partial = 0;
      for (const BitmapRect& s : takeSpans(bitmapCoverage(path.data(), count, 64, 64, 0.25, evenOdd, 1))) {
        bytes += static_cast<double>(s.alpha) * s.w * s.h / 255.0;
        if (s.alpha < 255) partial += static_cast<std::size_t>(s.w * s.h);
      }
      EXPECT_LE(bytes, area + tolerance) << "polygon " << n;
      EXPECT_GE(bytes, area - static_cast<double>(partial) / 255.0 - tolerance) << "polygon " << n;
    }
  }
}

TEST(BitmapCoverage, EdgesOnExactSlopesAreExactToTheGrid) {
  // Axis-aligned and 45-degree edges: within 1/4096 per edge of the true area.
  struct Case {
    Path path;
    double area;
  };
  const Case cases[] = {
      {{0, 0, 0, 1, 8, 0, 1, 8, 8, 5}, 32},
      {{0, 10, 5, 1, 15, 10, 1, 10, 15, 1, 5, 10, 5}, 50},
      {{0, 10.25, 5.5, 1, 15.25, 10.5, 1, 10.25, 15.5, 1, 5.25, 10.5, 5}, 50},
      {rectangle(2.25, 2.125, 7.5, 6.375), 5.25 * 4.25},
  };
  for (const Case& c : cases) {
    const double covered =
        scanCoveredArea(c.path.data(), static_cast<std::int32_t>(c.path.size()), {64, 64, 0.25, false, false});
    EXPECT_NEAR(covered, c.area, 4 / 4096.0) << c.area;
  }
}

TEST(BitmapCoverage, CurvesFlattenCloseToTheirArea) {
  // A circle of radius 4 from four cubic quarters (control distance 0.5523).
  const double k = 4 * 0.5522847498;
  const Path circle = {0, 9, 5, 4,     9,     5 + k, 5 + k, 9, 5, 9,     4, 5 - k, 9,     1, 5 + k, 1,
                       5, 4, 1, 5 - k, 5 - k, 1,     5,     1, 4, 5 + k, 1, 9,     5 - k, 9, 5,     5};
  // Chords lie inside the curve, each within 3/4 of the flatness bound 0.25 / 3.75.
  const double area =
      scanCoveredArea(circle.data(), static_cast<std::int32_t>(circle.size()), {10, 10, 0.25, false, false});
  EXPECT_LT(area, M_PI * 16 + 0.01);
  EXPECT_GT(area, M_PI * 16 - 2 * M_PI * 4 * 0.75 * 0.25 / 3.75);
  const double coarse =
      scanCoveredArea(circle.data(), static_cast<std::int32_t>(circle.size()), {10, 10, 4.0, false, false});
  EXPECT_LT(coarse, area) << "a larger tolerance flattens into fewer, shorter-reaching chords";
  // A quadratic arch is raised to a cubic: the parabola under (0,0) (4,8) (8,0) has area 2/3 * 8 * 4.
  const Path arch = {0, 1, 1, 2, 5, 9, 9, 1, 5};
  EXPECT_NEAR(scanCoveredArea(arch.data(), static_cast<std::int32_t>(arch.size()), {10, 10, 0.25, false, false}),
              64.0 / 3, 0.1);
}

TEST(BitmapClip, PackedBytesAndIntersection) {
  // 3 x 3 = 9 bytes in (9 + 3) / 4 = 3 doubles.
  const double packed[3] = {67305985.0 /* 0x04030201 */, 9223372036854775808.0 /* all ones */, -1.0};
  std::vector<std::uint8_t> mask(9, 255);
  ASSERT_EQ(bitmapClip(packed, 3, 3, 3, 0.25, 2, mask.data(), 1), 1);
  EXPECT_EQ(mask, (std::vector<std::uint8_t>{1, 2, 3, 4, 255, 255, 255, 255, 255}));
  const double odd[3] = {NAN, -9223372036854775808.0, 5.9};
  ASSERT_EQ(bitmapClip(odd, 3, 3, 3, 0.25, 2, mask.data(), 0), 1);
  EXPECT_EQ(mask, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 5}));
  EXPECT_EQ(bitmapClip(packed, 2, 3, 3, 0.25, 2, mask.data(), 1), 0) << "one double short";
  EXPECT_EQ(bitmapClip(packed, 3, 0, 3, 0.25, 2, mask.data(), 1), 0);
  EXPECT_EQ(bitmapClip(packed, 3, 3, 3, 0.25, 2, nullptr, 1), 0);
  EXPECT_EQ(bitmapClip(nullptr, 3, 3, 3, 0.25, 2, mask.data(), 1), 0);

  // A path intersected with a mask of 128s: div255(128 x coverage).
  const Path square = rectangle(1, 1, 3, 3);
  std::vector<std::uint8_t> half(16, 128);
  ASSERT_EQ(bitmapClip(square.data(), static_cast<std::int32_t>(square.size()), 4, 4, 0.25, 0, half.data(), 1), 1);
  EXPECT_EQ(half, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 128, 128, 0, 0, 128, 128, 0, 0, 0, 0, 0}));
  // Without intersecting, the mask is replaced; the clip scale is cell >> 20 (a half pixel is 128).
  std::vector<std::uint8_t> replaced(16, 77);
  const Path halfColumn = rectangle(0.5, 0, 1, 4);
  ASSERT_EQ(
      bitmapClip(halfColumn.data(), static_cast<std::int32_t>(halfColumn.size()), 4, 4, 0.25, 1, replaced.data(), 0),
      1);
  EXPECT_EQ(replaced, (std::vector<std::uint8_t>{128, 0, 0, 0, 128, 0, 0, 0, 128, 0, 0, 0, 128, 0, 0, 0}));
}

TEST(BitmapSpans, MergeOnlyWithTheLastSpan) {
  std::vector<BitmapRect> spans;
  emitSpan(spans, {2, 5, 3, 1, 255});
  emitSpan(spans, {2, 4, 3, 1, 255});  // the row above: grows the span upward
  EXPECT_EQ(spans, (std::vector<BitmapRect>{{2, 4, 3, 2, 255}}));
  emitSpan(spans, {0, 3, 2, 1, 9});
  emitSpan(spans, {2, 3, 1, 1, 9});  // same row, same value, adjacent: widens
  EXPECT_EQ(spans.back(), (BitmapRect{0, 3, 3, 1, 9}));
  // Widened to match the span before it, which lies one row below: the two become one.
  std::vector<BitmapRect> stack = {{0, 6, 4, 1, 50}, {0, 5, 2, 1, 50}};
  emitSpan(stack, {2, 5, 2, 1, 50});
  EXPECT_EQ(stack, (std::vector<BitmapRect>{{0, 5, 4, 2, 50}}));
}

}  // namespace
}  // namespace tarvo::render::media::testing
