// Aliased coverage samples pixel centres: a centre exactly on a left or top edge is out, on a
// right or bottom edge in, so shapes that share an edge take every centre along it once.
#include "raster/coverage.h"
#include "raster/snapped_outline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

namespace tarvo::raster {
namespace {

using gfx::Path;

Path polygon(const std::vector<gfx::Point>& points) {
  Path p;
  p.moveTo(points[0].x, points[0].y);
  for (size_t i = 1; i < points.size(); ++i) p.lineTo(points[i].x, points[i].y);
  p.close();
  return p;
}

// Pieces that tile a rectangle (l, t, r, b) between them: their aliased masks must add up
// to exactly the rectangle's pixels — the columns whose centres lie in (l, r] and rows in
// (t, b] — with no pixel left out or taken twice.
TEST(CoverageTest, AliasedPiecesTileWithoutGapsOrOverlaps) {
  struct Case {
    const char* name;
    gfx::Rect whole;
    std::vector<std::vector<gfx::Point>> pieces;
  };
  const Case cases[] = {
      {"rect at .5 edges",
       gfx::Rect::makeLTRB(10.5f, 10.5f, 40.5f, 50.5f),
       {{{10.5f, 10.5f}, {40.5f, 10.5f}, {40.5f, 50.5f}, {10.5f, 50.5f}}}},
      {"two rects meeting at x = 20.5",
       gfx::Rect::makeLTRB(3.5f, 4.5f, 37.5f, 29.5f),
       {{{3.5f, 4.5f}, {20.5f, 4.5f}, {20.5f, 29.5f}, {3.5f, 29.5f}},
        {{20.5f, 4.5f}, {37.5f, 4.5f}, {37.5f, 29.5f}, {20.5f, 29.5f}}}},
      // The diagonal passes through pixel centres (a box border's mitred corner).
      {"two triangles meeting on a diagonal",
       gfx::Rect::makeLTRB(0, 0, 32, 32),
       {{{0, 0}, {32, 0}, {32, 32}}, {{0, 0}, {32, 32}, {0, 32}}}},
      // Four triangles meeting at a point off the grid (a mesh).
      {"a fan around an inner point",
       gfx::Rect::makeLTRB(2, 3, 40, 30),
       {{{2, 3}, {40, 3}, {17.3f, 11.5f}},
        {{40, 3}, {40, 30}, {17.3f, 11.5f}},
        {{40, 30}, {2, 30}, {17.3f, 11.5f}},
        {{2, 30}, {2, 3}, {17.3f, 11.5f}}}},
  };
  const gfx::IRect area = gfx::IRect::makeLTRB(0, 0, 48, 56);
  auto rasterizer = makeCoverageRasterizer(CoverageBackend::kAgg);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> sum(size_t(area.width()) * area.height(), 0);
    for (const auto& piece : c.pieces) {
      const Path path = polygon(piece);
      Shape shape;
      shape.path = &path;
      shape.antiAlias = false;
      Mask mask{area, std::vector<uint8_t>(sum.size(), 0)};
      rasterizer->rasterize(shape, &mask);
      for (size_t i = 0; i < sum.size(); ++i) sum[i] += mask.coverage[i];
    }
    int wrong = 0;
    for (int y = area.top; y < area.bottom; ++y)
      for (int x = area.left; x < area.right; ++x) {
        const float cx = x + 0.5f, cy = y + 0.5f;
        const bool in = cx > c.whole.left && cx <= c.whole.right && cy > c.whole.top && cy <= c.whole.bottom;
        const int got = sum[size_t(y - area.top) * area.width() + (x - area.left)];
        if (got != (in ? 255 : 0) && ++wrong <= 5)
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << got << (in ? " inside" : " outside");
      }
    EXPECT_EQ(wrong, 0);
  }
}

// Anti-aliased fills take Skia's edge coverage: at the edge pixels where an exact
// fill of the true outline is furthest from Skia's (a quarter-pixel snap of the
// vertices' y, Skia's stepping of curves, ellipses as conics), ours stays within 8
// levels of the values CanvasKit gives for the same path.
TEST(CoverageTest, AntiAliasedFillsMatchTheLibrarysEdgeCoverage) {
  struct Pixel {
    int x, y, library;
  };
  struct Case {
    const char* name;
    int width, height;
    std::function<void(Path&)> build;
    std::vector<Pixel> pixels;
  };
  const Case cases[] = {
      {"a triangle with sloped edges",
       100,
       100,
       [](Path& p) {
         p = polygon({{10.3f, 12.7f}, {90.2f, 30.1f}, {40.6f, 88.9f}});
       },
       {{88, 29, 93}, {84, 28, 59}, {86, 29, 204}, {87, 29, 148}, {89, 29, 38}, {83, 28, 114}}},
      {"two quads",
       100,
       100,
       [](Path& p) { p.moveTo(10, 80).quadTo(50, -20, 90, 80).quadTo(50, 40, 10, 80).close(); },
       {{32, 39, 64}, {29, 43, 205}, {70, 43, 204}, {67, 39, 66}, {47, 30, 161}, {52, 30, 160}}},
      {"a monotonic cubic",
       200,
       120,
       [](Path& p) { p.moveTo(10, 110).cubicTo(10, 40, 100, 10, 190, 10).lineTo(190, 110).close(); },
       {{109, 18, 67}, {43, 47, 178}, {172, 10, 183}, {60, 36, 56}, {174, 10, 203}, {173, 10, 192}}},
      {"a circle of radius 37.3",
       100,
       100,
       [](Path& p) { p.addOval(gfx::Rect::makeLTRB(13.0f, 13.4f, 87.6f, 88.0f)); },
       {{21, 74, 40}, {26, 79, 40}, {61, 15, 159}, {45, 13, 0}, {46, 13, 28}, {47, 13, 54}}},
      {"a circle of radius 20",
       100,
       100,
       [](Path& p) { p.addOval(gfx::Rect::makeLTRB(20.5f, 20.5f, 60.5f, 60.5f)); },
       {{38, 20, 63}, {42, 20, 63}, {46, 21, 110}, {34, 21, 111}, {36, 60, 53}}},
  };
  auto rasterizer = makeCoverageRasterizer(CoverageBackend::kAgg);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Path path;
    c.build(path);
    Shape shape;
    shape.path = &path;
    Mask mask{gfx::IRect::makeLTRB(0, 0, c.width, c.height), std::vector<uint8_t>(size_t(c.width) * c.height, 0)};
    rasterizer->rasterize(shape, &mask);
    for (const Pixel& px : c.pixels) EXPECT_NEAR(mask.at(px.x, px.y), px.library, 8) << "pixel " << px.x << "," << px.y;
  }
}

