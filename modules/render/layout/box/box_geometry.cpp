/*
 * Turns a box and its four corner radii into the rectangles, rounded rectangles and paths used for
 * drawing, rings and clips. A smoothing of 0 or more selects a path built from cubics, a negative
 * one plain shapes. For the path, smoothPath has buildCorner find the stretch of a unit curve that
 * fits each corner's room; cornerCurveCubics fits that stretch with cubics through points from
 * cornerCurvePoint, and buildCorner maps them into the box. smoothPath takes radii as given, so
 * overlapping radii have to go through overlapClamp first. The only state kept is the default
 * curve, computed once.
 */
#include "layout/box/box_geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarvo::render::box {
namespace {

using gfx::Point;
using gfx::Rect;

// Angles on the unit corner run from 0 on the box's vertical side to kHalfPi on its horizontal
// side. At kQuarter the vertical side's parameter gives way to the horizontal side's.
constexpr double kQuarter = std::numbers::pi / 4;
constexpr double kHalfPi = std::numbers::pi / 2;
// Turns the room left on an edge into the smoothing actually applied.
constexpr double kRoomScale = 1.52866;
constexpr double kRoomSpan = 0.52866;

float f32(double v) { return static_cast<float>(v); }

// The share of each radius that fits on a side: length 100 with radii 80 and 80 gives 0.625.
// Without a positive sum the factor is 0, which also avoids dividing by zero.
double sideFactor(double length, double sum) { return sum > 0 ? std::min(1.0, length / sum) : 0; }

double clampedRadius(double r, double a, double b) {
  const double v = r * std::min(a, b);
  // An infinite radius gets factor 0, and infinity times 0 is NaN. It is tested for first because
  // std::max would return the NaN.
  return std::isnan(v) ? 0 : std::max(v, 0.0);
}

// The far edge is summed in double before rounding, so boxes that meet at the same double also
// meet at the same float.
Rect rectOf(double x, double y, double w, double h) { return Rect::makeLTRB(f32(x), f32(y), f32(x + w), f32(y + h)); }

// Illinois regula falsi on f increasing over [lo, hi]; the last estimate when it does not
// converge in 30 steps.
template <typename F>
double rootSearch(F f, double lo, double hi) {
  // f has to be negative at lo and positive at hi: the estimate is where the chord between the two
  // ends crosses zero.
  double fLo = f(lo), fHi = f(hi);
  double theta = lo;
  int side = 0;
  for (int i = 0; i < 30; ++i) {
    theta = (fHi * lo - fLo * hi) / (fHi - fLo);
    const double v = f(theta);
    if (std::fabs(v) < 1e-11) break;
    if (v >= 0) {
      hi = theta;
      fHi = v;
      // When the same end moves twice running, the value kept for the other end is halved. This
      // pulls the next estimate towards that stale end, which could otherwise stay put and slow
      // the search.
      if (side == 1) fLo /= 2;
      side = 1;
    } else {
      lo = theta;
      fLo = v;
      if (side == -1) fHi /= 2;
      side = -1;
    }
  }
  return theta;
}

// The corner with full room and full smoothing: computed once, shared by every box.
struct DefaultCurve {
  std::array<CornerCubic, kMaxCornerCubics> segments{};
  int count = 0;
};
const DefaultCurve& defaultCurve() {
  static const DefaultCurve curve = [] {
    DefaultCurve c;
    c.count = cornerCurveCubics(c.segments.data(), 0, 0, 0, kHalfPi);
    return c;
  }();
  return curve;
}

struct Corner {
  std::array<CornerCubic, kMaxCornerCubics> segments{};
  int count = 0;
  // Where the outline enters and leaves the corner, in clockwise path order.
  Point first, last;
  // Set when that end was cut short for lack of room, so it may lie off the box's edge.
  bool firstCut = false, lastCut = false;
  double radius = 0;
};

// Maps a unit point into the box: 1 on an axis lies on the box's side and 0 lies kr inward. The
// signs sx and sy point from the corner into the box.
Point boxPoint(double cx, double cy, double sx, double sy, double kr, double ux, double uy) {
  return {f32(cx + sx * kr * (1 - ux)), f32(cy + sy * kr * (1 - uy))};
}

Corner buildCorner(double r, double rH, double rV, double cx, double cy, double sx, double sy, bool reversed, double w,
                   double h, double s) {
  Corner c;
  c.radius = r;
  if (r <= 0) {
    c.first = c.last = {f32(cx), f32(cy)};
    return c;
  }
  // Neighbouring corners share an edge in proportion to their radii: on a width of 100, radius 20
  // beside radius 30 gets 40.
  const double hRoom = r + rH > 0 ? w * r / (r + rH) : w / 2;
  const double vRoom = r + rV > 0 ? h * r / (r + rV) : h / 2;
  // Room of 1.52866 radii or more allows the full smoothing s, and room of one radius allows none.
  // With s at 1, radius 40 and room 50 the ratio is 1.25, m is about 0.527 and so is the
  // parameter. 0 stands for the fully smooth curve and 1 for a circular arc.
  const auto parameter = [&](double room) {
    const double m = (kRoomScale - room / r) / kRoomSpan;
    const double factor = m < 0 ? 1 : 1 - std::min(m, 1.0);
    return 1 - s * factor;
  };
  const double pV = parameter(vRoom), pH = parameter(hRoom);
  const double kr = kExtendedCorner * r;
  // The unit heights at which the room ends. A value of 0 or less means the curve fits on that
  // side; otherwise it is cut where it reaches n in y or l in x.
  const double n = 1 - vRoom / kr, l = 1 - hRoom / kr;
  double gV = 0, gH = 0;
  if (n > 0 || l > 0) {
    gV = cornerCurvePoint(kQuarter, pV).y;
    gH = cornerCurvePoint(kQuarter, pH).y;
  }
  // The two halves may use different parameters and so meet kQuarter at different heights, gV and
  // gH. A limit between the two has no root in either half, so the cut falls on kQuarter itself.
  double a;
  if (n <= 0) a = 0;
  else if (n < gV) a = rootSearch([&](double t) { return cornerCurvePoint(t, pV).y - n; }, 0, kQuarter);
  else if (n <= gH) a = kQuarter;
  else a = rootSearch([&](double t) { return cornerCurvePoint(t, pH).y - n; }, kQuarter, kHalfPi);
  double b;
  if (l <= 0) b = kHalfPi;
  else if (l < gH) b = rootSearch([&](double t) { return l - cornerCurvePoint(t, pH).x; }, kQuarter, kHalfPi);
  else if (l <= gV) b = kQuarter;
  else b = rootSearch([&](double t) { return l - cornerCurvePoint(t, pV).x; }, 0, kQuarter);

  // The cuts have met or crossed, so no curve is left and the corner becomes the one point where
  // both rooms end.
  if (b <= a) {
    c.first = c.last = {f32(cx + sx * hRoom), f32(cy + sy * vRoom)};
    c.firstCut = c.lastCut = true;
    return c;
  }
  std::array<CornerCubic, kMaxCornerCubics> unit{};
  int count;
  // Full room and full smoothing give the same unit cubics whatever the radius, so the shared copy
  // saves the root searches and fitting.
  if (pH <= 0 && pV <= 0 && a == 0 && b == kHalfPi) {
    const DefaultCurve& d = defaultCurve();
    unit = d.segments;
    count = d.count;
  } else {
    count = cornerCurveCubics(unit.data(), pV, pH, a, b);
  }
  c.count = count;
  for (int i = 0; i < count; ++i) {
    // Mirroring on one axis turns the curve anticlockwise. Reversing both the order of the cubics
    // and the points within each keeps the whole outline clockwise.
    const CornerCubic& u = reversed ? unit[count - 1 - i] : unit[i];
    CornerCubic& o = c.segments[i];
    for (int k = 0; k < 4; ++k) {
      const int from = reversed ? 3 - k : k;
      const Point p = boxPoint(cx, cy, sx, sy, kr, u[from * 2], u[from * 2 + 1]);
      o[k * 2] = p.x;
      o[k * 2 + 1] = p.y;
    }
  }
  if (count > 0) {
    c.first = {f32(c.segments[0][0]), f32(c.segments[0][1])};
    c.last = {f32(c.segments[count - 1][6]), f32(c.segments[count - 1][7])};
  } else {
    // Every range fell outside the window: the corner is the window's single point.
    const UnitPoint u = cornerCurvePoint(a, a < kQuarter ? pV : pH);
    c.first = c.last = boxPoint(cx, cy, sx, sy, kr, u.x, u.y);
  }
  // a belongs to the vertical side and b to the horizontal one, so a reversed corner starts at b.
  c.firstCut = reversed ? b < kHalfPi : a > 0;
  c.lastCut = reversed ? a > 0 : b < kHalfPi;
  return c;
}

bool samePoint(Point a, Point b) { return a.x == b.x && a.y == b.y; }

}  // namespace

