/*
 * Reshapes path outlines in four ways: rounding corners, jittering points along the outline,
 * repeating a stamp along it, and filling its inside with a lattice of stamps or lines. Each
 * filterPath reads src, appends to dst and, where the result must be painted differently, rewrites
 * the style. Corner rounding, stamp bending and cell scanning share one walk that expands a path
 * into steps with explicit closing lines, while jittering and stamping go by distance along
 * measured contours. Output is bounded by step, point and row limits, and reaching one ends the
 * work early with what was already built and still counts as success.
 */
#include "path_effects.h"

#include "contour_measure.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tarvo::gfx {

namespace {

// One step of a walk over a path as its contours are drawn: a move (with whether its contour
// is closed), a segment with its start point, or a close. A closed contour whose last point is
// not its start gets the closing line before its close.
struct Step {
  PathVerb verb;
  // The start point is in p[0], so a line fills two entries, a quadratic three and a cubic four. A
  // move uses just p[0], and a close leaves them all at zero.
  Point p[4];
  bool closedContour = false;
};

// Tracks the contour's start and the last point reached, so that each segment carries its own
// start although the path stores it with the previous verb. The number of points taken per verb
// comes from pointsForVerb, so verbs and points must agree in count.
std::vector<Step> stepsOf(const Path& path) {
  std::vector<Step> steps;
  const auto& verbs = path.verbs();
  const auto& pts = path.points();
  size_t at = 0;
  Point start{}, last{};
  for (size_t i = 0; i < verbs.size(); ++i) {
    const PathVerb v = verbs[i];
    Step s{v, {}};
    switch (v) {
      case PathVerb::kMove:
        start = last = pts[at++];
        s.p[0] = start;
        // Looks ahead as far as the next move, because corner rounding has to know at the move
        // itself whether the contour will close: that decides where its output begins.
        for (size_t j = i + 1; j < verbs.size() && verbs[j] != PathVerb::kMove; ++j)
          if (verbs[j] == PathVerb::kClose) s.closedContour = true;
        break;
      case PathVerb::kClose:
        // The comparison is exact, so a contour that already returns to its start gets no
        // zero-length closing line.
        if (!(last == start)) steps.push_back({PathVerb::kLine, {last, start}});
        last = start;
        break;
      default: {
        const int n = pointsForVerb(v);
        s.p[0] = last;
        for (int k = 0; k < n; ++k) s.p[k + 1] = pts[at++];
        last = s.p[n];
        break;
      }
    }
    steps.push_back(s);
  }
  return steps;
}

Point plus(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point minus(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }

// Half the way from a to b, or radius of it when the segment is longer than two radii (then
// true: a straight part remains between the rounded corners).
bool cornerStep(Point a, Point b, float radius, Point* step) {
  const Point d = minus(b, a);
  const float dist = std::hypot(d.x, d.y);
  // With radius 5, a segment of length 8 gives a step of 4, so the roundings at both ends meet at
  // its midpoint. One of length 20 gives a step of 5 and leaves 10 straight. A zero-length segment
  // also ends here, which keeps the division below from dividing by zero.
  if (dist <= radius * 2) {
    *step = {d.x * 0.5f, d.y * 0.5f};
    return false;
  }
  const float k = radius / dist;
  *step = {d.x * k, d.y * k};
  return true;
}

// The pseudo-random sequence of the jitter (a linear congruential generator), as signed
// fractions in [-1, 1).
class Jitter {
 public:
  explicit Jitter(uint32_t seed) : seed_(seed) {}
  float next() {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The same seed gives
    // the same sequence on every run.
    seed_ = seed_ * 1664525u + 1013904223u;
    // Dropping 15 bits leaves a signed value from -65536 to 65535, which the division turns into
    // -1 up to just below 1.
    const int32_t fixed = int32_t(seed_) >> 15;  // 16.16 fixed point
    return float(fixed) * (1.f / 65536.f);
  }

 private:
  uint32_t seed_;
};

// Halves go up, also for negatives: 2.5 gives 3 and -2.5 gives -2. Adding in double keeps the half
// from being lost to float rounding.
int roundToInt(float v) { return int(std::floor(double(v) + 0.5)); }

}  // namespace

Ref<PathEffect> CornerPathEffect::make(float radius) {
  // The negated comparison rejects zero and negative radii, and the callers get null instead of an
  // effect.
  if (!std::isfinite(radius) || !(radius > 0)) return nullptr;
  return Ref<PathEffect>::adopt(new CornerPathEffect(radius));
}

bool CornerPathEffect::filterPath(const Path& src, Path* dst, PathStyle*) const {
  // Each corner between two lines becomes a quadratic through the corner point, from radius
  // before it to radius after it (or the segments' midpoints when they are shorter). Curves
  // are kept as they are. A closed contour starts after its first corner and ends rounding it.
  std::optional<PathVerb> prevVerb;
  Point moveTo{}, lastCorner{}, firstStep{}, step{};
  // False from the move of a closed contour until its first segment, and again after a close.
  // While false, dst has no start point for the coming segment, which must then issue the moveTo
  // itself.
  bool prevIsValid = true;
  for (const Step& s : stepsOf(src)) {
    switch (s.verb) {
      case PathVerb::kMove:
        // Each line stops short of its end to leave room for rounding. An open contour has no
        // further corner there, so the remaining piece up to its end point is added before the
        // next contour begins.
        if (prevVerb == PathVerb::kLine) dst->lineTo(lastCorner.x, lastCorner.y);
        if (s.closedContour) {
          moveTo = s.p[0];
          prevIsValid = false;
        } else {
          dst->moveTo(s.p[0].x, s.p[0].y);
          prevIsValid = true;
        }
        break;
      case PathVerb::kLine: {
        const bool straight = cornerStep(s.p[0], s.p[1], radius_, &step);
        if (!prevIsValid) {
          const Point p = plus(moveTo, step);
          dst->moveTo(p.x, p.y);
        } else {
          const Point p = plus(s.p[0], step);
          // The current point of dst lies one step before the corner, so this curve rounds it. On
          // the first line of an open contour the current point is the corner itself, and the
          // quadratic is simply a straight piece.
          dst->quadTo(s.p[0].x, s.p[0].y, p.x, p.y);
        }
        // When the segment is no longer than two radii, the curve above already ended at its
        // midpoint, which is where the next corner's curve starts.
        if (straight) {
          const Point p = minus(s.p[1], step);
          dst->lineTo(p.x, p.y);
        }
        lastCorner = s.p[1];
        prevIsValid = true;
        break;
      }
      case PathVerb::kQuad:
      case PathVerb::kCubic: {
        if (!prevIsValid) {
          dst->moveTo(s.p[0].x, s.p[0].y);
          prevIsValid = true;
        }
        if (s.verb == PathVerb::kQuad) {
          dst->quadTo(s.p[1].x, s.p[1].y, s.p[2].x, s.p[2].y);
          lastCorner = s.p[2];
        } else {
          dst->cubicTo(s.p[1].x, s.p[1].y, s.p[2].x, s.p[2].y, s.p[3].x, s.p[3].y);
          lastCorner = s.p[3];
        }
        firstStep = {};
        break;
      }
      case PathVerb::kClose:
        // Take a square of side 20 from (0, 0) heading right, with radius 5. Output began at (5,
        // 0), the closing line stopped at (0, 5), and this quadratic runs through (0, 0) back to
        // (5, 0).
        if (firstStep.x != 0 || firstStep.y != 0) {
          const Point p = plus(lastCorner, firstStep);
          dst->quadTo(lastCorner.x, lastCorner.y, p.x, p.y);
        }
        dst->close();
        prevIsValid = false;
        break;
    }
    // Must run before prevVerb is updated: it keeps the step of the segment right after the move,
    // which the close needs for rounding the start corner.
    if (prevVerb == PathVerb::kMove) firstStep = step;
    prevVerb = s.verb;
  }
  if (prevIsValid) dst->lineTo(lastCorner.x, lastCorner.y);
  return true;
}

Ref<PathEffect> DiscretePathEffect::make(float segmentLength, float deviation, uint32_t seed) {
  if (!std::isfinite(segmentLength) || !std::isfinite(deviation)) return nullptr;
  // Also turns away zero and negative lengths, since filterPath divides by this value.
  if (segmentLength <= 1.f / 4096) return nullptr;
  return Ref<PathEffect>::adopt(new DiscretePathEffect(segmentLength, deviation, seed));
}

bool DiscretePathEffect::filterPath(const Path& src, Path* dst, PathStyle* style) const {
  const bool fill = style->fill;
  const auto contours = measureContours(src, fill, 1.f);
  const float firstLength = contours.empty() ? 0.f : contours.front()->length();
  // Mixing in the rounded length of the first contour gives outlines of different size different
  // jitter, while the same outline is jittered alike each time.
  const uint32_t seed = seed_ ^ uint32_t(roundToInt(firstLength));
  Jitter jitter(seed ^ ((seed << 16) | (seed >> 16)));
  // The point at a distance, moved along the normal (the tangent turned a quarter to the
  // left) by the next jitter.
  const auto jittered = [&](const ContourMeasure& c, float distance, Point* p) {
    Point t;
    if (!c.posTan(distance, p, &t)) return false;
    const float k = jitter.next() * deviation_;
    *p = {p->x + t.y * k, p->y - t.x * k};
    return true;
  };
  for (const auto& contour : contours) {
    const float length = contour->length();
    // A contour shorter than two segments, or three when filled, is copied whole. This also
    // guarantees that the step count below is not rounded down to zero before delta is computed.
    if (length_ * float(2 + (fill ? 1 : 0)) > length) {
      contour->segment(0, length, true, dst);  // too short to jitter
      continue;
    }
    int n = std::min(roundToInt(length / length_), kMaxStepsPerContour);
    const float delta = length / float(n);
    float distance = 0;
    // For a closed contour of length 90 in steps of 30, the points fall at 15, 45 and 75, and
    // close() joins the last to the first. An open one gets 0, 30, 60 and 90, so both of its ends
    // are included.
    if (contour->isClosed()) {
      n -= 1;
      distance += delta / 2;
    }
    Point p;
    if (jittered(*contour, distance, &p)) dst->moveTo(p.x, p.y);
    while (--n >= 0) {
      distance += delta;
      if (jittered(*contour, distance, &p)) dst->lineTo(p.x, p.y);
    }
    if (contour->isClosed()) dst->close();
    // Tested between contours, so the total may pass the limit by as much as one contour adds.
    if (size_t(dst->countPoints()) > kMaxEffectPoints) break;
  }
  return true;
}

Ref<PathEffect> Path1DPathEffect::make(const Path& path, float advance, float phase, Style style) {
  if (!(advance > 0) || !std::isfinite(advance) || !std::isfinite(phase) || path.isEmpty()) return nullptr;
  // Guards against a number cast to the enum that lies beyond its last value.
  if (uint8_t(style) > uint8_t(Style::kMorph)) return nullptr;
  // The phase as an offset along the outline of the first stamp.
  if (phase < 0) {
    // A negative phase moves the first stamp forward: with advance 10, a phase of -3 gives an
    // offset of 3.
    phase = -phase;
    if (phase > advance) phase = std::fmod(phase, advance);
  } else {
    if (phase > advance) phase = std::fmod(phase, advance);
    // A positive phase pulls the stamps back: with advance 10, a phase of 3 gives 7, and so does
    // 23 after the remainder is taken.
    phase = advance - phase;
  }
  // A phase of 0 arrives here as a full advance and wraps to 0, so the stored offset lies in [0,
  // advance).
  if (phase >= advance) phase = 0;
  return Ref<PathEffect>::adopt(new Path1DPathEffect(path, advance, phase, style));
}

namespace {

// A point of the stamp bent onto the outline: x runs along the outline from distance, y along
// its normal there.
bool bend(const ContourMeasure& c, float distance, Point in, Point* out) {
  Point pos, t;
  if (!c.posTan(distance + in.x, &pos, &t)) return false;
  *out = {pos.x - t.y * in.y, pos.y + t.x * in.y};
  return true;
}

// Walks the steps instead of the raw verbs, so the closing edge of a stamp is bent like its other
// lines. A segment with a point that cannot be placed on the contour is left out.
void bendPath(const Path& stamp, const ContourMeasure& c, float distance, Path* dst) {
  for (const Step& s : stepsOf(stamp)) {
    Point q[3];
    switch (s.verb) {
      case PathVerb::kMove:
        if (bend(c, distance, s.p[0], &q[0])) dst->moveTo(q[0].x, q[0].y);
        break;
      case PathVerb::kLine: {
        // A line becomes a quadratic through its midpoint, so it can bend.
        const Point mid{(s.p[0].x + s.p[1].x) / 2, (s.p[0].y + s.p[1].y) / 2};
        if (bend(c, distance, mid, &q[0]) && bend(c, distance, s.p[1], &q[1]))
          dst->quadTo(q[0].x, q[0].y, q[1].x, q[1].y);
        break;
      }
      case PathVerb::kQuad:
        if (bend(c, distance, s.p[1], &q[0]) && bend(c, distance, s.p[2], &q[1]))
          dst->quadTo(q[0].x, q[0].y, q[1].x, q[1].y);
        break;
      case PathVerb::kCubic:
        if (bend(c, distance, s.p[1], &q[0]) && bend(c, distance, s.p[2], &q[1]) && bend(c, distance, s.p[3], &q[2]))
          dst->cubicTo(q[0].x, q[0].y, q[1].x, q[1].y, q[2].x, q[2].y);
        break;
      case PathVerb::kClose: dst->close(); break;
    }
  }
}

}  // namespace

bool Path1DPathEffect::filterPath(const Path& src, Path* dst, PathStyle* style) const {
  // The stamps are outlines to be filled, whatever style the source path was to be drawn with.
  style->fill = true;
  for (const auto& contour : measureContours(src, false, 1.f)) {
    const float length = contour->length();
    int governor = kMaxStepsPerContour;
    // The offset applies anew to each contour. The governor also ends the loop when advance_ is so
    // small beside distance that adding it no longer changes the float.
    for (float distance = offset_; distance < length && --governor >= 0; distance += advance_) {
      switch (style_) {
        case Style::kTranslate: {
          Point pos, t;
          if (contour->posTan(distance, &pos, &t)) dst->addPath(path_, pos.x, pos.y);
          break;
        }
        case Style::kRotate: {
          Point pos, t;
          // The matrix turns the stamp's x axis onto the tangent and its origin onto the outline.
          // With tangent (0, 1), the stamp point (1, 0) lands at pos + (0, 1).
          if (contour->posTan(distance, &pos, &t))
            dst->addPath(path_, Matrix::makeAll(t.x, -t.y, pos.x, t.y, t.x, pos.y, 0, 0, 1));
          break;
        }
        case Style::kMorph: bendPath(path_, *contour, distance, dst); break;
      }
      if (size_t(dst->countPoints()) > kMaxEffectPoints) return true;
    }
  }
  return true;
}

Ref<PathEffect> Lattice2DPathEffect::makePath(const Matrix& matrix, const Path& path) {
  return Ref<PathEffect>::adopt(new Lattice2DPathEffect(matrix, &path, 0));
}

Ref<PathEffect> Lattice2DPathEffect::makeLine(float width, const Matrix& matrix) {
  // A width of zero is accepted; negative widths and NaN give null.
  if (!(width >= 0)) return nullptr;
  return Ref<PathEffect>::adopt(new Lattice2DPathEffect(matrix, nullptr, width));
}

// Reports the unit cells whose centres are inside the path, row by row from the top, as runs of
// count cells starting at x. Runs within a row come in increasing x and do not touch, so a caller
// may treat each as one unbroken stretch.
void scanPathCells(const Path& path, int rowLimit, const std::function<void(int y, int x, int count)>& span) {
  // The outline as edges (curves in short lines, every contour closed), then per row the
  // crossings at the cell centres' height, counted by the fill rule.
  struct Edge {
    Point a, b;
  };
  std::vector<Edge> edges;
  const auto addLine = [&](Point a, Point b) {
    // Horizontal edges cannot cross a row's height, and leaving them out keeps the slope division
    // below from dividing by zero.
    if (a.y != b.y) edges.push_back({a, b});
  };
  Point start{}, last{};
  bool open = false;
  const auto closeContour = [&] {
    // Filling treats open contours as closed. After a close step, last already equals start, so
    // the extra line is dropped as horizontal.
    if (open) addLine(last, start);
    open = false;
  };
  for (const Step& s : stepsOf(path)) {
    switch (s.verb) {
      case PathVerb::kMove:
        closeContour();
        start = last = s.p[0];
        open = true;
        break;
      case PathVerb::kLine:
        addLine(s.p[0], s.p[1]);
        last = s.p[1];
        break;
      case PathVerb::kQuad:
      case PathVerb::kCubic: {
        constexpr int kPieces = 16;
        Point prev = s.p[0];
        for (int i = 1; i <= kPieces; ++i) {
          const float t = float(i) / kPieces, u = 1 - t;
          Point q;
          if (s.verb == PathVerb::kQuad) {
            q = {u * u * s.p[0].x + 2 * u * t * s.p[1].x + t * t * s.p[2].x,
                 u * u * s.p[0].y + 2 * u * t * s.p[1].y + t * t * s.p[2].y};
          } else {
            q = {u * u * u * s.p[0].x + 3 * u * u * t * s.p[1].x + 3 * u * t * t * s.p[2].x + t * t * t * s.p[3].x,
                 u * u * u * s.p[0].y + 3 * u * u * t * s.p[1].y + 3 * u * t * t * s.p[2].y + t * t * t * s.p[3].y};
          }
          addLine(prev, q);
          prev = q;
        }
        last = prev;
        break;
      }
      case PathVerb::kClose: closeContour(); break;
    }
  }
  closeContour();
  const IRect bounds = path.getBounds().round();
  // An empty area reports nothing, even with an inverse fill type.
  if (bounds.isEmpty()) return;
  const bool evenOdd = path.isEvenOdd(), inverse = path.isInverseFillType();
  // Rows × edges is the work: a path of very many edges scans fewer rows.
  constexpr int64_t kMaxCrossingTests = int64_t(1) << 28;
  // With 2^20 edges, for example, at most 256 rows are scanned. The lower bound of 1 covers a path
  // that left no edges.
  const int64_t rows = std::min<int64_t>(rowLimit, kMaxCrossingTests / int64_t(std::max<size_t>(edges.size(), 1)));
  const int64_t lastRow = std::min<int64_t>(bounds.bottom, int64_t(bounds.top) + rows);
  std::vector<std::pair<float, int>> crossings;
  std::vector<std::pair<int, int>> runs;  // [first, end) cells inside
  for (int64_t row = bounds.top; row < lastRow; ++row) {
    const float cy = float(row) + 0.5f;
    crossings.clear();
    for (const Edge& e : edges) {
      const bool down = e.a.y < e.b.y;
      const Point& top = down ? e.a : e.b;
      const Point& bottom = down ? e.b : e.a;
      // The range includes the upper end but not the lower one, so a vertex shared by two edges
      // going the same way is counted once.
      if (!(cy >= top.y && cy < bottom.y)) continue;
      const float x = top.x + (cy - top.y) * (bottom.x - top.x) / (bottom.y - top.y);
      crossings.push_back({x, down ? 1 : -1});
    }
    std::sort(crossings.begin(), crossings.end());
    runs.clear();
    int winding = 0;
    for (size_t i = 0; i + 1 < crossings.size(); ++i) {
      winding += crossings[i].second;
      if (!(evenOdd ? (winding & 1) != 0 : winding != 0)) continue;
      // Cells whose centre x + ½ lies in [x0, x1).
      const double first = std::ceil(double(crossings[i].first) - 0.5);
      const double end = std::ceil(double(crossings[i + 1].first) - 0.5);
      const int a = int(std::clamp<double>(first, bounds.left, bounds.right));
      const int b = int(std::clamp<double>(end, bounds.left, bounds.right));
      if (b <= a) continue;
      // Where contours overlap, a crossing may change the winding without leaving the inside.
      // Joining the pieces keeps that from splitting a run, which would break a lattice line in
      // two.
      if (!runs.empty() && runs.back().second >= a) runs.back().second = std::max(runs.back().second, b);
      else runs.push_back({a, b});
    }
    // The outside has no end, so it is reported just within the bounds: the gaps between runs, or
    // the whole row when there are none.
    if (inverse) {
      std::vector<std::pair<int, int>> outside;
      int x = bounds.left;
      for (const auto& r : runs) {
        if (r.first > x) outside.push_back({x, r.first});
        x = r.second;
      }
      if (x < bounds.right) outside.push_back({x, bounds.right});
      runs.swap(outside);
    }
    for (const auto& r : runs) span(int(row), r.first, r.second - r.first);
  }
}

// Maps the source into lattice space, where each cell is a unit square, scans it there and maps
// the covered cells' centres back. With a matrix scaling by 10, cell (2, 3) is stamped at (25,
// 35). A matrix without an inverse returns false with dst unchanged.
bool Lattice2DPathEffect::filterPath(const Path& src, Path* dst, PathStyle* style) const {
  const auto inverse = matrix_.invert();
  if (!inverse) return false;
  const Path cells = src.makeTransform(*inverse);
  size_t stamps = 0;
  scanPathCells(cells, kMaxLatticeRows, [&](int y, int x, int count) {
    // Stamps are counted apart from points, because a stamp path without points would never raise
    // the point count.
    if (size_t(dst->countPoints()) > kMaxEffectPoints || stamps > kMaxEffectPoints) return;
    if (lines_) {
      if (count <= 1) return;
      const Point a = matrix_.mapXY(float(x) + 0.5f, float(y) + 0.5f);
      const Point b = matrix_.mapXY(float(x + count) + 0.5f, float(y) + 0.5f);
      dst->moveTo(a.x, a.y);
      dst->lineTo(b.x, b.y);
      return;
    }
    for (int i = 0; i < count && ++stamps <= kMaxEffectPoints; ++i) {
      const Point at = matrix_.mapXY(float(x + i) + 0.5f, float(y) + 0.5f);
      // The matrix places the stamp but does not scale or turn it.
      dst->addPath(path_, at.x, at.y);
    }
  });
  // Lines have no area, so they are stroked at the effect's own width; stamps keep the style
  // passed in.
  if (lines_) *style = {false, width_};
  return true;
}

}  // namespace tarvo::gfx
