// The glass shape functions: the popover outline along its edges, corners and arrow, the group
// field against its members, the pair field with and without padding, and the fill easing.
#include "raster/effects/glass_shapes.h"
#include "raster/effects/glass_kernels.h"

#include "gfx/effect_programs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace tarvo::raster::effects {
namespace {

// A 200 × 120 card with 20-point corners and a 12-point arrow on its top edge (outward -y).
constexpr Point2 kCardHalf{100, 60};
constexpr float kCardRadius = 20;
PopoverArrow topArrow(float baseX, float pinned = 0) { return {baseX, -60, 0, -1, 12, pinned}; }

TEST(PopoverShapeTest, EdgesAwayFromTheArrowAreTheCardEdges) {
  struct Case {
    Point2 p;
    float distance, nx, ny;
  };
  const Case cases[] = {
      {{0, 70}, 10, 0, 1},    // bottom edge, outside
      {{0, 50}, -10, 0, 1},   // bottom edge, inside
      {{110, 0}, 10, 1, 0},   // right edge
      {{-95, 0}, -5, -1, 0},  // left edge, inside
      {{60, -64}, 4, 0, -1},  // top edge beyond the arrow's foot
  };
  for (const Case& c : cases) {
    const ShapeSample s = popoverShapeSdf(c.p, kCardHalf, kCardRadius, topArrow(0));
    EXPECT_NEAR(s.distance, c.distance, 1e-3) << c.p.x << "," << c.p.y;
    EXPECT_NEAR(s.nx, c.nx, 1e-3);
    EXPECT_NEAR(s.ny, c.ny, 1e-3);
  }
}

TEST(PopoverShapeTest, ArrowTipSitsAtItsDepth) {
  // The tip is the middle of the cubic from (-2, depth - 1) to (2, depth - 1) with both
  // controls at the peak: depth - 0.25 out from the base.
  const Point2 tip = popoverArrowPoint(0, 12);
  EXPECT_NEAR(tip.x, 0, 1e-6);
  EXPECT_NEAR(tip.y, 11.75, 1e-5);
  EXPECT_NEAR(popoverArrowPoint(15, 12).x, kPopoverArrowFoot, 1e-5);
  EXPECT_NEAR(popoverArrowPoint(15, 12).y, 0, 1e-5);
  const PopoverArrow arrow = topArrow(0);
  struct Case {
    float y, sign;
  };
  for (const Case c : {Case{-60 - 11.75f, 0}, Case{-60 - 10.f, -1}, Case{-60 - 14.f, 1}, Case{-61.f, -1}}) {
    const ShapeSample s = popoverShapeSdf({0, c.y}, kCardHalf, kCardRadius, arrow);
    if (c.sign == 0) {
      EXPECT_NEAR(s.distance, 0, 0.05) << c.y;
    } else {
      EXPECT_EQ(s.distance < 0 ? -1.f : 1.f, c.sign) << c.y;
    }
    if (c.sign != 0) EXPECT_NEAR(std::hypot(s.nx, s.ny), 1, 1e-3) << c.y;
  }
  // The card edge between the feet belongs to the inside of the joined outline.
  EXPECT_LT(popoverShapeSdf({4, -59.5f}, kCardHalf, kCardRadius, arrow).distance, 0);
  // Beside the arrow the top edge is the card's again.
  EXPECT_NEAR(popoverShapeSdf({40, -62}, kCardHalf, kCardRadius, arrow).distance, 2, 1e-3);
}

// Kept polylines give the samples the plain function gives, bit for bit, over a grid around
// cards with centred, offset and pinned arrows and a range of radii, one table kept across all
// of them (so corners are found again, replaced once the table is full, and the arrow's depth
// changes).
TEST(PopoverShapeTest, KeptPolylinesGiveTheSameSamples) {
  PopoverPolylines kept;
  const PopoverArrow arrows[] = {topArrow(0),       topArrow(-70),       topArrow(-70, 31),
                                 topArrow(60, -21), {0, 60, 0, 1, 8, 0}, {100, 10, 1, 0, 16, 0}};
  size_t compared = 0, differing = 0;
  for (const float radius : {4.f, 12.f, 20.f, 36.f})
    for (const PopoverArrow& arrow : arrows)
      for (float y = -80; y <= 80; y += 1.7f)
        for (float x = -120; x <= 120; x += 1.3f) {
          const ShapeSample plain = popoverShapeSdf({x, y}, kCardHalf, radius, arrow);
          const ShapeSample fast = popoverShapeSdf({x, y}, kCardHalf, radius, arrow, &kept);
          ++compared;
          differing += std::memcmp(&plain, &fast, sizeof plain) != 0;
        }
  EXPECT_GT(compared, 100000u);
  EXPECT_EQ(differing, 0u);
}

TEST(PopoverShapeTest, PinnedArrowSquaresItsCorner) {
  // Pinned to the start (left) corner with the arrow 30 points from it: the corner on the
  // arrow's side has no continuous rounding, so the point just inside the old corner cut is
  // inside the outline; unpinned it is outside.
  const Point2 nearCorner{-99, -59};
  const float pinnedAt = 31;  // |w| - 1 = 30
  const ShapeSample unpinned = popoverShapeSdf(nearCorner, kCardHalf, kCardRadius, topArrow(-70));
  const ShapeSample pinned = popoverShapeSdf(nearCorner, kCardHalf, kCardRadius, topArrow(-70, pinnedAt));
  EXPECT_GT(unpinned.distance, 0);
  EXPECT_LT(pinned.distance, unpinned.distance);
}

TEST(PopoverShapeTest, CornerOutlineMatchesTheContinuousCornerAwayFromTheArrow) {
  // The bottom corners (away from the arrow) walk the corner polyline; the distance still
  // grows by one per point outward along the diagonal.
  const ShapeSample a = popoverShapeSdf({95, 55}, kCardHalf, kCardRadius, topArrow(0));
  const ShapeSample b = popoverShapeSdf({96, 56}, kCardHalf, kCardRadius, topArrow(0));
  EXPECT_NEAR(b.distance - a.distance, std::sqrt(2.f), 0.05);
  EXPECT_GT(a.nx, 0.5);
  EXPECT_GT(a.ny, 0.5);
}

TEST(GroupFieldTest, GroupOfOneIsItsMember) {
  GroupShape group;
  group.count = 1;
  group.spacing = 8;
  group.owner = 0;
  group.members[0] = {50, 40, 30, 20, 10, 0};
  for (Point2 p : {Point2{50, 40}, Point2{85, 40}, Point2{78, 58}, Point2{10, 5}, Point2{50, 61}}) {
    const ShapeSample m = continuousShapeSdf(p.x - 50, p.y - 40, 30, 20, 10);
    const GroupSample g = groupField(p, group);
    EXPECT_FLOAT_EQ(g.shape.distance, m.distance) << p.x << "," << p.y;
    EXPECT_FLOAT_EQ(g.shape.nx, m.nx);
    EXPECT_FLOAT_EQ(g.shape.ny, m.ny);
    EXPECT_EQ(g.owned, 1);
  }
  group.members[0].excluded = 0.5f;  // an excluded member owns nothing
  EXPECT_EQ(groupField({50, 40}, group).owned, 0);
}

TEST(GroupFieldTest, NearestEligibleMemberOwns) {
  GroupShape group;
  group.count = 2;
  group.spacing = 10;
  group.members[0] = {0, 0, 20, 20, 5, 0};
  group.members[1] = {60, 0, 20, 20, 5, 0};
  group.owner = 1;
  EXPECT_EQ(groupField({55, 0}, group).owned, 1);
  EXPECT_EQ(groupField({5, 0}, group).owned, 0);
  EXPECT_EQ(groupField({30, 0}, group).owned, 0);  // a tie goes to the lower index
  group.members[0].excluded = 1;                   // an excluded member never owns
  EXPECT_EQ(groupField({5, 0}, group).owned, 1);
  group.members[0].excluded = 0;
  // Inside a member, far from the other, the union is that member.
  EXPECT_NEAR(groupField({-10, 0}, group).shape.distance, -10, 1e-3);
}

TEST(ShapePairFieldTest, PaddingDecidesWhereTheFieldExists) {
  PairField pair{};
  const float first[4] = {50, 50, 20, 10}, second[4] = {120, 50, 20, 10};
  std::copy(first, first + 4, pair.rect[0]);
  std::copy(second, second + 4, pair.rect[1]);
  pair.corner[0] = pair.corner[1] = 4;
  pair.deviceScale = 2;  // p in device pixels
  struct Case {
    float padding;
    Point2 device;
    bool valid;
    float distance;
  };
  const Case cases[] = {
      {-1, {100, 100}, true, -10},  // centre of the first: the field is everywhere
      {-1, {180, 100}, true, 10},   // between them: the nearer (second, 10 points out)
      {-1, {170, 100}, true, 15},   // equally near: the first
      {-1, {0, 0}, true, continuousShapeSdf(-50, -50, 20, 10, 4).distance},
      {0, {0, 0}, false, 0},  // outside both rectangles
      {0, {100, 100}, true, -10},
      {6, {150, 100}, true, 5},    // only the first counts
      {12, {180, 100}, true, 10},  // only the second counts
      {20, {170, 100}, true, 15},  // both count, equally near: the second
      {3, {150, 122}, false, 0},   // beyond both paddings
  };
  for (const Case& c : cases) {
    pair.padding = c.padding;
    const FieldTexel t = shapePairField(c.device, pair);
    SCOPED_TRACE(testing::Message() << c.padding << " at " << c.device.x << "," << c.device.y);
    EXPECT_EQ(t.a, c.valid ? 1 : 0);
    EXPECT_NEAR(t.r, c.distance, 0.01);
    if (!c.valid) EXPECT_EQ(t.g + t.b, 0);
  }
}

TEST(GlassKernelsTest, FillEasingRunsFromZeroToOne) {
  EXPECT_NEAR(glassFillEasing(0), 0, 1e-6);
  EXPECT_NEAR(glassFillEasing(1), 1, 1e-6);
  float last = 0;
  for (int i = 1; i <= 20; ++i) {
    const float y = glassFillEasing(i / 20.f);
    EXPECT_GE(y, last);
    last = y;
  }
  EXPECT_LT(glassFillEasing(0.25f), 0.25f);  // slow start
}

// Every glass program's row form gives each point the colour its per-pixel form gives, bit for
// bit, over points inside, on and outside the shapes, under a plain and a varied uniform block.
TEST(GlassKernelsTest, RowsGiveEachPointItsPixelColour) {
  // Children: a colour that changes with the point (as an image or the field would).
  const Child child{nullptr, [](const void*, float2 p) {
                      return float4{0.5f + 0.01f * p.x, 0.25f - 0.02f * p.y, std::sin(p.x * 0.1f), 0.8f};
                    }};
  const Child children[4] = {child, child, child, child};
  // Uniform values cycled through a block: a card near the origin with a corner radius, and
  // the bodies' own values. The second block varies them further (and mixes signs).
  const float plain[] = {40, 30, 36, 26, 12, 0.5f, 1, 0, 0, 1, 6, 0.25f, 0.5f, 2, 1, 3};
  const float varied[] = {55, 24, 20.5f, 31, 0, 0.333f, -1, 0.7f, 7, 0, 1.5f, -0.6f, 9, 0.2f, 4, 11, -3};
  int programs = 0;
  std::vector<uint32_t> ids = {gfx::kEffectContinuousShape};  // the box fill's, the same program
  for (uint32_t number = 0; number < 64; ++number) ids.push_back(kGlassProgramIdBase + number);
  for (const uint32_t id : ids) {
    const EffectKernel* kernel = findEffectKernel(id);
    if (!kernel || (id >= kGlassProgramIdBase && !findGlassEffectKernel(id))) continue;
    SCOPED_TRACE(testing::Message() << "program id " << id);
    ASSERT_TRUE(kernel->shader);
    ASSERT_TRUE(kernel->shaderRow);
    const gfx::EffectDescriptor* d = gfx::findEffectDescriptor(id);
    ASSERT_TRUE(d);
    ++programs;
    for (const auto& values : {std::vector<float>(std::begin(plain), std::end(plain)),
                               std::vector<float>(std::begin(varied), std::end(varied))}) {
      std::vector<uint8_t> block(gfx::uniformBlockSize(*d));
      for (size_t i = 0; i * 4 < block.size(); ++i) std::memcpy(block.data() + i * 4, &values[i % values.size()], 4);
      const Uniforms u{block.data()};
      std::vector<float2> points;
      for (int i = 0; i < 300; ++i) points.push_back({-30 + i * 0.37f, 12 + i * 0.21f});
      points.push_back({40, 30});  // a centre
      points.push_back({0, 0});
      std::vector<float4> row(points.size());
      kernel->shaderRow(points.data(), int(points.size()), u, children, row.data());
      for (size_t i = 0; i < points.size(); ++i) {
        const float4 want = kernel->shader(points[i], u, children);
        ASSERT_EQ(std::memcmp(&row[i], &want, sizeof want), 0)
            << "point " << points[i].x << "," << points[i].y << ": " << row[i].r << " " << row[i].a << " vs " << want.r
            << " " << want.a;
      }
    }
  }
  EXPECT_EQ(programs, 18);
}

// The continuous fill and edge band rows (over lanes on the best target, the lowest under
// TARVO_LANES=baseline) give each point its per-pixel colour bit for bit, under uniforms that
// light every lobe of the band and the fill's easing, along rows that cross the shape's edges.
TEST(GlassKernelsTest, ContinuousFillAndBandRowsMatchTheirPixels) {
  const Child none[1] = {{nullptr, [](const void*, float2) { return float4{}; }}};
  const struct {
    const char* name;
    uint32_t program;
    std::vector<float> body;  // after the centre header
  } cases[] = {
      {"fill", kGlassProgramIdBase + 3, {0}},
      {"fill with an offset", kGlassProgramIdBase + 3, {-1.5f}},
      {"band", kGlassProgramIdBase + 4, {0.6f, -0.8f, 6, 3, 10, 4, 0.1f, 0.3f, -0.2f, 0.5f, 0.5f, 2, 1, 0.25f, 0.6f}},
      {"band, flat lobes", kGlassProgramIdBase + 4, {0, 1, 12, 0, 2, 8, 0.9f, 0, 0.4f, 1, 0, 0, 3, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EffectKernel* kernel = findEffectKernel(c.program);
    ASSERT_TRUE(kernel && kernel->shaderRow);
    std::vector<float> values = {60, 40, 50, 30, 14, 1.f / 3};  // centre, half size, radius, pixel
    values.insert(values.end(), c.body.begin(), c.body.end());
    std::vector<uint8_t> block(gfx::uniformBlockSize(*gfx::findEffectDescriptor(c.program)));
    ASSERT_LE(values.size() * 4, block.size());
    std::memcpy(block.data(), values.data(), values.size() * 4);
    const Uniforms u{block.data()};
    std::vector<float2> points;
    for (float y = -2.25f; y < 84; y += 1.5f)
      for (float x = -4.f; x < 124; x += 1.f / 3) points.push_back({x, y});
    std::vector<float4> row(points.size());
    for (size_t start = 0; start < points.size(); start += 256)
      kernel->shaderRow(points.data() + start, int(std::min<size_t>(256, points.size() - start)), u, none,
                        row.data() + start);
    size_t differing = 0, partial = 0;
    for (size_t i = 0; i < points.size(); ++i) {
      const float4 want = kernel->shader(points[i], u, none);
      differing += std::memcmp(&want, &row[i], sizeof want) != 0;
      partial += want.a > 0.001f && want.a < 0.249f;
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(partial, points.size() / 200);  // the edge gives values between 0 and full
  }
}

}  // namespace
}  // namespace tarvo::raster::effects