SideFactors sideFactors(double w, double h, const BoxRadii& r) {
  return {sideFactor(w, r.tl + r.tr), sideFactor(h, r.tr + r.br), sideFactor(w, r.br + r.bl),
          sideFactor(h, r.tl + r.bl)};
}

// Each radius shrinks by the tighter of its own two sides only. In a 100 by 100 box with tl and tr
// at 80 and the others 0, both become 50.
BoxRadii overlapClamp(double w, double h, const BoxRadii& r) {
  const SideFactors f = sideFactors(w, h, r);
  return {clampedRadius(r.tl, f.top, f.left), clampedRadius(r.tr, f.top, f.right),
          clampedRadius(r.br, f.right, f.bottom), clampedRadius(r.bl, f.bottom, f.left)};
}

bool allSquare(const BoxRadii& r) {
  return r.tl <= kSquareCorner && r.tr <= kSquareCorner && r.br <= kSquareCorner && r.bl <= kSquareCorner;
}

gfx::RRect makeRRect(const BoxRadii& radii, double x, double y, double w, double h) {
  const BoxRadii c = overlapClamp(w, h, radii);
  const auto corner = [](double v) { return Point{f32(v), f32(v)}; };
  gfx::RRect rr;
  rr.setRectRadii(rectOf(x, y, w, h), {corner(c.tl), corner(c.tr), corner(c.br), corner(c.bl)});
  return rr;
}

