// The sweep's coverage against each pixel's exact share of the outline, worked out here by
// clipping the polygon to the pixel's square: steep edges that end on a column boundary, left
// of the area and at negative coordinates are where the sweep takes its column bounds and
// its two-column shortcut, and where an off-by-one column would show.
#include "raster/area_sweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tarvo::raster {
namespace {

struct Vertex {
  double x, y;
};

// The area of a convex polygon inside the unit square at (column, row).
double areaInPixel(std::vector<Vertex> polygon, int column, int row) {
  auto clip = [&](auto inside, auto cross) {
    std::vector<Vertex> out;
    for (size_t i = 0; i < polygon.size(); ++i) {
      const Vertex p = polygon[i], q = polygon[(i + 1) % polygon.size()];
      if (inside(p)) out.push_back(p);
      if (inside(p) != inside(q)) out.push_back(cross(p, q));
    }
    polygon = out;
  };
  auto atX = [](double x) {
    return [x](Vertex p, Vertex q) { return Vertex{x, p.y + (q.y - p.y) * (x - p.x) / (q.x - p.x)}; };
  };
  auto atY = [](double y) {
    return [y](Vertex p, Vertex q) { return Vertex{p.x + (q.x - p.x) * (y - p.y) / (q.y - p.y), y}; };
  };
  clip([&](Vertex p) { return p.x >= column; }, atX(column));
  clip([&](Vertex p) { return p.x <= column + 1; }, atX(column + 1));
  clip([&](Vertex p) { return p.y >= row; }, atY(row));
  clip([&](Vertex p) { return p.y <= row + 1; }, atY(row + 1));
  double twice = 0;
  for (size_t i = 0; i < polygon.size(); ++i) {
    const Vertex p = polygon[i], q = polygon[(i + 1) % polygon.size()];
    twice += p.x * q.y - q.x * p.y;
  }
  return std::fabs(twice) / 2;
}

TEST(AreaSweepTest, EveryPixelTakesItsExactShareOfTheOutline) {
  struct Case {
    const char* name;
    std::vector<Vertex> polygon;  // convex, y on quarter pixels
    gfx::IRect area = gfx::IRect::makeLTRB(0, 0, 14, 12);
  };
  const Case cases[] = {
      {"steep edges ending on column boundaries", {{3, 1}, {4, 1}, {5, 9}, {4, 9}}},
      {"steep edges leaning left", {{6.5, 0.25}, {9.75, 0.25}, {7.25, 10.5}, {4, 10.5}}},
      {"a sliver narrower than a column", {{2.125, 0}, {2.625, 0}, {3.375, 12}, {2.875, 12}}},
      {"edges left of the area", {{-3.5, 2}, {1.5, 2}, {2.25, 8.75}, {-2.75, 8.75}}},
      {"edges at negative x", {{-3.5, 2}, {1.5, 2}, {2.25, 8.75}, {-2.75, 8.75}}, gfx::IRect::makeLTRB(-6, -2, 6, 10)},
      {"steep edges at negative x ending on column boundaries",
       {{-5, -1.75}, {-4, -1.75}, {-3, 7.5}, {-4, 7.5}},
       gfx::IRect::makeLTRB(-6, -2, 6, 10)},
      {"a triangle with shallow and steep sides", {{1, 1.25}, {13.5, 4}, {5.25, 11.75}}},
      {"a diamond across the area's right side", {{10, 0}, {17.5, 6}, {10, 12}, {2.5, 6}}},
  };
  AreaSweep sweep;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SnappedOutline outline;
    for (size_t i = 0; i < c.polygon.size(); ++i) outline.points.push_back({c.polygon[i].x, c.polygon[i].y, i == 0});
    Mask mask{c.area, std::vector<uint8_t>(size_t(c.area.width()) * size_t(c.area.height()), 0)};
    sweep.fill(outline, false, &mask);
    for (int y = mask.area.top; y < mask.area.bottom; ++y)
      for (int x = mask.area.left; x < mask.area.right; ++x)
        EXPECT_NEAR(mask.at(x, y), areaInPixel(c.polygon, x, y) * 255, 0.5 + 1e-9) << "at " << x << "," << y;
  }
}

