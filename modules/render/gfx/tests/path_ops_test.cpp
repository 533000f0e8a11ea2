#include "gfx/path_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarvo::gfx {
namespace {

constexpr double kPi = 3.14159265358979323846;

Path rect(float l, float t, float r, float b, PathFillType type = PathFillType::kWinding) {
  Path p;
  p.addRect(Rect::makeLTRB(l, t, r, b));
  p.setFillType(type);
  return p;
}

// Contours of a result: lists of corners. Also checks each contour is lines closed at the end.
std::vector<std::vector<Point>> contours(const Path& p) {
  std::vector<std::vector<Point>> out;
  std::size_t at = 0;
  bool open = false;
  for (PathVerb v : p.verbs()) {
    switch (v) {
      case PathVerb::kMove:
        EXPECT_FALSE(open) << "a contour left open";
        out.push_back({p.points()[at++]});
        open = true;
        break;
      case PathVerb::kLine: out.back().push_back(p.points()[at++]); break;
      case PathVerb::kClose: open = false; break;
      default: ADD_FAILURE() << "a result holds a curve"; break;
    }
  }
  EXPECT_FALSE(open) << "a contour left open";
  return out;
}

// The shoelace area summed over contours: the covered area when each is turned with it on its left.
double area(const Path& p) {
  double sum = 0;
  for (const auto& c : contours(p))
    for (std::size_t i = 0; i < c.size(); ++i) {
      const Point a = c[i], b = c[(i + 1) % c.size()];
      sum += double(a.x) * b.y - double(b.x) * a.y;
    }
  return sum / 2;
}

// Even-odd point test by crossings, and the winding number, counted independently of the code.
int crossings(const Path& p, float x, float y, bool winding) {
  int n = 0;
  for (const auto& c : contours(p))
    for (std::size_t i = 0; i < c.size(); ++i) {
      const Point a = c[i], b = c[(i + 1) % c.size()];
      if ((a.y <= y) == (b.y <= y)) continue;
      const float cx = a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x);
      if (cx > x) n += winding ? (b.y > a.y ? 1 : -1) : 1;
    }
  return n;
}
bool covers(const Path& p, float x, float y) {
  const bool in = p.isEvenOdd() ? (crossings(p, x, y, false) & 1) : crossings(p, x, y, true) != 0;
  return in != p.isInverseFillType();
}

TEST(PathOpsTest, OverlappingSquaresCombineByEachOperation) {
  const Path a = rect(0, 0, 10, 10), b = rect(5, 5, 15, 15);
  struct Case {
    PathOp op;
    double area;
    bool (*inside)(bool, bool);
  } cases[] = {
      {PathOp::kDifference, 75, [](bool x, bool y) { return x && !y; }},
      {PathOp::kIntersect, 25, [](bool x, bool y) { return x && y; }},
      {PathOp::kUnion, 175, [](bool x, bool y) { return x || y; }},
      {PathOp::kXor, 150, [](bool x, bool y) { return x != y; }},
      {PathOp::kReverseDifference, 75, [](bool x, bool y) { return y && !x; }},
  };
  for (const Case& c : cases) {
    Path out;
    ASSERT_TRUE(opPaths(a, b, c.op, &out)) << int(c.op);
    EXPECT_EQ(out.fillType(), PathFillType::kEvenOdd);
    EXPECT_NEAR(std::fabs(area(out)), c.area, 1e-3) << int(c.op);
    for (float y = 0.25f; y < 16; y += 1.5f)
      for (float x = 0.25f; x < 16; x += 1.5f) {
        const bool inA = x < 10 && y<10, inB = x> 5 && y > 5 && x < 15 && y < 15;
        EXPECT_EQ(covers(out, x, y), c.inside(inA, inB)) << int(c.op) << " at " << x << "," << y;
      }
  }
}