// Answers 1 when it drew the smoothed path and 0 for a plain rectangle or rounded rectangle.
int drawShape(gfx::Canvas& canvas, const gfx::Paint& paint, const BoxRadii& r, double x, double y, double w, double h,
              double smoothing) {
  if (smoothing >= 0) {
    canvas.drawPath(smoothPath(overlapClamp(w, h, r), x, y, w, h, smoothing), paint);
    return 1;
  }
  if (allSquare(r)) {
    canvas.drawRect(rectOf(x, y, w, h), paint);
    return 0;
  }
  const gfx::RRect rr = makeRRect(r, x, y, w, h);
  if (paint.pathEffect()) {
    gfx::Path path;
    path.addRRect(rr, gfx::PathDirection::kCW, 7);
    canvas.drawPath(path, paint);
  } else {
    canvas.drawRRect(rr, paint);
  }
  return 0;
}

// The point at angle theta, from 0 to kHalfPi, on the unit corner. g is its distance from the
// origin; folding to the smaller and larger coordinate makes the curve symmetric about kQuarter.
// With p at 0 the polynomial alone gives g0: 1 on the axes and about 1.143 at kQuarter, which is
// the point (0.808, 0.808).
UnitPoint cornerCurvePoint(double theta, double p) {
  const double c = std::cos(theta), s = std::sin(theta);
  const double mn = c > s ? s : c, mx = c < s ? s : c;
  const double f = mn / mx;
  const double g0 =
      1 / (1 + f * f * (f * (f * (f * (0.926054001 * f - 3.15600991) + 3.64122009) - 1.26803005) - 0.268530995));
  double g = g0;
  if (p > 0) {
    const double q = 1 - p;
    // Near the side, the curve mixes the straight side with weight p and the smooth curve with
    // weight q. This holds while the lower coordinate stays within the joint height.
    const double l = (p + q * g0) / (q + p * mx);
    if (mn * l <= kJointHeight) {
      g = l;
    } else {
      // Past the joint the mix is with a circle centred at kJointHeight on both axes, with radius
      // 1 / kExtendedCorner. Squaring away the circle's distance leaves the quadratic a g² + d g +
      // cc = 0.
      const double a = p * p - q * q;
      const double b = p / kExtendedCorner + q * g0;
      const double twoP2T1 = 2 * p * p * kJointHeight;
      const double cc = twoP2T1 * kJointHeight - b * b;
      const double d = 2 * q * b - twoP2T1 * (mx + mn);
      // At p = 0.5 the squared terms cancel, and dividing by 2a would divide by zero.
      if (std::fabs(p * p - q * q) < 1e-12) {
        g = -cc / d;
      } else {
        const double root = std::sqrt(std::max(d * d - 4 * a * cc, 0.0));
        g = (root - d) / (2 * a);
        // Squaring admits a false root: a true one leaves b - q g, the weighted distance to the
        // circle's centre, at 0 or more.
        if (!(mn * g > kRootTest && b - q * g >= -1e-9)) g = (-d - root) / (2 * a);
      }
    }
  }
  return {c * g, s * g};
}