// Anti-aliased strokes take Skia's outline (offsets fitted as quads and stepped as
// Skia steps them, its joins and caps): at the edge pixels where AGG's stroker was
// furthest from Skia, ours stays within 8 levels of CanvasKit's values.
TEST(CoverageTest, AntiAliasedStrokesMatchTheLibrarysEdgeCoverage) {
  struct Pixel {
    int x, y, library;
  };
  struct Case {
    const char* name;
    float width;
    gfx::StrokeCap cap;
    gfx::StrokeJoin join;
    std::function<void(Path&)> build;
    std::vector<Pixel> pixels;
  };
  auto zigzag = [](Path& p) { p.moveTo(10.5f, 80.2f).lineTo(40.3f, 20.7f).lineTo(60.1f, 75.4f).lineTo(90.6f, 15.3f); };
  const Case cases[] = {
      {"a polyline, mitred with butt ends",
       6,
       gfx::StrokeCap::kButt,
       gfx::StrokeJoin::kMiter,
       zigzag,
       {{91, 15, 39}, {40, 13, 109}, {89, 14, 45}, {92, 16, 167}, {8, 79, 30}, {9, 79, 157}}},
      {"a polyline, round joins and caps",
       7,
       gfx::StrokeCap::kRound,
       gfx::StrokeJoin::kRound,
       zigzag,
       {{7, 81, 240}, {38, 17, 114}, {39, 17, 221}, {7, 82, 75}, {60, 78, 246}, {40, 17, 214}}},
      {"a polyline, bevelled with square ends",
       7,
       gfx::StrokeCap::kSquare,
       gfx::StrokeJoin::kBevel,
       zigzag,
       {{37, 19, 183}, {89, 10, 72}, {11, 84, 182}, {38, 19, 179}, {90, 11, 195}, {57, 76, 142}}},
      {"a quad",
       8,
       gfx::StrokeCap::kButt,
       gfx::StrokeJoin::kMiter,
       [](Path& p) { p.moveTo(10, 80).quadTo(50, -20, 90, 80); },
       {{35, 31, 62}, {64, 31, 62}, {32, 45, 146}, {75, 43, 124}, {37, 40, 32}}},
      {"a closed triangle",
       5,
       gfx::StrokeCap::kButt,
       gfx::StrokeJoin::kMiter,
       [](Path& p) {
         p = polygon({{20, 20}, {80, 30}, {50, 85}});
       },
       {{80, 27, 142}, {81, 27, 99}, {82, 27, 57}, {75, 26, 98}, {78, 27, 226}}},
  };
  auto rasterizer = makeCoverageRasterizer(CoverageBackend::kAgg);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Path path;
    c.build(path);
    Shape shape;
    shape.path = &path;
    shape.stroke = true;
    shape.strokeWidth = c.width;
    shape.cap = c.cap;
    shape.join = c.join;
    Mask mask{gfx::IRect::makeLTRB(0, 0, 100, 100), std::vector<uint8_t>(100 * 100, 0)};
    rasterizer->rasterize(shape, &mask);
    for (const Pixel& px : c.pixels) EXPECT_NEAR(mask.at(px.x, px.y), px.library, 8) << "pixel " << px.x << "," << px.y;
  }
}

