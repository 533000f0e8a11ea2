#include "area_sweep.h"

#include "lanes/lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarvo::raster {
namespace {

constexpr double kStrip = 0.25;

// ∫ from 0 to u of min(1, max(0, 1 − x)) dx: the area right of a point x in a unit column.
// Written as selects rather than branches: which piece an edge's end falls in follows no
// pattern the branch predictor can learn.
double rampIntegral(double u) {
  const double inside = u - u * u / 2;
  const double capped = u < 1 ? inside : 0.5;
  return u <= 0 ? u : capped;
}

// The same ramp for two columns at once.
using ColumnPair = lanes::Vec<double, 2>;
ColumnPair rampIntegral(ColumnPair u) {
  const ColumnPair inside = u - u * u / 2;
  const ColumnPair capped = u < 1 ? inside : ColumnPair{0.5, 0.5};
  return u <= 0 ? u : capped;
}

// floor and ceil of a crossing's x as an int: the truncation is exact and one compare
// corrects it. Crossings lie within the outline's fixed-point range; the clamp keeps any
// other outline's conversion defined, and every use clamps to the area anyway.
constexpr double kFarColumn = 1 << 30;
int floorToInt(double x) {
  const int t = int(std::clamp(x, -kFarColumn, kFarColumn));
  return t - int(double(t) > x);
}
int ceilToInt(double x) {
  const int t = int(std::clamp(x, -kFarColumn, kFarColumn));
  return t + int(double(t) < x);
}

}  // namespace

void AreaSweep::sortCrossings() {
  // By mid x, ties kept in the order the active edges gave them (the order of the strip
  // before). A short list (as a strip's usually is) by insertion, which the nearly sorted
  // order makes a pass; a long one by the introsort that ordered it before.
  const size_t n = crossings_.size();
  if (n > 16) {
    std::sort(crossings_.begin(), crossings_.end(),
              [](const Crossing& l, const Crossing& r) { return l.order < r.order; });
    return;
  }
  Crossing* c = crossings_.data();
  for (size_t i = 1; i < n; ++i) {
    const Crossing v = c[i];
    size_t j = i;
    for (; j > 0 && v.order < c[j - 1].order; --j) c[j] = c[j - 1];
    c[j] = v;
  }
}

bool AreaSweep::keepOrder() const {
  // Sorted crossings that also rise strictly at the span's top and at its bottom lie in
  // that order all the way down (the edges are straight), with no ties on the way.
  for (size_t i = 1; i < crossings_.size(); ++i)
    if (!(crossings_[i - 1].top < crossings_[i].top && crossings_[i - 1].bottom < crossings_[i].bottom)) return false;
  return true;
}

inline void AreaSweep::addEdgeArea(const Crossing& c, double amount, int left, int right) {
  const double xa = c.top, xb = c.bottom, lo = std::min(xa, xb), hi = std::max(xa, xb);
  // Columns wholly right of the edge take the strip's full height (from one column on,
  // kept as a difference). Column bounds are taken as integers straight away: the baseline
  // instruction set has no rounding instruction, and its floor and ceil cost more than the
  // column they bound.
  const int fullFrom = ceilToInt(hi);
  if (fullFrom < right) {
    const int at = std::max(fullFrom, left) - left;
    cover_[size_t(at)] += amount;
    touch(at);
  }
  const int first = std::max(floorToInt(lo), left), end = std::min(fullFrom, right);
  if (first >= end) return;
  double* partial = partial_.data();
  if (xa != xb && hi - lo < 1) {
    // The common edge, steeper than a column per strip: it crosses at most two columns and
    // each takes the ramp's area. Both terms are worked out and the second added as zero
    // when the edge ends in the first, so where the edge ends costs no branch (partial_
    // has a column past the area for it).
    // The two columns go side by side in one register: each lane rounds as the scalar
    // form does, one division serves both.
    const double dx = xb - xa;
    const int second = first + 1;
    const ColumnPair columns = {double(first), double(second)};
    const ColumnPair area = amount * ((rampIntegral(xb - columns) - rampIntegral(xa - columns)) / dx);
    partial[first - left] += area[0];
    partial[second - left] += second < end ? area[1] : 0.0;
    touchRange(first - left, end - left);
    return;
  }
  if (xa == xb) {
    for (int col = first; col < end; ++col) partial[col - left] += amount * std::clamp(col + 1 - xa, 0.0, 1.0);
  } else {
    const double dx = xb - xa;
    // A column lying wholly between the edge's ends (from lo, ending by hi) takes the ramp's
    // linear part at one end and its ½ at the other: the same terms, without its branches.
    const int innerFrom = std::clamp(ceilToInt(lo), first, end);
    const int innerTo = std::clamp(floorToInt(hi), innerFrom, end);
    auto rampColumn = [&](int col) {
      partial[col - left] += amount * ((rampIntegral(xb - col) - rampIntegral(xa - col)) / dx);
    };
    for (int col = first; col < innerFrom; ++col) rampColumn(col);
    if (xb > xa) {
      for (int col = innerFrom; col < innerTo; ++col) partial[col - left] += amount * ((0.5 - (xa - col)) / dx);
    } else {
      for (int col = innerFrom; col < innerTo; ++col) partial[col - left] += amount * (((xb - col) - 0.5) / dx);
    }
    for (int col = innerTo; col < end; ++col) rampColumn(col);
  }
  touchRange(first - left, end - left);
}

