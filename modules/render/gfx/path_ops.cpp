// Combining filled areas. Both paths are flattened to closed polygons whose corners are rounded
// to a fine integer grid; every line is split where it meets another, and routed through the
// grid points where lines cross or end close by, so that lines only touch at their ends. Each
// distinct piece is then kept when the combined area differs on its two sides (the windings of
// both paths are counted there, in exact arithmetic on grid values), turned so that the kept
// area lies on its left, and the kept pieces are chained into closed contours.
#include "path_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvo::gfx {
namespace {

struct DPoint {
  double x, y;
};

double cross(DPoint a, DPoint b) { return a.x * b.y - a.y * b.x; }
DPoint sub(DPoint a, DPoint b) { return {a.x - b.x, a.y - b.y}; }

// A polygon side of one operand, in path units, in the path's own direction.
struct Line {
  DPoint a, b;
  int operand;
};

bool finitePath(const Path& path) {
  for (const Point& p : path.points())
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  return true;
}

// Appends the path's contours as closed polygons (an open contour closes back to its start, as
// filling treats it). False once more than the line budget is used.
bool flatten(const Path& path, int operand, double tolerance, std::vector<Line>& out) {
  const auto& pts = path.points();
  std::size_t at = 0;
  DPoint start{0, 0}, last{0, 0};
  bool open = false;
  const auto line = [&](DPoint to) {
    if (to.x != last.x || to.y != last.y) out.push_back({last, to, operand});
    last = to;
    open = true;
  };
  const auto closeContour = [&] {
    if (open) line(start);
    open = false;
    last = start;
  };
  const auto pointAt = [&](std::size_t i) { return DPoint{pts[i].x, pts[i].y}; };
  // A curve as n equal steps of its parameter, n from the bound on its second derivative.
  const auto curve = [&](const DPoint* c, int order) {
    double bend = 0;
    for (int i = 0; i + 2 <= order; ++i)
      bend = std::max(bend, std::hypot(c[i].x - 2 * c[i + 1].x + c[i + 2].x, c[i].y - 2 * c[i + 1].y + c[i + 2].y));
    const double factor = order == 2 ? 2.0 : 6.0;
    const int n = int(std::clamp(std::ceil(std::sqrt(factor * bend / (8 * tolerance))), 1.0, 1024.0));
    for (int i = 1; i <= n; ++i) {
      const double t = double(i) / n, u = 1 - t;
      if (order == 2) {
        line({u * u * c[0].x + 2 * u * t * c[1].x + t * t * c[2].x,
              u * u * c[0].y + 2 * u * t * c[1].y + t * t * c[2].y});
      } else {
        line({u * u * u * c[0].x + 3 * u * u * t * c[1].x + 3 * u * t * t * c[2].x + t * t * t * c[3].x,
              u * u * u * c[0].y + 3 * u * u * t * c[1].y + 3 * u * t * t * c[2].y + t * t * t * c[3].y});
      }
    }
  };
  for (PathVerb verb : path.verbs()) {
    switch (verb) {
      case PathVerb::kMove:
        closeContour();
        start = last = pointAt(at++);
        break;
      case PathVerb::kLine: line(pointAt(at++)); break;
      case PathVerb::kQuad: {
        const DPoint c[3] = {last, pointAt(at), pointAt(at + 1)};
        curve(c, 2);
        at += 2;
        break;
      }
      case PathVerb::kCubic: {
        const DPoint c[4] = {last, pointAt(at), pointAt(at + 1), pointAt(at + 2)};
        curve(c, 3);
        at += 3;
        break;
      }
      case PathVerb::kClose: closeContour(); break;
    }
    if (out.size() > kPathOpMaxLines) return false;
  }
  closeContour();
  return out.size() <= kPathOpMaxLines;
}

// A directed piece between two grid corners, of one operand.
struct Piece {
  std::int64_t from, to;  // corner indices
  int operand;
};

class Combiner {
 public:
  Combiner(std::vector<Line> lines, double grid) : grid_(grid) {
    for (const Line& l : lines) {
      const DPoint a = snap(l.a), b = snap(l.b);
      if (a.x != b.x || a.y != b.y) lines_.push_back({a, b, l.operand});
    }
  }