// A contour that crosses itself covers the two triangles either side of the crossing. Where
// the crossing falls inside a pixel row, the row cannot be swept as one span (its runs change
// halfway down); where it falls on a row's edge or where an edge ends inside a row, the spans
// must stop there, and rows that repeat the one above must stop repeating.
TEST(AreaSweepTest, EdgesThatCrossBeginOrEndInsideARowTakeTheirExactShare) {
  struct Case {
    const char* name;
    std::vector<Vertex> contour;              // y on quarter pixels
    std::vector<std::vector<Vertex>> pieces;  // what the contour covers, convex
    std::vector<Vertex> second = {};          // a second contour, when not empty
  };
  const Case cases[] = {
      {"a bow tie crossing inside a row",
       {{2, 1}, {10, 1}, {2, 10}, {10, 10}},
       {{{2, 1}, {10, 1}, {6, 5.5}}, {{6, 5.5}, {10, 10}, {2, 10}}}},
      {"a bow tie crossing on a row's edge",
       {{2, 1}, {10, 1}, {2, 9}, {10, 9}},
       {{{2, 1}, {10, 1}, {6, 5}}, {{6, 5}, {10, 9}, {2, 9}}}},
      {"a bow tie crossing a quarter into a row",
       {{1, 0.5}, {13, 0.5}, {1, 9.5}, {13, 9.5}},
       {{{1, 0.5}, {13, 0.5}, {7, 5}}, {{7, 5}, {13, 9.5}, {1, 9.5}}}},
      {"edges ending a quarter into rows",
       {{3, 0.25}, {11.5, 2.75}, {6.5, 11.25}},
       {{{3, 0.25}, {11.5, 2.75}, {6.5, 11.25}}}},
      // Rows over vertical sides repeat the row above until a side ends or another edge
      // begins: a row past either that kept the row above's bytes would show here.
      {"a box whose vertical sides end a quarter into a row",
       {{2.5, 0.75}, {9.25, 0.75}, {9.25, 7.25}, {2.5, 7.25}},
       {{{2.5, 0.75}, {9.25, 0.75}, {9.25, 7.25}, {2.5, 7.25}}}},
      {"boxes stacked on a row's edge, the lower one wider",
       {{4.5, 1}, {8.25, 1}, {8.25, 6}, {11.75, 6}, {11.75, 11}, {1.5, 11}, {1.5, 6}, {4.5, 6}},
       {{{4.5, 1}, {8.25, 1}, {8.25, 6}, {4.5, 6}}, {{1.5, 6}, {11.75, 6}, {11.75, 11}, {1.5, 11}}}},
      {"boxes stacked half into a row, the lower one narrower",
       {{1.5, 0}, {12.25, 0}, {12.25, 5.5}, {9.75, 5.5}, {9.75, 12}, {3.5, 12}, {3.5, 5.5}, {1.5, 5.5}},
       {{{1.5, 0}, {12.25, 0}, {12.25, 5.5}, {1.5, 5.5}}, {{3.5, 5.5}, {9.75, 5.5}, {9.75, 12}, {3.5, 12}}}},
      {"a vertical side beside a slanted one",
       {{2.25, 1}, {7.5, 1}, {12.5, 11}, {2.25, 11}},
       {{{2.25, 1}, {7.5, 1}, {12.5, 11}, {2.25, 11}}}},
      {"a slanted side beginning below a vertical box's rows",
       {{3.5, 0.5}, {6.5, 0.5}, {6.5, 6.25}, {10.5, 11.5}, {3.5, 11.5}},
       {{{3.5, 0.5}, {6.5, 0.5}, {6.5, 6.25}, {3.5, 6.25}}, {{3.5, 6.25}, {6.5, 6.25}, {10.5, 11.5}, {3.5, 11.5}}}},
      {"a box beginning inside a row beside a taller one",
       {{1.5, 0.5}, {5.25, 0.5}, {5.25, 11.5}, {1.5, 11.5}},
       {{{1.5, 0.5}, {5.25, 0.5}, {5.25, 11.5}, {1.5, 11.5}}, {{7.75, 4.25}, {12.5, 4.25}, {12.5, 9.75}, {7.75, 9.75}}},
       {{7.75, 4.25}, {12.5, 4.25}, {12.5, 9.75}, {7.75, 9.75}}},
  };
  AreaSweep sweep;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SnappedOutline outline;
    for (size_t i = 0; i < c.contour.size(); ++i) outline.points.push_back({c.contour[i].x, c.contour[i].y, i == 0});
    for (size_t i = 0; i < c.second.size(); ++i) outline.points.push_back({c.second[i].x, c.second[i].y, i == 0});
    const gfx::IRect area = gfx::IRect::makeLTRB(0, 0, 14, 12);
    Mask mask{area, std::vector<uint8_t>(size_t(area.width()) * size_t(area.height()), 0)};
    sweep.fill(outline, false, &mask);
    for (int y = area.top; y < area.bottom; ++y)
      for (int x = area.left; x < area.right; ++x) {
        double share = 0;
        for (const auto& piece : c.pieces) share += areaInPixel(piece, x, y);
        EXPECT_NEAR(mask.at(x, y), share * 255, 0.5 + 1e-9) << "at " << x << "," << y;
      }
  }
}

}  // namespace
}  // namespace tarvo::raster