TEST(PathOpsTest, InverseOperandsAndEmptyResults) {
  const Path a = rect(0, 0, 10, 10), far = rect(20, 20, 30, 30);
  Path out;
  // The outside of a minus b reaches out to infinity: an inverse result.
  ASSERT_TRUE(
      opPaths(rect(0, 0, 10, 10, PathFillType::kInverseWinding), rect(5, 5, 15, 15), PathOp::kDifference, &out));
  EXPECT_EQ(out.fillType(), PathFillType::kInverseEvenOdd);
  EXPECT_FALSE(covers(out, 2, 2));
  EXPECT_FALSE(covers(out, 12, 12));
  EXPECT_TRUE(covers(out, 40, -40));
  // Disjoint intersections and a path against itself leave nothing, and succeed.
  ASSERT_TRUE(opPaths(a, far, PathOp::kIntersect, &out));
  EXPECT_TRUE(out.isEmpty());
  ASSERT_TRUE(opPaths(a, a, PathOp::kXor, &out));
  EXPECT_TRUE(out.isEmpty());
  ASSERT_TRUE(opPaths(a, a, PathOp::kDifference, &out));
  EXPECT_TRUE(out.isEmpty());
  // Squares sharing a side merge into one four-cornered contour.
  ASSERT_TRUE(opPaths(a, rect(10, 0, 20, 10), PathOp::kUnion, &out));
  ASSERT_EQ(contours(out).size(), 1u);
  EXPECT_EQ(contours(out)[0].size(), 4u);
  EXPECT_NEAR(std::fabs(area(out)), 200, 1e-3);
  // Not a number anywhere: refused, the result left alone.
  Path bad;
  bad.moveTo(0, 0).lineTo(NAN, 4).lineTo(4, 4).close();
  Path kept = far;
  EXPECT_FALSE(opPaths(a, bad, PathOp::kUnion, &kept));
  EXPECT_FALSE(simplifyPath(bad, &kept));
  EXPECT_FALSE(pathAsWinding(bad, &kept));
  EXPECT_EQ(kept, far);
  // More lines than the bound: refused as well.
  Path many;
  many.moveTo(0, 0);
  for (std::size_t i = 1; i <= kPathOpMaxLines; ++i) many.lineTo(float(i % 100), float(i % 2) * 10);
  EXPECT_FALSE(opPaths(a, many, PathOp::kUnion, &kept));
  EXPECT_EQ(kept, far);
}

TEST(PathOpsTest, CurvesAreCombinedWithinTolerance) {
  Path one, two;
  one.addCircle(0, 0, 10);
  two.addCircle(10, 0, 10);
  const double lens = 2 * 100 * std::acos(0.5) - 5 * std::sqrt(400.0 - 100.0);
  Path out;
  ASSERT_TRUE(opPaths(one, two, PathOp::kUnion, &out));
  EXPECT_NEAR(std::fabs(area(out)), 2 * kPi * 100 - lens, 0.6);
  ASSERT_TRUE(opPaths(one, two, PathOp::kIntersect, &out));
  EXPECT_NEAR(std::fabs(area(out)), lens, 0.3);
  EXPECT_TRUE(covers(out, 5, 0));
  EXPECT_FALSE(covers(out, -5, 0));
}

TEST(PathOpsTest, SimplifyAndWindingKeepTheFilledArea) {
  // A five-pointed star drawn in one stroke: the middle pentagon is covered twice.
  Path star;
  for (int i = 0; i < 5; ++i) {
    const double a = -kPi / 2 + i * 4 * kPi / 5;
    const float x = float(50 + 40 * std::cos(a)), y = float(50 + 40 * std::sin(a));
    i == 0 ? star.moveTo(x, y) : star.lineTo(x, y);
  }
  star.close();
  // Areas of the whole star and of the middle pentagon (inner corners at r).
  const double r = 40 * std::cos(2 * kPi / 5) / std::cos(kPi / 5);
  const double whole = 10 * 0.5 * 40 * r * std::sin(kPi / 5), pentagon = 2.5 * r * r * std::sin(2 * kPi / 5);
  struct Case {
    PathFillType type;
    bool centreCovered;
    double area;
  } cases[] = {{PathFillType::kWinding, true, whole}, {PathFillType::kEvenOdd, false, whole - pentagon}};
  for (const Case& c : cases) {
    star.setFillType(c.type);
    Path simple, winding;
    ASSERT_TRUE(simplifyPath(star, &simple));
    ASSERT_TRUE(pathAsWinding(star, &winding));
    EXPECT_EQ(winding.fillType(), PathFillType::kWinding);
    EXPECT_NEAR(std::fabs(area(simple)), c.area, 0.05);
    for (const Path* p : {&simple, &winding}) {
      EXPECT_EQ(covers(*p, 50, 52), c.centreCovered);
      EXPECT_TRUE(covers(*p, 50, 14));   // a point of the star
      EXPECT_FALSE(covers(*p, 10, 90));  // outside
    }
  }
  // A winding path is its own winding form.
  star.setFillType(PathFillType::kWinding);
  Path same;
  ASSERT_TRUE(pathAsWinding(star, &same));
  EXPECT_EQ(same, star);
  // Nested squares turned the same way: even-odd leaves the inner one open, and so must the
  // winding form.
  Path nested = rect(0, 0, 30, 30, PathFillType::kEvenOdd);
  nested.addRect(Rect::makeLTRB(10, 10, 20, 20));
  ASSERT_TRUE(pathAsWinding(nested, &same));
  EXPECT_FALSE(covers(same, 15, 15));
  EXPECT_TRUE(covers(same, 5, 15));
  EXPECT_NEAR(std::fabs(area(same)), 800, 1e-3);
}