  // Splits the lines so that they only touch at their ends and gathers the pieces. Crossings
  // are rounded to the grid, and rounding bends the pieces a little, enough to make them cross
  // close neighbours they did not cross before. So every grid point that is an end or a rounded
  // crossing is a "hot" cell, and each line is routed through the centre of every hot cell it
  // passes through: lines that cross then meet at the shared centre, and the bent pieces cannot
  // cross anything new. Pieces that still meet another inside (an end landing exactly on
  // another piece) are routed again, a few rounds at most.
  void split() {
    for (int round = 0; round < kMaxSplitRounds; ++round)
      if (!routeThroughHotCells()) break;
    for (const Line& l : lines_) {
      const std::int64_t from = corner(l.a), to = corner(l.b);
      if (from != to) pieces_.push_back({from, to, l.operand});
    }
  }

  // The pieces where inside(windingOne, windingTwo) differs on the two sides, turned so that
  // inside-XOR-outerInside is on their left, chained into closed contours.
  template <typename Inside>
  Path outline(Inside inside, bool outerInside, PathFillType fillType) {
    indexPieces();
    std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      const Piece& p = pieces_[i];
      groups[{std::min(p.from, p.to), std::max(p.from, p.to)}].push_back(i);
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> kept;
    for (const auto& [key, members] : groups) {
      const DPoint u = corners_[std::size_t(key.first)], v = corners_[std::size_t(key.second)];
      int left[2], right[2];
      sides(u, v, members, left, right);
      const bool inLeft = inside(left[0], left[1]) != outerInside;
      const bool inRight = inside(right[0], right[1]) != outerInside;
      if (inLeft == inRight) continue;
      kept.push_back(inLeft ? key : std::pair{key.second, key.first});
    }
    return chain(kept, fillType);
  }

 private:
  DPoint snap(DPoint p) const { return {std::nearbyint(p.x / grid_), std::nearbyint(p.y / grid_)}; }

  std::int64_t corner(DPoint p) {
    const auto key = std::pair{std::int64_t(p.x), std::int64_t(p.y)};
    const auto [it, added] = cornerIds_.try_emplace(key, std::int64_t(corners_.size()));
    if (added) corners_.push_back(p);
    return it->second;
  }

  static constexpr int kMaxSplitRounds = 8;

  static bool same(DPoint a, DPoint b) { return a.x == b.x && a.y == b.y; }

  // Calls visit(i, j) for every pair of lines whose bounds overlap.
  template <typename Visit>
  void forOverlappingPairs(Visit visit) const {
    std::vector<std::size_t> order(lines_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto minX = [&](std::size_t i) { return std::min(lines_[i].a.x, lines_[i].b.x); };
    std::sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return minX(i) < minX(j); });
    for (std::size_t oi = 0; oi < order.size(); ++oi) {
      const Line& p = lines_[order[oi]];
      const double pMaxX = std::max(p.a.x, p.b.x);
      const double pMinY = std::min(p.a.y, p.b.y), pMaxY = std::max(p.a.y, p.b.y);
      for (std::size_t oj = oi + 1; oj < order.size() && minX(order[oj]) <= pMaxX; ++oj) {
        const Line& q = lines_[order[oj]];
        if (std::max(q.a.y, q.b.y) < pMinY || std::min(q.a.y, q.b.y) > pMaxY) continue;
        visit(order[oi], order[oj]);
      }
    }
  }

  // How p and q meet. Grid coordinates are whole numbers small enough that these products
  // are exact, so "crosses" and "touches" are decided exactly.
  enum class Meeting { kApart, kAtEnds, kInside };
  static Meeting meet(const Line& p, const Line& q, DPoint* crossing) {
    const DPoint r = sub(p.b, p.a), s = sub(q.b, q.a), qp = sub(q.a, p.a);
    const double denom = cross(r, s);
    if (denom != 0) {
      // p.a + t·r = q.a + u·s, with t = tn / d and u = un / d.
      double tn = cross(qp, s), un = cross(qp, r), d = denom;
      if (d < 0) tn = -tn, un = -un, d = -d;
      if (tn < 0 || tn > d || un < 0 || un > d) return Meeting::kApart;
      if ((tn == 0 || tn == d) && (un == 0 || un == d)) return Meeting::kAtEnds;
      const double t = tn / d;
      *crossing = {p.a.x + r.x * t, p.a.y + r.y * t};
      return Meeting::kInside;
    }
    if (cross(qp, r) != 0) return Meeting::kApart;  // parallel, apart
    // On one line: they overlap when an end of one lies inside the other.
    const double rr = r.x * r.x + r.y * r.y, ss = s.x * s.x + s.y * s.y;
    for (DPoint e : {q.a, q.b}) {
      const DPoint d = sub(e, p.a);
      const double dot = d.x * r.x + d.y * r.y;
      if (dot > 0 && dot < rr) return Meeting::kInside;
    }
    for (DPoint e : {p.a, p.b}) {
      const DPoint d = sub(e, q.a);
      const double dot = d.x * s.x + d.y * s.y;
      if (dot > 0 && dot < ss) return Meeting::kInside;
    }
    return Meeting::kAtEnds;  // the same line, or end to end
  }