void AreaSweep::fill(const SnappedOutline& outline, bool evenOdd, Mask* mask) {
  const gfx::IRect& a = mask->area;
  const int width = a.width(), rows = a.height();
  if (width <= 0 || rows <= 0) return;
  const double top = a.top, bottom = a.bottom;

  edges_.clear();
  // Called for every point: inlined, the call cost more than the edge.
  auto edge = [&](const SnappedOutline::Point& p, const SnappedOutline::Point& q) __attribute__((always_inline)) {
    if (p.y == q.y) return;
    Edge e = p.y < q.y ? Edge{p.x, p.y, q.x, q.y, 0, 1} : Edge{q.x, q.y, p.x, p.y, 0, -1};
    if (e.y1 <= top || e.y0 >= bottom) return;
    e.slope = (e.x1 - e.x0) / (e.y1 - e.y0);
    edges_.push_back(e);
  };
  const auto& pts = outline.points;
  size_t start = 0;
  for (size_t i = 0; i < pts.size(); ++i) {
    const bool last = i + 1 == pts.size() || pts[i + 1].moveTo;
    if (!pts[i].moveTo) edge(pts[i - 1], pts[i]);
    if (last) {
      edge(pts[i], pts[start]);
      start = i + 1;
    }
  }
  if (edges_.empty()) return;

  // The edges by the strip they begin in (by index within a strip), as offsets into one list.
  const size_t strips = size_t(rows) * 4;
  firstStrip_.resize(edges_.size());
  stripStart_.assign(strips + 1, 0);
  for (size_t i = 0; i < edges_.size(); ++i) {
    const double from = std::max(std::floor((std::max(edges_[i].y0, top) - top) / kStrip), 0.0);
    firstStrip_[i] = uint32_t(from);
    ++stripStart_[size_t(from) + 1];
  }
  for (size_t s = 0; s < strips; ++s) stripStart_[s + 1] += stripStart_[s];
  byStrip_.resize(edges_.size());
  {
    fillAt_.assign(stripStart_.begin(), stripStart_.end() - 1);
    for (size_t i = 0; i < edges_.size(); ++i) byStrip_[fillAt_[firstStrip_[i]]++] = int(i);
  }
  active_.clear();
  // Every row's output zeroes the columns it touched, so a sweep leaves these rows zero
  // and only what they grow by needs zeroing.
  if (partial_.size() < size_t(width) + 1) {
    partial_.resize(size_t(width) + 1);
    cover_.resize(size_t(width) + 1);
  }
  if (touched_.size() < (size_t(width) + 63) / 64) touched_.resize((size_t(width) + 63) / 64);
  firstWord_ = int(touched_.size());
  lastWord_ = -1;
  const int left = a.left, right = a.right;
  // A row swept in one go over vertical edges only gives the next row its bytes too while
  // no edge begins or ends in it: the same crossings at the same x, the same runs. Such
  // rows (the sides of boxes, rounded rects and their strokes) are copied. Up to this y the
  // row above may be copied; below any row can.
  double repeatsUntil = top;

  for (int row = 0; row < rows; ++row) {
    if (active_.empty()) {
      // No edge spans this row: go on at the next row an edge begins in.
      const uint32_t waiting = stripStart_[size_t(row) * 4];
      if (waiting == edges_.size()) break;
      row = int(firstStrip_[size_t(byStrip_[waiting])] / 4);
    }
    const size_t firstStripOfRow = size_t(row) * 4;
    if (row > 0 && top + row + 1 <= repeatsUntil && stripStart_[firstStripOfRow] == stripStart_[firstStripOfRow + 4]) {
      uint8_t* out = mask->coverage.data() + size_t(row) * size_t(width);
      std::memcpy(out, out - width, size_t(width));
      continue;
    }
    repeatsUntil = top;
    for (int q = 0; q < 4;) {
      const size_t s = size_t(row) * 4 + size_t(q);
      const double yt = top + double(s) * kStrip;
      active_.insert(active_.end(), byStrip_.begin() + stripStart_[s], byStrip_.begin() + stripStart_[s + 1]);
      // The strips up to the row's end, or to where an edge begins or ends, are one
      // trapezoid per edge: their quarter strips' areas summed are the area over all of
      // them. Most rows of a shape's sides need one sweep, not four.
      int strips = 1;
      while (q + strips < 4 && stripStart_[s + size_t(strips)] == stripStart_[s + size_t(strips) + 1]) ++strips;
      double yb = yt + double(strips) * kStrip;
      size_t kept = 0;
      for (int index : active_) {
        const Edge& e = edges_[size_t(index)];
        if (e.y1 <= yt) continue;
        active_[kept++] = index;
        // An edge ending inside ends the span at the strip it ends in.
        if (e.y1 < yb) yb = std::max(yt + kStrip, top + std::ceil((e.y1 - top) / kStrip) * kStrip);
      }
      active_.resize(kept);
      crossings_.clear();
      if (active_.empty()) {
        ++q;
        continue;
      }
      auto cross = [&](double bottomY) __attribute__((always_inline)) {
        crossings_.clear();
        for (int index : active_) {
          const Edge& e = edges_[size_t(index)];
          const double xt = e.x0 + (yt - e.y0) * e.slope, xb = e.x0 + (bottomY - e.y0) * e.slope;
          crossings_.push_back({xt, xb, xt + xb, e.winding, index});
        }
        sortCrossings();
        // The active edges in this order: the next strip's crossings then come
        // nearly sorted, as edges seldom pass each other.
        for (size_t k = 0; k < crossings_.size(); ++k) active_[k] = crossings_[k].edge;
      };
      // A whole number of strips (both ends on the grid), so rounding is the conversion
      // alone, without the library's call.
      strips = int((yb - yt) / kStrip + 0.5);
      cross(yb);
      if (strips > 1 && !keepOrder()) {
        // Edges that cross over inside the span change the runs the fill rule
        // covers: strip by strip there.
        strips = 1;
        yb = yt + kStrip;
        cross(yb);
      }
      if (strips == 4) {
        // The whole row in one sweep: the rows below repeat it while its edges,
        // all vertical, go on through them.
        repeatsUntil = bottom;
        for (int index : active_) {
          const Edge& e = edges_[size_t(index)];
          if (e.x0 != e.x1) {
            repeatsUntil = top;
            break;
          }
          repeatsUntil = std::min(repeatsUntil, e.y1);
        }
      }
      q += strips;
      const double amount = double(strips) * kStrip;
      int winding = 0;
      const Crossing* runStart = nullptr;
      for (const Crossing& c : crossings_) {
        const bool wasIn = evenOdd ? (winding & 1) != 0 : winding != 0;
        winding += c.winding;
        const bool isIn = evenOdd ? (winding & 1) != 0 : winding != 0;
        if (!wasIn && isIn) {
          runStart = &c;
        } else if (wasIn && !isIn && runStart) {
          addEdgeArea(*runStart, amount, left, right);
          addEdgeArea(c, -amount, left, right);
          runStart = nullptr;
        }
      }
    }
    if (firstWord_ > lastWord_) continue;
    // Only the columns an edge touched change the running cover; between them the
    // coverage is the running cover, filled as a run.
    uint8_t* out = mask->coverage.data() + size_t(row) * size_t(width);
    auto toByte = [](double v) { return uint8_t(std::clamp(v, 0.0, 1.0) * 255 + 0.5); };
    double run = 0;
    int next = 0;
    // The rows' own pointers: a byte stored may alias anything, so through the members
    // each column reloaded them.
    double* const partial = partial_.data();
    double* const cover = cover_.data();
    uint64_t* const touched = touched_.data();
    const int lastWord = lastWord_;
    for (int w = firstWord_; w <= lastWord; ++w) {
      uint64_t bits = touched[w];
      touched[w] = 0;
      while (bits) {
        const int col = w * 64 + __builtin_ctzll(bits);
        bits &= bits - 1;
        if (col > next && run > 0) std::memset(out + next, toByte(run), size_t(col - next));
        run += cover[col];
        out[col] = toByte(partial[col] + run);
        partial[col] = cover[col] = 0;
        next = col + 1;
      }
    }
    if (next < width && run > 1.0 / 512) std::memset(out + next, toByte(run), size_t(width - next));
    firstWord_ = int(touched_.size());
    lastWord_ = -1;
  }
}

}  // namespace tarvo::raster