// The pieces a stroke is made of, as our stroker lays them out: a quadrilateral along each
// short line of a closed cubic that crosses itself and, at each joint, two slivers between the
// neighbours' ends and a miter, all turned the same way so that they add up under the winding
// rule. Hundreds of pieces overlap at tiny angles along the curve, many at once where it crosses.
Path strokePieces(int steps) {
  constexpr float h = 2;  // half the stroke's width
  const Point c[4] = {{60, 40}, {70, 70}, {90, 30}, {104, 60}};
  std::vector<Point> pts;
  for (int i = 0; i <= steps; ++i) {
    const float t = float(i) / float(steps), u = 1 - t;
    pts.push_back({u * u * u * c[0].x + 3 * u * u * t * c[1].x + 3 * u * t * t * c[2].x + t * t * t * c[3].x,
                   u * u * u * c[0].y + 3 * u * u * t * c[1].y + 3 * u * t * t * c[2].y + t * t * t * c[3].y});
  }
  pts.push_back(c[0]);  // closed back to the start
  Path out;
  const auto piece = [&](std::vector<Point> poly) {
    double turn = 0;
    for (std::size_t i = 0; i < poly.size(); ++i)
      turn += double(poly[i].x) * poly[(i + 1) % poly.size()].y - double(poly[(i + 1) % poly.size()].x) * poly[i].y;
    if (turn == 0) return;
    if (turn < 0) std::reverse(poly.begin(), poly.end());
    out.moveTo(poly[0].x, poly[0].y);
    for (std::size_t i = 1; i < poly.size(); ++i) out.lineTo(poly[i].x, poly[i].y);
    out.close();
  };
  std::vector<Point> normals;  // unit normals of the lines
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const float dx = pts[i].x - pts[i - 1].x, dy = pts[i].y - pts[i - 1].y, len = std::hypot(dx, dy);
    normals.push_back({-dy / len, dx / len});
    const Point n{normals.back().x * h, normals.back().y * h};
    piece({{pts[i - 1].x + n.x, pts[i - 1].y + n.y},
           {pts[i].x + n.x, pts[i].y + n.y},
           {pts[i].x - n.x, pts[i].y - n.y},
           {pts[i - 1].x - n.x, pts[i - 1].y - n.y}});
  }
  for (std::size_t i = 0; i < normals.size(); ++i) {
    const Point p = pts[i + 1], n1 = normals[i], n2 = normals[(i + 1) % normals.size()];
    for (float side : {1.f, -1.f})
      piece({p, {p.x + side * h * n1.x, p.y + side * h * n1.y}, {p.x + side * h * n2.x, p.y + side * h * n2.y}});
    const float k = h / (1 + n1.x * n2.x + n1.y * n2.y), side = n1.x * n2.y - n1.y * n2.x > 0 ? 1.f : -1.f;
    piece({p,
           {p.x + side * h * n1.x, p.y + side * h * n1.y},
           {p.x + side * k * (n1.x + n2.x), p.y + side * k * (n1.y + n2.y)},
           {p.x + side * h * n2.x, p.y + side * h * n2.y}});
  }
  return out;
}

TEST(PathOpsTest, SimplifyKeepsTheAreaOfManyOverlappingPieces) {
  // Rounding where pieces cross moved their ends apart, so the kept outline did not close and
  // whole stretches of the stroke were lost.
  for (int steps : {24, 48, 100, 200}) {
    const Path pieces = strokePieces(steps);
    Path simple;
    ASSERT_TRUE(simplifyPath(pieces, &simple)) << steps;
    EXPECT_EQ(simple.fillType(), PathFillType::kEvenOdd);
    // Points off the quarter grid, by winding in the pieces and by crossings in the result:
    // none may change sides but one lying within rounding distance of an edge.
    const auto before = contours(pieces), after = contours(simple);
    const auto winding = [](const std::vector<std::vector<Point>>& cs, float x, float y) {
      int n = 0;
      for (const auto& c : cs)
        for (std::size_t i = 0; i < c.size(); ++i) {
          const Point a = c[i], b = c[(i + 1) % c.size()];
          if ((a.y <= y) == (b.y <= y)) continue;
          if (a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x) > x) n += b.y > a.y ? 1 : -1;
        }
      return n;
    };
    int covered = 0, differing = 0;
    for (float y = 30.13f; y < 72; y += 0.25f)
      for (float x = 54.07f; x < 110; x += 0.25f) {
        const bool in = winding(before, x, y) != 0;
        covered += in;
        differing += in != ((winding(after, x, y) & 1) != 0);
      }
    EXPECT_GT(covered, 5000) << steps;
    EXPECT_LE(differing, 1) << steps << " steps: " << differing << " of " << covered << " points change";
  }
}

}  // namespace
}  // namespace tarvo::gfx