double cornerJointAngle(double p) {
  if (p <= 0) return 0.335;
  // The half never rises past the joint, so there is no crossing to search for. Answering kQuarter
  // leaves the range after the joint empty.
  if (cornerCurvePoint(kQuarter, p).y <= kJointHeight) return kQuarter;
  return rootSearch([p](double t) { return cornerCurvePoint(t, p).y - kJointHeight; }, 0, kQuarter);
}

// Writes up to 12 cubics to out, three for each of four ranges, and answers how many. Ranges break
// at the joints and at kQuarter, where the formula changes, so that no cubic spans a break. With
// both parameters 0 the breaks are 0.335, 0.785 and 1.236.
int cornerCurveCubics(CornerCubic* out, double pV, double pH, double start, double end) {
  constexpr double kStep = 1e-7;
  const double jV = cornerJointAngle(pV), jH = cornerJointAngle(pH);
  const struct {
    double from, to, p;
  } ranges[4] = {{0, jV, pV}, {jV, kQuarter, pV}, {kQuarter, kHalfPi - jH, pH}, {kHalfPi - jH, kHalfPi, pH}};
  int count = 0;
  for (const auto& range : ranges) {
    const double a = std::max(range.from, start), b = std::min(range.to, end);
    const double length = b - a;
    if (!(length > 1e-9)) continue;
    const double p = range.p;
    const auto at = [p](double t) { return cornerCurvePoint(t, p); };
    const auto forward = [&](double t) {
      const UnitPoint p0 = at(t), p1 = at(t + kStep);
      return UnitPoint{(p1.x - p0.x) / kStep, (p1.y - p0.y) / kStep};
    };
    const auto backward = [&](double t) {
      const UnitPoint p0 = at(t - kStep), p1 = at(t);
      return UnitPoint{(p1.x - p0.x) / kStep, (p1.y - p0.y) / kStep};
    };
    // A cubic's inner control points lie a third of its step along the end slopes, hence a ninth
    // of the range.
    const double step = length / 3, k = length / 9;
    UnitPoint d0 = forward(a);
    for (int i = 0; i < 3; ++i) {
      const double t0 = a + step * i, t1 = i == 2 ? b : a + step * (i + 1);
      const UnitPoint p0 = at(t0), p3 = at(t1);
      // The range's last slope is sampled backwards, because a forward sample would cross into the
      // next range. Inner slopes are shared by both neighbours, which keeps the joins smooth.
      const UnitPoint d3 = i == 2 ? backward(t1) : forward(t1);
      out[count++] = {p0.x, p0.y, p0.x + k * d0.x, p0.y + k * d0.y, p3.x - k * d3.x, p3.y - k * d3.y, p3.x, p3.y};
      d0 = d3;
    }
  }
  return count;
}