// A shape reaching beyond the snapped outline's fixed point is filled or stroked by AGG's own
// rasteriser instead, which builds its path only once the library's outline is refused.
TEST(CoverageTest, ShapesBeyondTheSnappedOutlinesReachStillCover) {
  constexpr float kFar = 2.5f * kSnappedOutlineLimit;
  const Path band = polygon({{-kFar, 40}, {kFar, 40}, {kFar, 60}, {-kFar, 60}});
  Path line;
  line.moveTo(-kFar, 50).lineTo(kFar, 50);
  const std::vector<float> dashes = {30, 10};
  struct Case {
    const char* name;
    const Path* path;
    bool stroke;
    const std::vector<float>* dash;
    int insideX;  // a column the shape covers wholly at row 50
  };
  const Case cases[] = {
      {"a fill", &band, false, nullptr, 50},
      {"a stroke", &line, true, nullptr, 50},
      {"a dashed stroke", &line, true, &dashes, 5},
  };
  auto rasterizer = makeCoverageRasterizer(CoverageBackend::kAgg);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shape shape;
    shape.path = c.path;
    shape.stroke = c.stroke;
    shape.strokeWidth = 20;
    shape.dash = c.dash;
    Mask mask{gfx::IRect::makeLTRB(0, 0, 100, 100), std::vector<uint8_t>(100 * 100, 0)};
    rasterizer->rasterize(shape, &mask);
    EXPECT_EQ(mask.at(c.insideX, 50), 255);
    EXPECT_EQ(mask.at(c.insideX, 45), 255);
    EXPECT_EQ(mask.at(c.insideX, 20), 0);
    EXPECT_EQ(mask.at(c.insideX, 80), 0);
  }
}