  // Whether the segment a→b passes through the cell of grid point c (its square of side 1,
  // widened a hair so that a crossing rounded to c is always found inside it).
  static bool passesThrough(DPoint a, DPoint b, DPoint c) {
    constexpr double h = 0.5 + 1e-7;
    if (std::max(a.x, b.x) < c.x - h || std::min(a.x, b.x) > c.x + h || std::max(a.y, b.y) < c.y - h ||
        std::min(a.y, b.y) > c.y + h)
      return false;
    // The square's corners lie on both sides of the segment's line, or on it.
    const DPoint d = sub(b, a);
    bool below = false, above = false;
    for (DPoint k :
         {DPoint{c.x - h, c.y - h}, DPoint{c.x + h, c.y - h}, DPoint{c.x - h, c.y + h}, DPoint{c.x + h, c.y + h}}) {
      const double side = cross(d, sub(k, a));
      below |= side <= 0;
      above |= side >= 0;
    }
    return below && above;
  }

  // One round of routing; false when no two lines met inside, so nothing changed.
  bool routeThroughHotCells() {
    std::vector<DPoint> hot;
    bool anyInside = false;
    forOverlappingPairs([&](std::size_t i, std::size_t j) {
      DPoint at{NAN, NAN};
      if (meet(lines_[i], lines_[j], &at) != Meeting::kInside) return;
      anyInside = true;
      if (!std::isnan(at.x)) hot.push_back({std::nearbyint(at.x), std::nearbyint(at.y)});
    });
    if (!anyInside) return false;
    for (const Line& l : lines_) {
      hot.push_back(l.a);
      hot.push_back(l.b);
    }
    std::sort(hot.begin(), hot.end(), [](DPoint a, DPoint b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    hot.erase(std::unique(hot.begin(), hot.end(), same), hot.end());
    // Hot cells in buckets of rows, each sorted by x, for finding those near a segment.
    double minY = hot.front().y, maxY = hot.front().y;
    for (const DPoint& c : hot) minY = std::min(minY, c.y), maxY = std::max(maxY, c.y);
    const std::size_t rows = std::size_t(std::clamp<double>(std::sqrt(double(hot.size())), 1, 256));
    const double rowSpan = std::max((maxY - minY) / double(rows), 1.0);
    const auto rowOf = [&](double y) { return std::size_t(std::clamp((y - minY) / rowSpan, 0.0, double(rows - 1))); };
    std::vector<std::vector<DPoint>> byRow(rows);
    for (const DPoint& c : hot) byRow[rowOf(c.y)].push_back(c);  // stays sorted by x
    std::vector<Line> next;
    next.reserve(lines_.size() * 2);
    std::vector<std::pair<double, DPoint>> stops;
    for (const Line& l : lines_) {
      stops.clear();
      const DPoint d = sub(l.b, l.a);
      const double len2 = d.x * d.x + d.y * d.y;
      const double x0 = std::min(l.a.x, l.b.x) - 1, x1 = std::max(l.a.x, l.b.x) + 1;
      const double y0 = std::min(l.a.y, l.b.y) - 1, y1 = std::max(l.a.y, l.b.y) + 1;
      for (std::size_t row = rowOf(y0); row <= rowOf(y1); ++row) {
        const auto& cells = byRow[row];
        auto it = std::lower_bound(cells.begin(), cells.end(), x0, [](DPoint c, double x) { return c.x < x; });
        for (; it != cells.end() && it->x <= x1; ++it) {
          if (same(*it, l.a) || same(*it, l.b) || it->y < y0 || it->y > y1) continue;
          if (!passesThrough(l.a, l.b, *it)) continue;
          const DPoint e = sub(*it, l.a);
          stops.push_back({(e.x * d.x + e.y * d.y) / len2, *it});
        }
      }
      std::sort(stops.begin(), stops.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
      DPoint prev = l.a;
      for (const auto& stop : stops) {
        next.push_back({prev, stop.second, l.operand});
        prev = stop.second;
      }
      next.push_back({prev, l.b, l.operand});
    }
    lines_ = std::move(next);
    return true;
  }

  // Pieces listed by the band of rows (and of columns) they span, for winding counts.
  void indexPieces() {
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (const DPoint& c : corners_) {
      lo[0] = std::min(lo[0], c.y), hi[0] = std::max(hi[0], c.y);
      lo[1] = std::min(lo[1], c.x), hi[1] = std::max(hi[1], c.x);
    }
    bands_ = std::size_t(std::clamp<double>(std::sqrt(double(pieces_.size())), 1, 128));
    for (int axis = 0; axis < 2; ++axis) {
      lo_[axis] = lo[axis];
      span_[axis] = std::max(hi[axis] - lo[axis], 1.0);
      index_[axis].assign(bands_, {});
      for (std::size_t i = 0; i < pieces_.size(); ++i) {
        const double a = along(axis, corners_[std::size_t(pieces_[i].from)]);
        const double b = along(axis, corners_[std::size_t(pieces_[i].to)]);
        if (a == b) continue;  // parallel to the ray: never crossed
        for (std::size_t k = band(axis, std::min(a, b)); k <= band(axis, std::max(a, b)); ++k)
          index_[axis][k].push_back(i);
      }
    }
  }
  static double along(int axis, DPoint p) { return axis == 0 ? p.y : p.x; }
  std::size_t band(int axis, double v) const {
    const double f = (v - lo_[axis]) / span_[axis] * double(bands_);
    return std::min(bands_ - 1, std::size_t(std::max(0.0, f)));
  }

  // A point turned a quarter so that rays along the columns become rays along the rows;
  // turning keeps windings and which side is left.
  static DPoint turn(int axis, DPoint p) { return axis == 0 ? p : DPoint{p.y, -p.x}; }

  // The two operands' windings just left and just right of the grid segment u→v, whose
  // coinciding pieces are members. Counted along a ray from its midpoint, across rows (or across
  // columns for a segment along a row), the members' own share added per side.
  void sides(DPoint u, DPoint v, const std::vector<std::size_t>& members, int* left, int* right) const {
    const int axis = u.y == v.y ? 1 : 0;
    const DPoint tu = turn(axis, u), tv = turn(axis, v);
    const DPoint m{(tu.x + tv.x) / 2, (tu.y + tv.y) / 2};
    int base[2] = {0, 0};
    const std::size_t bandAt = band(axis, along(axis, DPoint{(u.x + v.x) / 2, (u.y + v.y) / 2}));
    for (std::size_t i : index_[axis][bandAt]) {
      if (std::find(members.begin(), members.end(), i) != members.end()) continue;
      const Piece& p = pieces_[i];
      const DPoint a = turn(axis, corners_[std::size_t(p.from)]), b = turn(axis, corners_[std::size_t(p.to)]);
      if (a.y <= m.y && m.y < b.y) {
        if (cross(sub(b, a), sub(m, a)) > 0) ++base[p.operand];
      } else if (b.y <= m.y && m.y < a.y) {
        if (cross(sub(b, a), sub(m, a)) < 0) --base[p.operand];
      }
    }
    const bool upward = tv.y > tu.y;
    for (int k = 0; k < 2; ++k) left[k] = right[k] = base[k];
    for (std::size_t i : members) {
      const Piece& p = pieces_[i];
      // A piece going up adds one on its left; going down takes one on its right.
      const bool pieceUp = turn(axis, corners_[std::size_t(p.to)]).y > turn(axis, corners_[std::size_t(p.from)]).y;
      const bool sameWay = pieceUp == upward;
      if (pieceUp) (sameWay ? left : right)[p.operand] += 1;
      else (sameWay ? right : left)[p.operand] -= 1;
    }
  }

  Path chain(const std::vector<std::pair<std::int64_t, std::int64_t>>& kept, PathFillType fillType) const {
    std::unordered_map<std::int64_t, std::vector<std::size_t>> leaving;
    for (std::size_t i = 0; i < kept.size(); ++i) leaving[kept[i].first].push_back(i);
    std::vector<bool> used(kept.size(), false);
    Path out;
    out.setFillType(fillType);
    for (std::size_t first = 0; first < kept.size(); ++first) {
      if (used[first]) continue;
      std::vector<std::int64_t> ring;
      std::size_t at = first;
      while (true) {
        used[at] = true;
        ring.push_back(kept[at].first);
        const std::int64_t next = kept[at].second;
        if (next == kept[first].first) break;
        auto& options = leaving[next];
        while (!options.empty() && used[options.back()]) options.pop_back();
        if (options.empty()) break;  // cannot happen for a consistent outline; close here
        at = options.back();
        options.pop_back();
      }
      emit(ring, out);
    }
    return out;
  }

  void emit(const std::vector<std::int64_t>& ring, Path& out) const {
    // Corners on a straight run are dropped.
    std::vector<DPoint> pts;
    const std::size_t n = ring.size();
    for (std::size_t i = 0; i < n; ++i) {
      const DPoint prev = corners_[std::size_t(ring[(i + n - 1) % n])], here = corners_[std::size_t(ring[i])],
                   next = corners_[std::size_t(ring[(i + 1) % n])];
      const DPoint d1 = sub(here, prev), d2 = sub(next, here);
      if (cross(d1, d2) == 0 && d1.x * d2.x + d1.y * d2.y > 0) continue;
      pts.push_back(here);
    }
    if (pts.size() < 3) return;
    out.moveTo(float(pts[0].x * grid_), float(pts[0].y * grid_));
    for (std::size_t i = 1; i < pts.size(); ++i) out.lineTo(float(pts[i].x * grid_), float(pts[i].y * grid_));
    out.close();
  }

  double grid_;
  std::vector<Line> lines_;  // in grid units
  std::vector<Piece> pieces_;
  std::vector<DPoint> corners_;
  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> cornerIds_;
  std::size_t bands_ = 1;
  double lo_[2] = {0, 0}, span_[2] = {1, 1};
  std::vector<std::vector<std::size_t>> index_[2];
};

bool filled(int winding, PathFillType type) {
  return (type == PathFillType::kEvenOdd || type == PathFillType::kInverseEvenOdd) ? (winding & 1) != 0 : winding != 0;
}

bool combine(PathOp op, bool one, bool two) {
  switch (op) {
    case PathOp::kDifference: return one && !two;
    case PathOp::kIntersect: return one && two;
    case PathOp::kUnion: return one || two;
    case PathOp::kXor: return one != two;
    case PathOp::kReverseDifference: return two && !one;
  }
  return false;
}

// Coordinates are rounded to a grid of a power of two near 2^-20 of the largest coordinate: fine
// against the paths' own float precision (and exact for their whole and binary-fraction
// coordinates), coarse enough that grid products stay exact in doubles.
double gridFor(const Path& one, const Path& two) {
  double largest = 1e-6;
  for (const Path* p : {&one, &two})
    for (const Point& q : p->points()) largest = std::max({largest, double(std::fabs(q.x)), double(std::fabs(q.y))});
  int exponent = 0;
  std::frexp(largest, &exponent);
  return std::ldexp(1.0, exponent - 20);
}

double toleranceFor(const Path& one, const Path& two) {
  const Rect b = one.getBounds();
  const Rect c = two.getBounds();
  const double extent = std::max({double(b.width()), double(b.height()), double(c.width()), double(c.height())});
  return std::clamp(extent * 5e-4, 1e-5, 0.02);
}

}  // namespace

bool opPaths(const Path& one, const Path& two, PathOp op, Path* result) {
  if (!finitePath(one) || !finitePath(two)) return false;
  const double tolerance = toleranceFor(one, two);
  std::vector<Line> lines;
  if (!flatten(one, 0, tolerance, lines) || !flatten(two, 1, tolerance, lines)) return false;
  const PathFillType typeOne = one.fillType(), typeTwo = two.fillType();
  const bool outer = combine(op, one.isInverseFillType(), two.isInverseFillType());
  Combiner combiner(std::move(lines), gridFor(one, two));
  combiner.split();
  *result = combiner.outline(
      [&](int w1, int w2) {
        return combine(op, filled(w1, typeOne) != one.isInverseFillType(),
                       filled(w2, typeTwo) != two.isInverseFillType());
      },
      outer, outer ? PathFillType::kInverseEvenOdd : PathFillType::kEvenOdd);
  return true;
}

bool simplifyPath(const Path& path, Path* result) { return opPaths(path, Path(), PathOp::kUnion, result); }

bool pathAsWinding(const Path& path, Path* result) {
  if (!finitePath(path)) return false;
  if (!path.isEvenOdd()) {
    *result = path;
    return true;
  }
  Path simple;
  if (!simplifyPath(path, &simple)) return false;
  simple.setFillType(path.isInverseFillType() ? PathFillType::kInverseWinding : PathFillType::kWinding);
  *result = std::move(simple);
  return true;
}

}  // namespace tarvo::gfx