gfx::Path smoothPath(const BoxRadii& r, double x, double y, double w, double h, double s) {
  gfx::PathBuilder builder;
  if (r.tl <= 0 && r.tr <= 0 && r.br <= 0 && r.bl <= 0) {
    builder.addRect(rectOf(x, y, w, h), gfx::PathDirection::kCW, 0);
    return builder.detach();
  }
  const auto split = [](double length, double a, double b) { return a + b > 0 ? length * a / (a + b) : length / 2; };
  const Point splits[4] = {
      {f32(x + split(w, r.tl, r.tr)), f32(y)},
      {f32(x + w), f32(y + split(h, r.tr, r.br))},
      {f32(x + w - split(w, r.br, r.bl)), f32(y + h)},
      {f32(x), f32(y + h - split(h, r.bl, r.tl))},
  };
  // Processed top-right, bottom-right, bottom-left, top-left.
  const Corner corners[4] = {
      buildCorner(r.tr, r.tl, r.br, x + w, y, -1, 1, true, w, h, s),
      buildCorner(r.br, r.bl, r.tr, x + w, y + h, -1, -1, false, w, h, s),
      buildCorner(r.bl, r.br, r.tl, x, y + h, 1, -1, true, w, h, s),
      buildCorner(r.tl, r.tr, r.bl, x, y, 1, 1, false, w, h, s),
  };
  // The path starts where the top-left corner ends, so the first edge handled is the top one and
  // the last corner drawn closes the loop.
  Point current = corners[3].last;
  builder.moveTo(current.x, current.y);
  bool convex = true;
  for (int edge = 0; edge < 4; ++edge) {
    const Corner& previous = corners[(edge + 3) % 4];
    const Corner& corner = corners[edge];
    // When only one of two neighbours is cut, the outline passes through the point on the edge
    // where their rooms meet.
    if (previous.lastCut != corner.firstCut && !samePoint(current, splits[edge])) {
      current = splits[edge];
      builder.lineTo(current.x, current.y);
    }
    if (!samePoint(current, corner.first)) {
      current = corner.first;
      builder.lineTo(current.x, current.y);
    }
    for (int i = 0; i < corner.count; ++i) {
      const CornerCubic& c = corner.segments[i];
      builder.cubicTo(f32(c[2]), f32(c[3]), f32(c[4]), f32(c[5]), f32(c[6]), f32(c[7]));
      current = {f32(c[6]), f32(c[7])};
    }
    // Two cut ends keep the outline convex only if their radii match; a cut end beside an uncut
    // one always makes it count as not convex.
    if (convex && previous.lastCut == corner.firstCut) convex = !corner.firstCut || previous.radius == corner.radius;
    else convex = false;
  }
  builder.close();
  if (convex) builder.setIsConvex(true);
  return builder.detach();
}