// Overlapping contours cover a pixel once under winding (the union) and by parity under
// even-odd, where summing each contour's area would count the overlap twice. Two rectangles
// share column 10: A covers [10.25, 11) of it, B [10.5, 11).
TEST(CoverageTest, OverlappingContoursCoverAPixelOnce) {
  struct Case {
    const char* name;
    bool evenOdd;
    bool secondReversed;
    int column10, column15;
  };
  const Case cases[] = {
      {"winding, same direction: the union", false, false, 191, 255},
      {"winding, opposite directions: the difference", false, true, 64, 0},
      {"even-odd: one or the other", true, false, 64, 0},
  };
  auto rasterizer = makeCoverageRasterizer(CoverageBackend::kAgg);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Path path;
    path.addRect(gfx::Rect::makeLTRB(10.25f, 4, 20, 12));
    path.addRect(gfx::Rect::makeLTRB(10.5f, 4, 30, 12),
                 c.secondReversed ? gfx::PathDirection::kCCW : gfx::PathDirection::kCW);
    if (c.evenOdd) path.setFillType(gfx::PathFillType::kEvenOdd);
    Shape shape;
    shape.path = &path;
    Mask mask{gfx::IRect::makeLTRB(0, 0, 40, 16), std::vector<uint8_t>(40 * 16, 0)};
    rasterizer->rasterize(shape, &mask);
    EXPECT_NEAR(mask.at(10, 8), c.column10, 1);
    EXPECT_EQ(mask.at(15, 8), c.column15);
    EXPECT_EQ(mask.at(9, 8), 0);
    EXPECT_EQ(mask.at(25, 8), 255);
  }
}

// The outline handed to the sweep: every vertex's y on a quarter pixel; curves stay within
// a quarter pixel of the true curve; one contour per contour of the path; coordinates
// beyond the fixed point's reach are refused.
TEST(CoverageTest, SnappedOutlinesKeepTheLibrarysGrid) {
  Path shapes;
  shapes.addOval(gfx::Rect::makeLTRB(3.3f, 4.1f, 60.7f, 31.9f));
  shapes.moveTo(70.2f, 5.9f).quadTo(90.4f, 60.3f, 110.6f, 7.7f).cubicTo(100, 40, 80, -10, 70.2f, 30.1f).close();
  const gfx::Matrix matrix = gfx::Matrix::makeAll(1.1f, 0.2f, 2.3f, -0.1f, 0.9f, 5.6f, 0, 0, 1);
  SnappedOutline out;
  ASSERT_TRUE(snapOutline(shapes, matrix, &out));
  int contours = 0;
  for (const SnappedOutline::Point& p : out.points) {
    contours += p.moveTo;
    EXPECT_EQ(p.y * 4, std::round(p.y * 4)) << p.x << "," << p.y;
  }
  EXPECT_EQ(contours, 2);
  // The oval's vertices lie on the mapped ellipse to within the snap and the conic's quads.
  for (const SnappedOutline::Point& p : out.points) {
    if (p.x > 75) continue;  // the second contour
    const auto inv = matrix.invert();
    ASSERT_TRUE(inv.has_value());
    const gfx::Point local = inv->mapXY(float(p.x), float(p.y));
    const double nx = (local.x - 32.0) / 28.7, ny = (local.y - 18.0) / 13.9;
    EXPECT_NEAR(std::hypot(nx, ny), 1.0, 0.4 / 13.9) << p.x << "," << p.y;
  }

  Path far;
  far.moveTo(0, 0).lineTo(9000, 10).lineTo(10, 20).close();
  EXPECT_FALSE(snapOutline(far, gfx::Matrix(), &out));
  Path notFinite;
  notFinite.moveTo(0, 0).lineTo(NAN, 10).lineTo(10, 20).close();
  EXPECT_FALSE(snapOutline(notFinite, gfx::Matrix(), &out));
}

}  // namespace
}  // namespace tarvo::raster
