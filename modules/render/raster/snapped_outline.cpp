// Skia's edge set-up for anti-aliased fills, reproduced in its own fixed point so
// that our exact-area sweep fills the same polygon it fills.
#include "snapped_outline.h"
#include "unit_roots.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace tarvo::raster {
namespace {

using Fixed = int32_t;  // 16.16
using Dot6 = int32_t;   // 26.6

constexpr Fixed kFixedOne = 1 << 16;
constexpr Fixed kNoSlope = INT32_MAX;
constexpr int kMaxCurveShift = 6;  // at most 64 lines per curve piece

// Edge coordinates are taken at four times the pixel scale in 26.6 (1/256 pixel), cut
// toward zero as a float-to-int conversion cuts.
Dot6 toDot6x4(float v) { return Dot6(v * 256.f); }
Fixed dot6ToFixed(Dot6 v) { return Fixed(uint32_t(v) << 10); }
Dot6 fixedToDot6(Fixed v) { return v >> 10; }
int dot6Round(Dot6 v) { return (v + 32) >> 6; }

// y to the nearest quarter pixel (ties up).
Fixed snapY(Fixed y) { return Fixed(((uint32_t(y) + (kFixedOne >> 3)) >> 14) << 14); }
Fixed roundToWholeFixed(Fixed y) { return Fixed((uint32_t(y) + (kFixedOne >> 1)) & 0xFFFF0000u); }
Fixed fixedMul(Fixed a, Fixed b) { return Fixed((int64_t(a) * b) >> 16); }

Fixed dot6Div(Dot6 a, Dot6 b) {
  const int64_t q = (int64_t(a) << 16) / b;
  return Fixed(std::clamp<int64_t>(q, -INT32_MAX, INT32_MAX));
}

Dot6 cheapDistance(Dot6 dx, Dot6 dy) {
  dx = std::abs(dx);
  dy = std::abs(dy);
  return dx > dy ? dx + (dy >> 1) : dy + (dx >> 1);
}

// How many halvings (lines = 2^shift) a curve whose bend is (dx, dy) gets at four times the
// pixel scale: each one quarters the distance from the chords.
int bendToShift(Dot6 dx, Dot6 dy) {
  uint32_t dist = uint32_t((cheapDistance(dx, dy) + (1 << 4)) >> 5);
  int bits = 0;
  while (dist) {
    ++bits;
    dist >>= 1;
  }
  return bits >> 1;
}

Dot6 cubicDeltaFromLine(Dot6 a, Dot6 b, Dot6 c, Dot6 d) {
  const Dot6 oneThird = (a * 8 - b * 15 + 6 * c + d) * 19 >> 9;
  const Dot6 twoThird = (a + 6 * b - c * 15 + d * 8) * 19 >> 9;
  return std::max(std::abs(oneThird), std::abs(twoThird));
}

struct FPoint {
  float x, y;
};

FPoint lerp(FPoint a, FPoint b, float t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// The quad cut at its y extreme (0 or 1 cuts into dst[0..4]); the extreme made flat.
int chopQuadAtYExtreme(const FPoint src[3], FPoint dst[5]) {
  float a = src[0].y, b = src[1].y, c = src[2].y;
  float ab = a - b, bc = b - c;
  if (ab < 0) bc = -bc;
  if (ab == 0 || bc < 0) {
    float t;
    if (unitDivide(a - b, a - b - b + c, &t)) {
      const FPoint p01 = lerp(src[0], src[1], t), p12 = lerp(src[1], src[2], t);
      dst[0] = src[0];
      dst[1] = p01;
      dst[2] = lerp(p01, p12, t);
      dst[3] = p12;
      dst[4] = src[2];
      dst[1].y = dst[3].y = dst[2].y;
      return 1;
    }
    b = std::fabs(a - b) < std::fabs(b - c) ? a : c;
  }
  dst[0] = {src[0].x, a};
  dst[1] = {src[1].x, b};
  dst[2] = {src[2].x, c};
  return 0;
}

void chopCubicAt(const FPoint src[4], FPoint dst[7], float t) {
  const FPoint ab = lerp(src[0], src[1], t), bc = lerp(src[1], src[2], t), cd = lerp(src[2], src[3], t);
  const FPoint abc = lerp(ab, bc, t), bcd = lerp(bc, cd, t);
  dst[0] = src[0];
  dst[1] = ab;
  dst[2] = abc;
  dst[3] = lerp(abc, bcd, t);
  dst[4] = bcd;
  dst[5] = cd;
  dst[6] = src[3];
}

// The cubic cut at its y extremes into 1 + n pieces (dst[0..3n+3]); each extreme made flat.
int chopCubicAtYExtremes(const FPoint src[4], FPoint dst[10]) {
  const float a = src[0].y, b = src[1].y, c = src[2].y, d = src[3].y;
  float ts[2];
  const int n = unitQuadRoots(d - a + 3 * (b - c), 2 * (a - b - b + c), b - a, ts);
  if (n == 0) {
    std::copy(src, src + 4, dst);
    return 0;
  }
  FPoint piece[4];
  std::copy(src, src + 4, piece);
  FPoint* out = dst;
  float t = ts[0];
  for (int i = 0; i < n; ++i) {
    chopCubicAt(piece, out, t);
    if (i == n - 1) break;
    out += 3;
    std::copy(out, out + 4, piece);
    if (!unitDivide(ts[i + 1] - ts[i], 1 - ts[i], &t)) {
      out[4] = out[5] = out[6] = piece[3];
      break;
    }
  }
  dst[2].y = dst[4].y = dst[3].y;
  if (n == 2) dst[5].y = dst[7].y = dst[6].y;
  return n;
}

// A cubic that is the usual stand-in for a quarter of an ellipse (how our paths carry the
// corners of rounded rectangles, ovals and the quarters of arcs): control points on the end
// tangents at the fraction λ = 4w / 3(1 + w) = 0.5523 of the way to where the tangents meet,
// for the quarter's conic weight w = √½. Skia carries those quarters as conics and
// fills them as quads; so do we. (Any cubic this exact is within 0.03 % of that conic.)
bool standsForConic(const FPoint p[4], FPoint* control, float* weight) {
  const double ux = double(p[1].x) - p[0].x, uy = double(p[1].y) - p[0].y;
  const double vx = double(p[2].x) - p[3].x, vy = double(p[2].y) - p[3].y;
  const double cross = ux * vy - uy * vx;
  const double scale = std::max(std::fabs(ux) + std::fabs(uy), std::fabs(vx) + std::fabs(vy));
  if (!(std::fabs(cross) > 1e-6 * scale * scale)) return false;
  const double ex = double(p[3].x) - p[0].x, ey = double(p[3].y) - p[0].y;
  const double s = (ex * vy - ey * vx) / cross, t = (ex * uy - ey * ux) / cross;
  if (!(s > 0) || !(t > 0)) return false;
  const double l1 = 1 / s, l2 = 1 / t;
  constexpr double kQuarter = 0.5522847498;
  if (!(std::fabs(l1 - kQuarter) <= 2e-4 * kQuarter && std::fabs(l2 - kQuarter) <= 2e-4 * kQuarter)) return false;
  *weight = 0.707106781f;
  *control = {float(p[0].x + ux * s), float(p[0].y + uy * s)};
  return true;
}

struct Conic {
  FPoint p0, p1, p2;
  float w;
};

bool between(float a, float b, float c) { return (a - b) * (c - b) <= 0; }

// Halves a conic at its middle, both halves keeping the reduced weight.
void halve(const Conic& c, Conic out[2]) {
  const float scale = 1 / (1 + c.w), w = std::sqrt(0.5f + c.w * 0.5f);
  const FPoint wp1{c.w * c.p1.x, c.w * c.p1.y};
  const FPoint m{(c.p0.x + 2 * wp1.x + c.p2.x) * scale * 0.5f, (c.p0.y + 2 * wp1.y + c.p2.y) * scale * 0.5f};
  out[0] = {c.p0, {(c.p0.x + wp1.x) * scale, (c.p0.y + wp1.y) * scale}, m, w};
  out[1] = {m, {(wp1.x + c.p2.x) * scale, (wp1.y + c.p2.y) * scale}, c.p2, w};
}

// The conic's quads after `level` halvings, each taken with its conic's control point;
// halves of a conic monotonic in y stay monotonic.
template <typename Emit>
void conicQuads(const Conic& c, int level, Emit&& emit) {
  if (level == 0) {
    const FPoint q[3] = {c.p0, c.p1, c.p2};
    emit(q);
    return;
  }
  Conic h[2];
  halve(c, h);
  const float startY = c.p0.y, endY = c.p2.y;
  if (between(startY, c.p1.y, endY)) {
    const float midY = h[0].p2.y;
    if (!between(startY, midY, endY)) {
      const float closer = std::fabs(midY - startY) < std::fabs(midY - endY) ? startY : endY;
      h[0].p2.y = h[1].p0.y = closer;
    }
    if (!between(startY, h[0].p1.y, h[0].p2.y)) h[0].p1.y = startY;
    if (!between(h[1].p0.y, h[1].p1.y, endY)) h[1].p1.y = endY;
  }
  conicQuads(h[0], level - 1, emit);
  conicQuads(h[1], level - 1, emit);
}

// Halvings until each quad lies within a quarter pixel of its conic (at most 5).
int conicHalvings(const Conic& c) {
  const float a = c.w - 1, k = a / (4 * (2 + a));
  const float x = k * (c.p0.x - 2 * c.p1.x + c.p2.x), y = k * (c.p0.y - 2 * c.p1.y + c.p2.y);
  float error = std::sqrt(x * x + y * y);
  int level = 0;
  for (; level < 5 && error > 0.25f; ++level) error *= 0.25f;
  return level;
}

class OutlineWriter {
 public:
  explicit OutlineWriter(SnappedOutline* out) : out_(out) {}

  void startContour(FPoint p) {
    pending_ = true;
    start_ = p;
  }

  void line(FPoint a, FPoint b) {
    begin(a);
    point(toDot6x4(b.x) << 8, snapY(toDot6x4(b.y) << 8));
  }

  void quad(const FPoint p[3]) {
    FPoint mono[5];
    const int n = chopQuadAtYExtreme(p, mono);
    begin(p[0]);
    for (int i = 0; i <= n; ++i) monotonicQuad(&mono[i * 2]);
  }

  void conic(const Conic& c) {
    begin(c.p0);
    if (!(c.w > 0) || !std::isfinite(c.w)) {
      line(c.p0, c.p2);
      return;
    }
    conicQuads(c, conicHalvings(c), [&](const FPoint q[3]) {
      FPoint mono[5];
      const int n = chopQuadAtYExtreme(q, mono);
      for (int i = 0; i <= n; ++i) monotonicQuad(&mono[i * 2]);
    });
  }

  void cubic(const FPoint p[4]) {
    float w;
    FPoint control;
    if (standsForConic(p, &control, &w)) {
      conic({p[0], control, p[3], w});
      return;
    }
    FPoint mono[10];
    const int n = chopCubicAtYExtremes(p, mono);
    begin(p[0]);
    for (int i = 0; i <= n; ++i) monotonicCubic(&mono[i * 3]);
  }

 private:
  struct Step {
    Fixed x, y;
  };

  void begin(FPoint a) {
    if (!pending_) return;
    pending_ = false;
    const Fixed x = toDot6x4(start_.x) << 8, y = snapY(toDot6x4(start_.y) << 8);
    out_->points.push_back({double(x) / kFixedOne, double(y) / kFixedOne, true});
    lastX_ = x;
    lastY_ = y;
    (void)a;
  }

  void point(Fixed x, Fixed y) {
    if (x == lastX_ && y == lastY_) return;
    out_->points.push_back({double(x) / kFixedOne, double(y) / kFixedOne, false});
    lastX_ = x;
    lastY_ = y;
  }

  // Steps made top to bottom go into the outline in the curve's own direction.
  void emit(bool reversed) {
    if (reversed) std::reverse(steps_.begin(), steps_.end());
    for (const Step& s : steps_) point(s.x, s.y);
    steps_.clear();
  }

  void monotonicQuad(const FPoint pts[3]) {
    Dot6 x0 = toDot6x4(pts[0].x), y0 = toDot6x4(pts[0].y);
    const Dot6 x1 = toDot6x4(pts[1].x), y1 = toDot6x4(pts[1].y);
    Dot6 x2 = toDot6x4(pts[2].x), y2 = toDot6x4(pts[2].y);
    const bool reversed = y0 > y2;
    if (reversed) {
      std::swap(x0, x2);
      std::swap(y0, y2);
    }
    const Fixed lastXs = dot6ToFixed(x2) >> 2, lastYs = snapY(dot6ToFixed(y2) >> 2);
    if (dot6Round(y0) == dot6Round(y2)) {
      // Less than a quarter pixel tall: no edge, only its end.
      steps_.push_back({dot6ToFixed(x0) >> 2, snapY(dot6ToFixed(y0) >> 2)});
      steps_.push_back({lastXs, lastYs});
      emit(reversed);
      return;
    }
    int shift = bendToShift(((x1 * 2) - x0 - x2) >> 2, ((y1 * 2) - y0 - y2) >> 2);
    shift = shift == 0 ? 1 : std::min(shift, kMaxCurveShift);
    const int curveShift = shift - 1;
    Fixed ax = Fixed(uint32_t(x0 - x1 - x1 + x2) << 9), bx = dot6ToFixed(x1 - x0);
    Fixed ay = Fixed(uint32_t(y0 - y1 - y1 + y2) << 9), by = dot6ToFixed(y1 - y0);
    Fixed qx = dot6ToFixed(x0) >> 2, qy = snapY(dot6ToFixed(y0) >> 2);
    Fixed dx = (bx + (ax >> shift)) >> 2, dy = (by + (ay >> shift)) >> 2;
    const Fixed ddx = (ax >> (shift - 1)) >> 2, ddy = (ay >> (shift - 1)) >> 2;
    // The steps start from the snapped start.
    Fixed oldx = qx, oldy = qy;
    Fixed snappedX = qx, snappedY = qy;
    steps_.push_back({snappedX, snappedY});
    for (int count = 1 << shift; count > 0;) {
      Fixed newx, newy, nsx, nsy, slope;
      if (--count > 0) {
        newx = oldx + (dx >> curveShift);
        newy = oldy + (dy >> curveShift);
        if (std::abs(dy >> curveShift) >= kFixedOne * 2 && (int64_t(std::abs(dy)) << 6) > std::abs(dx)) {
          const Dot6 diffY = fixedToDot6(newy - snappedY);
          slope = diffY ? dot6Div(fixedToDot6(newx - snappedX), diffY) : kNoSlope;
          nsy = std::min(lastYs, roundToWholeFixed(newy));
          nsx = newx - fixedMul(slope, newy - nsy);
        } else {
          nsy = std::min(lastYs, snapY(newy));
          nsx = newx;
          const Dot6 diffY = fixedToDot6(nsy - snappedY);
          slope = diffY ? dot6Div(fixedToDot6(newx - snappedX), diffY) : kNoSlope;
        }
        dx += ddx;
        dy += ddy;
      } else {
        newx = nsx = lastXs;
        newy = nsy = lastYs;
        const Dot6 diffY = fixedToDot6(newy - snappedY);
        slope = diffY ? dot6Div(fixedToDot6(newx - snappedX), diffY) : kNoSlope;
      }
      oldx = newx;
      oldy = newy;
      // A step of no height makes no edge; the next one starts where the last did.
      if (slope != kNoSlope && (std::abs(nsy - snappedY) >> 10) != 0) {
        steps_.push_back({nsx, nsy});
        snappedX = nsx;
        snappedY = nsy;
      }
    }
    steps_.push_back({lastXs, lastYs});
    emit(reversed);
  }

  void monotonicCubic(const FPoint pts[4]) {
    Dot6 x0 = toDot6x4(pts[0].x), y0 = toDot6x4(pts[0].y), x1 = toDot6x4(pts[1].x), y1 = toDot6x4(pts[1].y);
    Dot6 x2 = toDot6x4(pts[2].x), y2 = toDot6x4(pts[2].y), x3 = toDot6x4(pts[3].x), y3 = toDot6x4(pts[3].y);
    const bool reversed = y0 > y3;
    if (reversed) {
      std::swap(x0, x3);
      std::swap(x1, x2);
      std::swap(y0, y3);
      std::swap(y1, y2);
    }
    const Fixed lastXs = dot6ToFixed(x3) >> 2, lastYs = snapY(dot6ToFixed(y3) >> 2);
    if (dot6Round(y0) == dot6Round(y3)) {
      steps_.push_back({dot6ToFixed(x0) >> 2, snapY(dot6ToFixed(y0) >> 2)});
      steps_.push_back({lastXs, lastYs});
      emit(reversed);
      return;
    }
    const int shift = std::min(bendToShift(cubicDeltaFromLine(x0, x1, x2, x3), cubicDeltaFromLine(y0, y1, y2, y3)) + 1,
                               kMaxCurveShift);
    int upShift = 6, downShift = shift + upShift - 10;
    if (downShift < 0) {
      downShift = 0;
      upShift = 10 - shift;
    }
    auto up = [&](Dot6 v) { return Fixed(uint32_t(v) << upShift); };
    struct Axis {
      Fixed d, dd, ddd;
    };
    auto axis = [&](Dot6 p0, Dot6 p1, Dot6 p2, Dot6 p3) {
      const Fixed B = up(3 * (p1 - p0)), C = up(3 * (p0 - p1 - p1 + p2)), D = up(p3 + 3 * (p1 - p2) - p0);
      return Axis{(B + (C >> shift) + (D >> 2 * shift)) >> 2, (2 * C + (3 * D >> (shift - 1))) >> 2,
                  (3 * D >> (shift - 1)) >> 2};
    };
    Axis ax = axis(x0, x1, x2, x3), ay = axis(y0, y1, y2, y3);
    Fixed oldx = dot6ToFixed(x0) >> 2, oldy = snapY(dot6ToFixed(y0) >> 2);
    Fixed snappedY = oldy;
    steps_.push_back({oldx, snappedY});
    for (int count = 1 << shift; count > 0;) {
      Fixed newx, newy;
      if (--count > 0) {
        newx = oldx + (ax.d >> downShift);
        ax.d += ax.dd >> shift;
        ax.dd += ax.ddd;
        newy = oldy + (ay.d >> downShift);
        ay.d += ay.dd >> shift;
        ay.dd += ay.ddd;
      } else {
        newx = lastXs;
        newy = lastYs;
      }
      if (newy < oldy) newy = oldy;
      Fixed nsy = snapY(newy);
      if (lastYs < nsy) {
        nsy = lastYs;
        count = 0;
      }
      // Each line runs from the last unsnapped x at the last snapped y.
      steps_.push_back({oldx, snappedY});
      steps_.push_back({newx, nsy});
      oldx = newx;
      oldy = newy;
      snappedY = nsy;
    }
    steps_.push_back({lastXs, lastYs});
    emit(reversed);
  }

  SnappedOutline* out_;
  // A curve piece's steps, in place: at most two for each of its 2^kMaxCurveShift lines and
  // its two ends. A vector's checked growth cost more than the step it stored.
  class Steps {
   public:
    void push_back(Step s) { steps_[size_++] = s; }
    void clear() { size_ = 0; }
    Step* begin() { return steps_.data(); }
    Step* end() { return steps_.data() + size_; }

   private:
    std::array<Step, (size_t(2) << kMaxCurveShift) + 4> steps_;
    size_t size_ = 0;
  };
  Steps steps_;
  bool pending_ = false;
  FPoint start_{0, 0};
  Fixed lastX_ = 0, lastY_ = 0;
};

// The outline of `verbs` verbs (verbAt(i) the i-th as a CurveOutline verb) over `points`,
// conics taking their weights in order: one walk for paths and stroke outlines alike, so a
// path's points and verbs need no copy first.
template <typename VerbAt>
bool snapVerbs(size_t verbs, VerbAt&& verbAt, const std::vector<gfx::Point>& src, const float* weights,
               const gfx::Matrix& matrix, SnappedOutline* out) {
  out->points.clear();
  std::vector<FPoint> pts(src.size());
  for (size_t i = 0; i < src.size(); ++i) {
    const gfx::Point p = matrix.mapXY(src[i].x, src[i].y);
    if (!(std::fabs(p.x) <= kSnappedOutlineLimit && std::fabs(p.y) <= kSnappedOutlineLimit)) return false;
    pts[i] = {p.x, p.y};
  }
  OutlineWriter writer(out);
  size_t i = 0, conics = 0;
  FPoint last{0, 0}, start{0, 0};
  bool open = false;
  auto close = [&] {
    if (open && (last.x != start.x || last.y != start.y)) writer.line(last, start);
    open = false;
  };
  auto ensureOpen = [&] {
    if (open) return;
    writer.startContour(last);
    start = last;
    open = true;
  };
  using Verb = CurveOutline::Verb;
  for (size_t v = 0; v < verbs; ++v) {
    switch (verbAt(v)) {
      case Verb::kMove:
        close();
        start = last = pts[i++];
        writer.startContour(start);
        open = true;
        break;
      case Verb::kLine:
        ensureOpen();
        writer.line(last, pts[i]);
        last = pts[i++];
        break;
      case Verb::kQuad: {
        ensureOpen();
        const FPoint q[3] = {last, pts[i], pts[i + 1]};
        writer.quad(q);
        last = pts[i + 1];
        i += 2;
        break;
      }
      case Verb::kConic: {
        ensureOpen();
        writer.conic({last, pts[i], pts[i + 1], weights[conics++]});
        last = pts[i + 1];
        i += 2;
        break;
      }
      case Verb::kCubic: {
        ensureOpen();
        const FPoint c[4] = {last, pts[i], pts[i + 1], pts[i + 2]};
        writer.cubic(c);
        last = pts[i + 2];
        i += 3;
        break;
      }
      case Verb::kClose:
        close();
        last = start;
        break;
    }
  }
  close();
  return true;
}

}  // namespace

bool snapOutline(const CurveOutline& outline, const gfx::Matrix& matrix, SnappedOutline* out) {
  return snapVerbs(
      outline.verbs.size(), [&](size_t v) { return outline.verbs[v]; }, outline.points, outline.weights.data(), matrix,
      out);
}

bool snapOutline(const gfx::Path& path, const gfx::Matrix& matrix, SnappedOutline* out) {
  const auto& verbs = path.verbs();
  return snapVerbs(
      verbs.size(),
      [&](size_t v) {
        switch (verbs[v]) {
          case gfx::PathVerb::kMove: return CurveOutline::Verb::kMove;
          case gfx::PathVerb::kLine: return CurveOutline::Verb::kLine;
          case gfx::PathVerb::kQuad: return CurveOutline::Verb::kQuad;
          case gfx::PathVerb::kCubic: return CurveOutline::Verb::kCubic;
          case gfx::PathVerb::kClose: break;
        }
        return CurveOutline::Verb::kClose;
      },
      path.points(), nullptr, matrix, out);  // a path carries no conics
}

bool ellipseQuarterQuads(const gfx::Point cubic[4], std::vector<gfx::Point>* quads) {
  const FPoint p[4] = {
      {cubic[0].x, cubic[0].y}, {cubic[1].x, cubic[1].y}, {cubic[2].x, cubic[2].y}, {cubic[3].x, cubic[3].y}};
  FPoint control;
  float w;
  if (!standsForConic(p, &control, &w)) return false;
  const Conic c{p[0], control, p[3], w};
  conicQuads(c, conicHalvings(c), [&](const FPoint q[3]) {
    for (int i = 0; i < 3; ++i) quads->push_back({q[i].x, q[i].y});
  });
  return true;
}

}  // namespace tarvo::raster