gfx::Path ringPath(const BoxRadii& r, double x, double y, double w, double h, double smoothing, double radiusReduction,
                   double inset) {
  const BoxRadii inner{std::max(r.tl - radiusReduction, 0.0), std::max(r.tr - radiusReduction, 0.0),
                       std::max(r.br - radiusReduction, 0.0), std::max(r.bl - radiusReduction, 0.0)};
  // An inset of half the width or height leaves no hole, so the ring is the full shape: a height
  // of 60 loses its hole at inset 30.
  const bool hasInner = w > 2 * inset && h > 2 * inset;
  const double iw = w - 2 * inset, ih = h - 2 * inset;
  gfx::PathBuilder builder;
  if (smoothing >= 0) {
    builder.addPath(smoothPath(r, x, y, w, h, smoothing));
    if (hasInner) builder.addPath(smoothPath(inner, x + inset, y + inset, iw, ih, smoothing));
  } else {
    builder.addRRect(makeRRect(r, x, y, w, h), gfx::PathDirection::kCW, 6);
    if (hasInner) {
      // Each inner radius is limited on each axis to what its neighbour leaves, so a corner can
      // turn elliptical. In a 90 by 50 hole with radii of 40, each corner is 40 wide and 10 high.
      const auto axis = [](double v, double room) { return f32(std::max(std::min(v, room), 0.0)); };
      gfx::RRect rr;
      rr.setRectRadii(rectOf(x + inset, y + inset, iw, ih),
                      {Point{axis(inner.tl, iw - inner.tr), axis(inner.tl, ih - inner.bl)},
                       Point{axis(inner.tr, iw - inner.tl), axis(inner.tr, ih - inner.br)},
                       Point{axis(inner.br, iw - inner.bl), axis(inner.br, ih - inner.tr)},
                       Point{axis(inner.bl, iw - inner.br), axis(inner.bl, ih - inner.tl)}});
      builder.addRRect(rr, gfx::PathDirection::kCW, 6);
    }
  }
  // Both contours run clockwise, so a nonzero winding rule would fill the hole.
  builder.setFillType(gfx::PathFillType::kEvenOdd);
  return builder.detach();
}

void clipRRect(gfx::Canvas& canvas, const BoxRadii& r, gfx::ClipOp op, bool forceRounded, double x, double y, double w,
               double h, double smoothing) {
  if (smoothing >= 0) {
    canvas.clipPath(smoothPath(overlapClamp(w, h, r), x, y, w, h, smoothing), op, true);
  } else if (!forceRounded && allSquare(r)) {
    // Square corners clip without anti-aliasing unless forceRounded sends them through the
    // rounded, anti-aliased clip. With smoothing on, forceRounded has no effect.
    canvas.clipRect(rectOf(x, y, w, h), op, false);
  } else {
    canvas.clipRRect(makeRRect(r, x, y, w, h), op, true);
  }
}

void clipPadding(gfx::Canvas& canvas, double x, double y, double w, double h, const BoxRadii& r, double smoothing,
                 double top, double right, double bottom, double left) {
  // Borders wider than the box leave a size of 0 rather than a negative one, and the clip then
  // lets nothing through.
  const double iw = std::max(w - left - right, 0.0), ih = std::max(h - top - bottom, 0.0);
  const BoxRadii outer = overlapClamp(w, h, r);
  // Radii are fitted to the outer box before the thicker adjoining border is taken off: radius 12
  // with left 4 and top 10 leaves 2. They are then clamped again to the smaller padding box.
  const BoxRadii inner{std::max(outer.tl - std::max(left, top), 0.0), std::max(outer.tr - std::max(right, top), 0.0),
                       std::max(outer.br - std::max(right, bottom), 0.0),
                       std::max(outer.bl - std::max(left, bottom), 0.0)};
  if (smoothing >= 0) {
    canvas.clipPath(smoothPath(overlapClamp(iw, ih, inner), x + left, y + top, iw, ih, smoothing),
                    gfx::ClipOp::kIntersect, true);
  } else {
    canvas.clipRRect(makeRRect(inner, x + left, y + top, iw, ih), gfx::ClipOp::kIntersect, true);
  }
}

}  // namespace tarvo::render::box
