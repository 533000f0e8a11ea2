// Skia's way of stroking: offsets fitted as quads, joins and caps as lines and conics.
#include "stroke_outline.h"
#include "unit_roots.h"

#include <algorithm>
#include <cmath>

namespace tarvo::raster {
namespace {

using gfx::Point;

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator-(Point a) { return {-a.x, -a.y}; }
Point operator*(Point a, float k) { return {a.x * k, a.y * k}; }
float dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
float cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
float lengthSq(Point a) { return dot(a, a); }

// Scales v to length; false (v unchanged) when it has no direction.
bool setLength(Point* v, float length) {
  // The length is taken in double because squaring a large or tiny float component could overflow
  // or vanish in single precision. A NaN length fails the next test as well, and a result that
  // rounds to zero in float counts as having no direction.
  const double l = std::hypot(double(v->x), double(v->y));
  if (!(l > 0) || !std::isfinite(l)) return false;
  const Point r{float(v->x * (length / l)), float(v->y * (length / l))};
  if (r.x == 0 && r.y == 0) return false;
  *v = r;
  return true;
}
bool degenerate(Point v) { return !std::isfinite(v.x) || !std::isfinite(v.y) || (v.x == 0 && v.y == 0); }
// With y growing downwards, travel along (1, 0) gives (0, -1), so a normal built from this points
// to the upper side of a path heading right.
Point rotateCCW(Point v) { return {v.y, -v.x}; }
Point rotateCW(Point v) { return {-v.y, v.x}; }
bool clockwise(Point before, Point after) { return before.x * after.y > before.y * after.x; }
bool nearlyZero(float v) { return std::fabs(v) <= 1.f / 4096; }
bool withinDist(Point a, Point b, float d) { return lengthSq(a - b) <= d * d; }

// Squared distance from pt to the segment start…end (to start when it projects outside).
float ptToLine(Point pt, Point start, Point end) {
  const Point dxy = end - start, ab0 = pt - start;
  // When start and end coincide this is 0/0, a NaN that fails both range tests, so the distance to
  // start is returned.
  const float t = dot(dxy, ab0) / dot(dxy, dxy);
  if (t >= 0 && t <= 1) return lengthSq(start * (1 - t) + end * t - pt);
  return lengthSq(pt - start);
}

Point quadAt(const Point q[3], float t) {
  const Point A = q[2] - q[1] * 2 + q[0], B = (q[1] - q[0]) * 2;
  return (A * t + B) * t + q[0];
}
Point quadTangentAt(const Point q[3], float t) {
  // A control point lying on its end makes the derivative zero there, so the chord gives the
  // direction instead.
  if ((t == 0 && q[0] == q[1]) || (t == 1 && q[1] == q[2])) return q[2] - q[0];
  const Point B = q[1] - q[0], A = q[2] - q[1] - B, T = A * t + B;
  return T + T;
}
// A conic (p0, p1, p2, weight w) in its polynomial form, in single precision.
Point conicAt(const Point c[3], float w, float t) {
  // Numerator and denominator are expanded in powers of t. The denominator is 1 at both ends, and
  // with w = 1 it is 1 throughout, which leaves the plain quad.
  const Point A = c[2] - c[1] * (2 * w) + c[0], B = (c[1] * w - c[0]) * 2;
  const float denom = ((2 - 2 * w) * t + (2 * w - 2)) * t + 1;
  const Point numer = (A * t + B) * t + c[0];
  return {numer.x / denom, numer.y / denom};
}
// The direction of a conic at t (not normalised): the derivative's numerator, which keeps
// the direction of N'D − ND'.
Point conicTangentAt(const Point c[3], float w, float t) {
  if ((t == 0 && c[0] == c[1]) || (t == 1 && c[1] == c[2])) return c[2] - c[0];
  const Point p20 = c[2] - c[0], p10 = c[1] - c[0];
  const Point C = p10 * w, A = p20 * w - p20, B = p20 - C - C;
  return (A * t + B) * t + C;
}
Point cubicAt(const Point c[4], float t) {
  const Point A = c[3] + (c[1] - c[2]) * 3 - c[0], B = (c[2] - c[1] * 2 + c[0]) * 3, C = (c[1] - c[0]) * 3;
  return ((A * t + B) * t + C) * t + c[0];
}
Point cubicTangentAt(const Point c[4], float t) {
  // With a control on its end point, the direction comes from the next control along, and from the
  // whole chord if that coincides too.
  if ((t == 0 && c[0] == c[1]) || (t == 1 && c[2] == c[3])) {
    Point v = t == 0 ? c[2] - c[0] : c[3] - c[1];
    if (v.x == 0 && v.y == 0) v = c[3] - c[0];
    return v;
  }
  // These coefficients give a third of the true derivative, so only the direction of the result is
  // meaningful; perpRay rescales it to the radius.
  const Point A = c[3] + (c[1] - c[2]) * 3 - c[0], B = (c[2] - c[1] * 2 + c[0]) * 2, C = c[1] - c[0];
  return (A * t + B) * t + C;
}

// True when the middle point of the three lies (nearly) on the line of the outer two.
bool inLine(const Point* p, int count) {
  // Starting below zero lets the first pair win even when all points coincide. They then have zero
  // span and zero slop, and still count as in line.
  float ptMax = -1;
  int outer1 = 0, outer2 = 1;
  for (int i = 0; i < count - 1; ++i)
    for (int j = i + 1; j < count; ++j) {
      const Point d = p[j] - p[i];
      const float m = std::max(std::fabs(d.x), std::fabs(d.y));
      if (ptMax < m) {
        outer1 = i;
        outer2 = j;
        ptMax = m;
      }
    }
  // The slop is compared with a squared distance. For a span of 100 it is 0.05, so a point may lie
  // about 0.22 off the line, roughly 0.2% of the span.
  const float slop = ptMax * ptMax * 0.000005f;
  for (int k = 0; k < count; ++k)
    if (k != outer1 && k != outer2 && !(ptToLine(p[k], p[outer1], p[outer2]) <= slop)) return false;
  return true;
}

// One side of a stroke: a contour of lines, quads and conics.
struct Side {
  // A segment stores no start: it begins where the one before it ends, or at the side's start. A
  // line keeps its end in both c and e.
  struct Segment {
    CurveOutline::Verb verb;
    Point c, e;
    float w;
  };
  Point start;
  std::vector<Segment> segments;
  bool started = false;

  void moveTo(Point p) {
    start = p;
    segments.clear();
    started = true;
  }
  Point last() const { return segments.empty() ? start : segments.back().e; }
  void lineTo(Point p) { segments.push_back({CurveOutline::Verb::kLine, p, p, 0}); }
  void quadTo(Point c, Point e) { segments.push_back({CurveOutline::Verb::kQuad, c, e, 0}); }
  void conicTo(Point c, Point e, float w) { segments.push_back({CurveOutline::Verb::kConic, c, e, w}); }
  // Moves the end already reached instead of adding a point, so that a miter or square cap can
  // lengthen the line before it. A curve keeps its control and only its end moves.
  void setLast(Point p) {
    if (segments.empty()) start = p;
    else if (segments.back().verb == CurveOutline::Verb::kLine) segments.back().c = segments.back().e = p;
    else segments.back().e = p;
  }
};

// Builds both sides of the stroke at once, outer_ along the path plus the normal and inner_ along
// the path minus it. Each segment calls preJoinTo, which starts the sides or joins them to the
// previous segment, then appends its own edges, then calls postJoinTo to record the end point and
// normal for the next join. finishContour turns the two sides into closed contours in out_. Curves
// are fitted one side at a time through side_ and depth_, so those must be set before each fit.
class Stroker {
 public:
  Stroker(const StrokeStyle& style, float resScale, CurveOutline* out) : out_(out) {
    radius_ = style.width / 2;
    cap_ = style.cap;
    join_ = style.join;
    if (join_ == gfx::StrokeJoin::kMiter) {
      // A miter reaches at least one radius from the pivot, so a limit of 1 or less leaves no real
      // corner to extend and bevels are used. Otherwise the inverse is kept because joinAt
      // compares it with a sine.
      if (style.miterLimit <= 1) join_ = gfx::StrokeJoin::kBevel;
      else invMiterLimit_ = 1 / style.miterLimit;
    }
    // The fitting tolerance in path units: 0.25 at a resScale of 1 and 0.125 at 2. The caller has
    // already rejected zero, negative and non-finite scales.
    invResScale_ = 1 / (resScale * 4);
    invResScaleSq_ = invResScale_ * invResScale_;
  }

  bool ok() const { return ok_; }

  // An earlier contour still open here is finished with caps first, since its sides would
  // otherwise mix with the new one.
  void moveTo(Point p) {
    if (segmentCount_ > 0) finishContour(false, false);
    segmentCount_ = 0;
    first_ = prev_ = p;
    joinCompleted_ = false;
  }

  void lineTo(Point p) {
    // At a resScale of 1 a step of about 0.00006 or less on both axes counts as no movement. Butt
    // caps drop it. Other caps keep it only as the contour's first segment, where it makes a dot.
    const bool teeny =
        std::fabs(prev_.x - p.x) <= invResScale_ / 4096 && std::fabs(prev_.y - p.y) <= invResScale_ / 4096;
    if (cap_ == gfx::StrokeCap::kButt && teeny) return;
    if (teeny && joinCompleted_) return;
    Point normal, unit;
    if (!preJoinTo(p, &normal, &unit, true)) return;
    outer_.lineTo(p + normal);
    inner_.lineTo(p - normal);
    postJoinTo(p, normal, unit);
  }

  void quadTo(Point p1, Point p2) {
    const Point quad[3] = {prev_, p1, p2};
    curveTo(quad, [&](Piece* piece) { return quadStroke(quad, piece); });
  }

  // A conic as Skia strokes one: its offset fitted by quads like a quad's.
  void conicTo(Point p1, Point p2, float w) {
    const Point conic[3] = {prev_, p1, p2};
    curveTo(conic, [&](Piece* piece) { return conicStroke(conic, w, piece); });
  }

  // A quad or a conic (start, control, end), each side's offset fitted by `strokeSide`.
  // Shrunk to a point it is still a line of no length, which round and square caps mark.
  template <typename StrokeSide>
  void curveTo(const Point (&curve)[3], StrokeSide strokeSide) {
    const Point p1 = curve[1], p2 = curve[2];
    const bool degAB = degenerate(p1 - prev_), degBC = degenerate(p2 - p1);
    if (degAB || degBC) {
      lineTo(p2);
      return;
    }
    // A curve folded flat onto a line is not fitted: ok_ turns false and strokeOutline gives up on
    // the whole path.
    if (inLine(curve, 3)) {
      ok_ = false;
      return;
    }
    Point normalAB, unitAB, normalBC, unitBC;
    // The join must come before the fitting, because it places both sides at the curve's start and
    // the fitted pieces append only their ends.
    if (!preJoinTo(p1, &normalAB, &unitAB, false)) {
      lineTo(p2);
      return;
    }
    for (int side : {1, -1}) {
      side_ = side;
      Piece piece;
      piece.init(0, 1);
      depth_ = 0;
      if (!strokeSide(&piece)) ok_ = false;
    }
    if (!normalOf(p1, p2, &normalBC, &unitBC)) {
      normalBC = normalAB;
      unitBC = unitAB;
    }
    postJoinTo(p2, normalBC, unitBC);
  }

  void cubicTo(Point p1, Point p2, Point p3) {
    const Point cubic[4] = {prev_, p1, p2, p3};
    const bool degAB = degenerate(p1 - prev_), degBC = degenerate(p2 - p1), degCD = degenerate(p3 - p2);
    if (degAB && degBC && degCD) {
      lineTo(p3);
      return;
    }
    if (inLine(cubic, 4)) {
      ok_ = false;
      return;
    }
    // The starting direction aims at the first point that differs from prev_, so a control lying
    // on the start does not leave the join without a normal.
    const Point tangentPt = !degAB ? p1 : !degBC ? p2 : p3;
    Point normalAB, unitAB, normalCD, unitCD;
    if (!preJoinTo(tangentPt, &normalAB, &unitAB, false)) {
      lineTo(p3);
      return;
    }
    float ts[2];
    // The roots are the inflections, where first and second derivatives are parallel. Bending
    // changes side there, so each stretch between them is fitted on its own. Two roots give three
    // stretches and none gives a single pass from 0 to 1; the loop needs them in ascending order.
    const Point A = p1 - prev_, B = p2 - p1 * 2 + prev_, C = p3 + (p1 - p2) * 3 - prev_;
    const int n = unitQuadRoots(B.x * C.y - B.y * C.x, A.x * C.y - A.y * C.x, A.x * B.y - A.y * B.x, ts);
    float lastT = 0;
    for (int i = 0; i <= n; ++i) {
      const float nextT = i < n ? ts[i] : 1;
      for (int side : {1, -1}) {
        side_ = side;
        foundTangents_ = false;
        Piece piece;
        piece.init(lastT, nextT);
        depth_ = 0;
        if (!cubicStroke(cubic, &piece)) ok_ = false;
      }
      lastT = nextT;
    }
    Point ab = p1 - prev_, cd = p3 - p2;
    bool dAB = degenerate(ab), dCD = degenerate(cd);
    // The assignment inside the test is deliberate: when the nearest control coincides with the
    // end, the vector is replaced by one to the next control and tested again.
    if (dAB) dAB = degenerate(ab = p2 - prev_);
    if (dCD) dCD = degenerate(cd = p3 - p1);
    if (dAB || dCD || !normalOfVector(cd, &normalCD, &unitCD)) {
      normalCD = normalAB;
      unitCD = unitAB;
    }
    postJoinTo(p3, normalCD, unitCD);
  }

  void close(bool isLine) { finishContour(true, isLine); }
  void done(bool isLine) { finishContour(false, isLine); }
  bool hasOnlyMoveTo() const { return segmentCount_ == 0; }
  Point moveToPoint() const { return first_; }

 private:
  // A piece of the curve between two parameters and the quad fitted to its offset.
  struct Piece {
    Point quad[3];
    Point tangentStart, tangentEnd;
    float startT = 0, midT = 0, endT = 0;
    bool startSet = false, endSet = false, oppositeTangents = false;
    // False when the range is too narrow for its middle to differ from both ends in float, which
    // means that it can't be halved further.
    bool init(float s, float e) {
      startT = s;
      midT = (s + e) / 2;
      endT = e;
      startSet = endSet = false;
      return startT < midT && midT < endT;
    }
    // A half inherits the parent's point and tangent at the end they share, so neighbouring pieces
    // meet exactly. The other end stays unset and is computed at the parent's middle.
    bool initWithStart(const Piece& parent) {
      if (!init(parent.startT, parent.midT)) return false;
      quad[0] = parent.quad[0];
      tangentStart = parent.tangentStart;
      startSet = true;
      return true;
    }
    bool initWithEnd(const Piece& parent) {
      if (!init(parent.midT, parent.endT)) return false;
      quad[2] = parent.quad[2];
      tangentEnd = parent.tangentEnd;
      endSet = true;
      return true;
    }
  };
  // kSplit asks for halving, kDegenerate means the tangents yield no useful control point, and
  // kQuad means they cross at one.
  enum class Result { kSplit, kDegenerate, kQuad };

  bool normalOfVector(Point v, Point* normal, Point* unit) const {
    if (!setLength(&v, 1)) return false;
    *unit = rotateCCW(v);
    *normal = *unit * radius_;
    return true;
  }
  bool normalOf(Point before, Point after, Point* normal, Point* unit) const {
    return normalOfVector(after - before, normal, unit);
  }

  bool preJoinTo(Point p, Point* normal, Point* unit, bool isLine) {
    if (!normalOf(prev_, p, normal, unit)) {
      // A segment without direction draws nothing under butt caps. For the others a fixed normal
      // along x is used, as if the path were heading along +y, so that a dot still gets its caps.
      if (cap_ == gfx::StrokeCap::kButt) return false;
      *normal = {radius_, 0};
      *unit = {1, 0};
    }
    // The first normal and outer point are kept until finishContour, where the closing join or the
    // start cap needs them.
    if (segmentCount_ == 0) {
      firstNormal_ = *normal;
      firstUnitNormal_ = *unit;
      firstOuter_ = prev_ + *normal;
      outer_.moveTo(firstOuter_);
      inner_.moveTo(prev_ - *normal);
    } else {
      joinAt(prevUnitNormal_, prev_, *unit, prevIsLine_, isLine);
    }
    prevIsLine_ = isLine;
    return true;
  }

  void postJoinTo(Point p, Point normal, Point unit) {
    joinCompleted_ = true;
    prev_ = p;
    prevUnitNormal_ = unit;
    prevNormal_ = normal;
    segmentCount_ += 1;
  }

  // The inner side goes through the pivot instead of straight across, which keeps it attached to
  // the path when the next segment is shorter than the radius.
  static void innerJoin(Side* inner, Point pivot, Point after) {
    inner->lineTo(pivot);
    inner->lineTo(pivot - after);
  }

  void joinAt(Point beforeUnit, Point pivot, Point afterUnit, bool prevIsLine, bool currIsLine) {
    Side* outer = &outer_;
    Side* inner = &inner_;
    // The dot product of the unit normals is the cosine of the turn. A turn below about 1.3
    // degrees counts as straight, and round and miter joins add nothing for it.
    const float dotProd = dot(beforeUnit, afterUnit);
    const bool nearlyLine = dotProd >= 0 && nearlyZero(1 - dotProd);
    const bool nearly180 = dotProd < 0 && nearlyZero(1 + dotProd);
    Point before = beforeUnit, after = afterUnit;
    if (join_ == gfx::StrokeJoin::kBevel || (join_ == gfx::StrokeJoin::kMiter && nearly180)) {
      after = after * radius_;
      // The outside of a clockwise turn is outer_. For the other direction the sides swap and the
      // normals are negated, so the code below handles only one case.
      if (!clockwise(before, after)) {
        std::swap(outer, inner);
        after = -after;
      }
      outer->lineTo(pivot + after);
      innerJoin(inner, pivot, after);
      return;
    }
    if (nearlyLine) return;
    if (join_ == gfx::StrokeJoin::kRound) {
      bool cw = true;
      if (!clockwise(before, after)) {
        std::swap(outer, inner);
        before = -before;
        after = -after;
        cw = false;
      }
      gfx::ArcConic conics[5];
      const int count = gfx::unitArcConics(before, after, cw, conics);
      if (count > 0) {
        for (int i = 0; i < count; ++i)
          outer->conicTo(pivot + conics[i].p1 * radius_, pivot + conics[i].p2 * radius_, conics[i].w);
        innerJoin(inner, pivot, after * radius_);
      }
      return;
    }
    // Miter.
    const bool ccw = !clockwise(before, after);
    if (ccw) {
      std::swap(outer, inner);
      before = -before;
      after = -after;
    }
    Point mid;
    bool blunt = false;
    // At a right angle the sum of the unit normals is already √2 long, exactly the miter's reach,
    // so no square root or rescaling is needed.
    if (dotProd == 0 && invMiterLimit_ <= 0.707106781f) {
      mid = (before + after) * radius_;
    } else {
      // The half-angle identity gives the sine of half the corner, and the tip lies radius /
      // sinHalf from the pivot. A turn of 120 degrees has a dot of -0.5 and sinHalf of 0.5, so the
      // tip is two radii away: a limit of 4 allows it and 1.5 cuts it to a bevel.
      const float sinHalf = std::sqrt((1 + dotProd) / 2);
      if (sinHalf < invMiterLimit_) {
        blunt = true;
        currIsLine = false;
      } else {
        // In a sharp turn the two normals nearly cancel and their sum loses precision, so the
        // direction comes from their difference turned by 90 degrees.
        if (dotProd < 0) {
          mid = {after.y - before.y, before.x - after.x};
          if (ccw) mid = -mid;
        } else {
          mid = before + after;
        }
        setLength(&mid, radius_ / sinHalf);
      }
    }
    if (!blunt) {
      if (prevIsLine) outer->setLast(pivot + mid);
      else outer->lineTo(pivot + mid);
    }
    after = after * radius_;
    // A line that follows runs on from the tip to its own end, so the corner point is needed only
    // before a curve or after a cut miter.
    if (!currIsLine) outer->lineTo(pivot + after);
    innerJoin(inner, pivot, after);
  }

  void capAt(Point pivot, Point normal, Point stop, bool extendOther) {
    Side* path = &outer_;
    switch (cap_) {
      case gfx::StrokeCap::kButt: path->lineTo(stop); break;
      case gfx::StrokeCap::kSquare: {
        // Turning the normal gives the direction out of the path, one radius long. The start cap
        // passes a negated normal so that this points backwards.
        const Point parallel = rotateCW(normal);
        // With lines beside the cap, the last point is pushed outwards and stop is left out,
        // because the neighbouring edges simply grow by a radius.
        if (extendOther) {
          path->setLast(pivot + normal + parallel);
          path->lineTo(pivot - normal + parallel);
        } else {
          path->lineTo(pivot + normal + parallel);
          path->lineTo(pivot - normal + parallel);
          path->lineTo(stop);
        }
        break;
      }
      case gfx::StrokeCap::kRound: {
        // Two quarter circles weighted by cos 45°. For a pivot at the origin and normal (0, -r),
        // the first runs from (0, -r) round the corner (r, -r) to (r, 0), the second round (r, r)
        // to (0, r).
        const Point parallel = rotateCW(normal), centre = pivot + parallel;
        path->conicTo(centre + normal, centre, 0.707106781f);
        path->conicTo(centre - normal, stop, 0.707106781f);
        break;
      }
    }
  }

  // The side's segments backwards onto dst, from where dst stands to the side's start.
  static void appendReversed(Side* dst, const Side& src) {
    // Each reversed segment ends where its predecessor ended. Control and weight carry over
    // unchanged because quads and conics read the same from either end.
    for (size_t i = src.segments.size(); i-- > 0;) {
      const Side::Segment& s = src.segments[i];
      const Point to = i ? src.segments[i - 1].e : src.start;
      dst->segments.push_back({s.verb, s.verb == CurveOutline::Verb::kLine ? to : s.c, to, s.w});
    }
  }

  void emit(const Side& side) {
    out_->moveTo(side.start);
    for (const Side::Segment& s : side.segments) {
      switch (s.verb) {
        case CurveOutline::Verb::kQuad: out_->quadTo(s.c, s.e); break;
        case CurveOutline::Verb::kConic: out_->conicTo(s.c, s.e, s.w); break;
        default: out_->lineTo(s.e); break;
      }
    }
    out_->close();
  }

  void finishContour(bool close, bool isLine) {
    if (segmentCount_ > 0) {
      if (close) {
        // The closing join must be added while both sides are still open, since it may also move
        // or extend their last points.
        joinAt(prevUnitNormal_, prev_, firstUnitNormal_, prevIsLine_, isLine);
        emit(outer_);
        // The inner side as its own contour, backwards.
        Side inner;
        // Running the inner contour against the outer one makes their windings cancel inside,
        // which leaves the hole of a closed stroke.
        inner.start = inner_.last();
        appendReversed(&inner, inner_);
        emit(inner);
      } else {
        // One contour: the outer side, the end cap, the inner side backwards, the
        // start cap.
        capAt(prev_, prevNormal_, inner_.last(), isLine);
        appendReversed(&outer_, inner_);
        // The reversed inner side ends at the path's start minus the first normal, and this cap
        // leads from there to the point where the contour began.
        capAt(first_, -firstNormal_, firstOuter_, prevIsLine_);
        emit(outer_);
      }
    }
    inner_ = Side();
    outer_ = Side();
    // With -1, a repeated finish emits nothing and hasOnlyMoveTo stays false until the next
    // moveTo.
    segmentCount_ = -1;
  }

  void perpRay(Point tPt, Point dxy, Point* onPt, Point* tangent) const {
    // A curve point without direction takes +x, so the offset stays one radius away.
    if (!setLength(&dxy, radius_)) dxy = {radius_, 0};
    const float flip = float(side_);
    *onPt = {tPt.x + flip * dxy.y, tPt.y - flip * dxy.x};
    if (tangent) *tangent = *onPt + dxy;
  }
  void quadPerpRay(const Point q[3], float t, Point* tPt, Point* onPt, Point* tangent) const {
    *tPt = quadAt(q, t);
    Point dxy = quadTangentAt(q, t);
    if (dxy.x == 0 && dxy.y == 0) dxy = q[2] - q[0];
    perpRay(*tPt, dxy, onPt, tangent);
  }
  void conicPerpRay(const Point c[3], float w, float t, Point* tPt, Point* onPt, Point* tangent) const {
    *tPt = conicAt(c, w, t);
    Point dxy = conicTangentAt(c, w, t);
    if (dxy.x == 0 && dxy.y == 0) dxy = c[2] - c[0];
    perpRay(*tPt, dxy, onPt, tangent);
  }
  void cubicPerpRay(const Point c[4], float t, Point* tPt, Point* onPt, Point* tangent) const {
    *tPt = cubicAt(c, t);
    Point dxy = cubicTangentAt(c, t);
    if (dxy.x == 0 && dxy.y == 0) {
      if (nearlyZero(t)) dxy = c[2] - c[0];
      else if (nearlyZero(1 - t)) dxy = c[3] - c[1];
      if (dxy.x == 0 && dxy.y == 0) dxy = c[3] - c[0];
    }
    perpRay(*tPt, dxy, onPt, tangent);
  }

  // Finds the control point where the tangents at both ends cross. From (0,0) heading (1,0) and
  // (4,4) heading (0,1), denom is 1, numerA 4 and numerB -4: the signs differ, and the control
  // lands 4 steps along the first tangent, at (4,0).
  Result intersectRay(Piece* p, bool wantControl) const {
    const Point start = p->quad[0], end = p->quad[2];
    const Point aLen = p->tangentStart - start, bLen = p->tangentEnd - end;
    const float denom = cross(aLen, bLen);
    if (denom == 0 || !std::isfinite(denom)) {
      p->oppositeTangents = dot(aLen, bLen) < 0;
      return Result::kDegenerate;
    }
    p->oppositeTangents = false;
    const Point ab0 = start - end;
    float numerA = cross(bLen, ab0);
    const float numerB = cross(aLen, ab0);
    // Equal signs mean the crossing suits no single quad. If each end lies within tolerance of the
    // other's tangent the piece is flat enough for a line; otherwise it is halved.
    if ((numerA >= 0) == (numerB >= 0)) {
      const float d1 = ptToLine(start, end, p->tangentEnd), d2 = ptToLine(end, start, p->tangentStart);
      return std::max(d1, d2) <= invResScaleSq_ ? Result::kDegenerate : Result::kSplit;
    }
    numerA /= denom;
    // This fails when numerA is infinite or so large that subtracting 1 is lost in rounding, which
    // happens with nearly parallel tangents.
    if (numerA > numerA - 1) {
      if (wantControl) p->quad[1] = start * (1 - numerA) + p->tangentStart * numerA;
      return Result::kQuad;
    }
    p->oppositeTangents = dot(aLen, bLen) < 0;
    return Result::kDegenerate;
  }

  // True when the angle at the control is below 90 degrees. Such a quad doubles back too hard to
  // stand for an offset, so it is split even if its middle fits. Only the sign of the dot matters,
  // not the scale.
  static bool sharpAngle(const Point q[3]) {
    Point smaller = q[1] - q[0], larger = q[1] - q[2];
    float smallerLen = lengthSq(smaller), largerLen = lengthSq(larger);
    if (smallerLen > largerLen) {
      std::swap(smaller, larger);
      largerLen = smallerLen;
    }
    if (!setLength(&smaller, largerLen)) return false;
    return dot(smaller, larger) > 0;
  }

  bool inQuadBounds(const Point q[3], Point pt) const {
    const float xMin = std::min({q[0].x, q[1].x, q[2].x}), xMax = std::max({q[0].x, q[1].x, q[2].x});
    const float yMin = std::min({q[0].y, q[1].y, q[2].y}), yMax = std::max({q[0].y, q[1].y, q[2].y});
    return !(pt.x + invResScale_ < xMin || pt.x - invResScale_ > xMax || pt.y + invResScale_ < yMin ||
             pt.y - invResScale_ > yMax);
  }

  Result closeEnough(const Point stroke[3], const Point ray[2], Piece* p) const {
    const Point strokeMid = quadAt(stroke, 0.5f);
    // The cheap test comes first: the quad's own middle against the curve's offset middle. Only if
    // that fails is the ray crossing worked out.
    if (withinDist(ray[0], strokeMid, invResScale_)) return sharpAngle(p->quad) ? Result::kSplit : Result::kQuad;
    if (!inQuadBounds(stroke, ray[0])) return Result::kSplit;
    // Where the curve's normal through its middle meets the fitted quad.
    const Point vec = ray[1] - ray[0];
    float r[3];
    // Each value is a control point's signed distance from the ray, scaled by the ray's length.
    // The quad crosses the ray where their blend is zero, solved below as At² + 2Bt + C.
    for (int i = 0; i < 3; ++i) r[i] = (stroke[i].y - ray[0].y) * vec.x - (stroke[i].x - ray[0].x) * vec.y;
    float A = r[2], B = r[1];
    const float C = r[0];
    A += C - 2 * B;
    B -= C;
    float roots[2];
    if (unitQuadRoots(A, 2 * B, C, roots) != 1) return Result::kSplit;
    const Point quadPt = quadAt(stroke, roots[0]);
    // The tolerance shrinks as the crossing moves off the middle: full at 0.5, half at 0.25 and
    // nothing at the ends.
    const float error = invResScale_ * (1 - std::fabs(roots[0] - 0.5f) * 2);
    if (withinDist(ray[0], quadPt, error)) return sharpAngle(p->quad) ? Result::kSplit : Result::kQuad;
    return Result::kSplit;
  }

  Side& current() { return side_ > 0 ? outer_ : inner_; }

  bool quadStroke(const Point quad[3], Piece* p) {
    return curveStroke(
        p, [&](float t, Point* tPt, Point* onPt, Point* tangent) { quadPerpRay(quad, t, tPt, onPt, tangent); });
  }

  bool conicStroke(const Point conic[3], float w, Piece* p) {
    return curveStroke(
        p, [&](float t, Point* tPt, Point* onPt, Point* tangent) { conicPerpRay(conic, w, t, tPt, onPt, tangent); });
  }

  // One side of a quad or a conic fitted by quads, halving a piece until its quad is close
  // enough; `perpRay` gives the curve's offset point and ray at t.
  template <typename PerpRay>
  bool curveStroke(Piece* p, const PerpRay& perpRay) {
    if (!p->startSet) {
      Point tPt;
      perpRay(p->startT, &tPt, &p->quad[0], &p->tangentStart);
      p->startSet = true;
    }
    if (!p->endSet) {
      Point tPt;
      perpRay(p->endT, &tPt, &p->quad[2], &p->tangentEnd);
      p->endSet = true;
    }
    Result result = intersectRay(p, true);
    if (result == Result::kQuad) {
      Point ray[2];
      perpRay(p->midT, &ray[1], &ray[0], nullptr);
      result = closeEnough(p->quad, ray, p);
    }
    if (result == Result::kQuad) {
      current().quadTo(p->quad[1], p->quad[2]);
      return true;
    }
    if (result == Result::kDegenerate) {
      current().lineTo(p->quad[2]);
      return true;
    }
    // The depth drops again only after both halves succeed. A failure passes up at once and ok_
    // turns false. The first half must be done before the second because segments are appended in
    // path order.
    if (++depth_ > 33) return false;
    Piece half;
    (void)half.initWithStart(*p);
    if (!curveStroke(&half, perpRay)) return false;
    (void)half.initWithEnd(*p);
    if (!curveStroke(&half, perpRay)) return false;
    --depth_;
    return true;
  }

  void cubicEnds(const Point c[4], Piece* p) const {
    Point tPt;
    if (!p->startSet) {
      cubicPerpRay(c, p->startT, &tPt, &p->quad[0], &p->tangentStart);
      p->startSet = true;
    }
    if (!p->endSet) {
      cubicPerpRay(c, p->endT, &tPt, &p->quad[2], &p->tangentEnd);
      p->endSet = true;
    }
  }

  bool cubicMidOnLine(const Point c[4], const Piece& p) const {
    Point tPt, mid;
    cubicPerpRay(c, p.midT, &tPt, &mid, nullptr);
    return ptToLine(mid, p.quad[0], p.quad[2]) < invResScaleSq_;
  }

  // Works in two phases. Until a piece is found whose end tangents cross usefully, pieces are only
  // halved or, when flat, drawn as lines. After that foundTangents_ stays set for the rest of this
  // stretch and side, and quads are fitted.
  bool cubicStroke(const Point c[4], Piece* p) {
    if (!foundTangents_) {
      cubicEnds(c, p);
      const Result r = intersectRay(p, false);
      if (r != Result::kQuad) {
        // Ends close together may also belong to a loop, so the offset middle must lie near the
        // chord as well before a line replaces the piece.
        if ((r == Result::kDegenerate || withinDist(p->quad[0], p->quad[2], invResScale_)) && cubicMidOnLine(c, *p)) {
          current().lineTo(p->quad[2]);
          return true;
        }
      } else {
        foundTangents_ = true;
      }
    }
    if (foundTangents_) {
      cubicEnds(c, p);
      Result r = intersectRay(p, true);
      if (r == Result::kQuad) {
        Point ray[2];
        cubicPerpRay(c, p->midT, &ray[1], &ray[0], nullptr);
        r = closeEnough(p->quad, ray, p);
      }
      if (r == Result::kQuad) {
        current().quadTo(p->quad[1], p->quad[2]);
        return true;
      }
      // Opposed tangents mean that the offset turns back on itself, so a line would cut off the
      // turn and the piece is halved instead.
      if (r == Result::kDegenerate && !p->oppositeTangents) {
        current().lineTo(p->quad[2]);
        return true;
      }
    }
    if (!std::isfinite(p->quad[2].x) || !std::isfinite(p->quad[2].y)) return false;
    if (++depth_ > (foundTangents_ ? 78 : 15)) return false;
    Piece half;
    // Once the range can't be halved in float, a line to the piece's end closes the gap and counts
    // as success.
    if (!half.initWithStart(*p)) {
      current().lineTo(p->quad[2]);
      --depth_;
      return true;
    }
    if (!cubicStroke(c, &half)) return false;
    if (!half.initWithEnd(*p)) {
      current().lineTo(p->quad[2]);
      --depth_;
      return true;
    }
    if (!cubicStroke(c, &half)) return false;
    --depth_;
    return true;
  }

  CurveOutline* out_;
  float radius_ = 0, invMiterLimit_ = 0, invResScale_ = 1, invResScaleSq_ = 1;
  gfx::StrokeCap cap_;
  gfx::StrokeJoin join_;
  Side outer_, inner_;
  Point first_, prev_, firstNormal_, firstUnitNormal_, firstOuter_, prevNormal_, prevUnitNormal_;
  // -1 means no contour is open, 0 that one has only been moved to, and above 0 counts the
  // segments joined so far.
  int segmentCount_ = -1;
  bool prevIsLine_ = false, joinCompleted_ = false, foundTangents_ = false, ok_ = true;
  int side_ = 1, depth_ = 0;
};

}  // namespace

// On false, out may already hold some finished contours and must not be used. The tests are
// written as !(x > 0) so that NaN is rejected too.
bool strokeOutline(const gfx::Path& path, const StrokeStyle& style, float resScale, CurveOutline* out) {
  out->reset();
  if (!(style.width > 0) || !(resScale > 0) || !std::isfinite(resScale)) return false;
  Stroker stroker(style, resScale, out);
  const auto& pts = path.points();
  const auto& conics = path.conicTags();
  size_t i = 0, tag = 0;
  bool lastIsLine = false;
  Point last{0, 0}, start{0, 0};
  bool started = false;
  for (size_t vi = 0; vi < path.verbs().size(); ++vi) {
    const gfx::PathVerb v = path.verbs()[vi];
    switch (v) {
      case gfx::PathVerb::kMove:
        stroker.moveTo(pts[i]);
        start = last = pts[i];
        started = true;
        break;
      case gfx::PathVerb::kLine:
        // A drawing verb right after a close, or at the very beginning, opens a contour at the
        // last point, which after a close is the closed contour's start.
        if (!started) {
          stroker.moveTo(last);
          start = last;
          started = true;
        }
        stroker.lineTo(pts[i]);
        last = pts[i];
        lastIsLine = true;
        break;
      case gfx::PathVerb::kQuad:
        if (!started) {
          stroker.moveTo(last);
          start = last;
          started = true;
        }
        stroker.quadTo(pts[i], pts[i + 1]);
        last = pts[i + 1];
        lastIsLine = false;
        break;
      case gfx::PathVerb::kCubic:
        if (!started) {
          stroker.moveTo(last);
          start = last;
          started = true;
        }
        // The tags are read in step with the verbs, and tag advances only on a match, so they must
        // be sorted by verb index.
        if (tag < conics.size() && conics[tag].verb == vi) {
          // A cubic that stands for a conic is stroked as that conic.
          const Point cubic[4] = {last, pts[i], pts[i + 1], pts[i + 2]};
          const float w = conics[tag++].weight;
          stroker.conicTo(gfx::Path::conicControl(cubic, w), pts[i + 2], w);
        } else {
          stroker.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
        }
        last = pts[i + 2];
        lastIsLine = false;
        break;
      case gfx::PathVerb::kClose:
        if (started) {
          if (style.cap != gfx::StrokeCap::kButt && stroker.hasOnlyMoveTo()) {
            // A contour of no length keeps its caps: a zero-length line.
            stroker.lineTo(stroker.moveToPoint());
            lastIsLine = true;
            stroker.done(lastIsLine);
          } else {
            // Closing adds the line back to the start.
            if (!(last == start)) {
              // The stroker does not add this edge itself: close only joins the last segment to
              // the first, so both must already meet at the start.
              stroker.lineTo(start);
              lastIsLine = true;
            }
            stroker.close(lastIsLine);
          }
        }
        last = start;
        started = false;
        break;
    }
    if (!stroker.ok()) return false;
    // Points advance by each verb's own count, after the switch has read them through i.
    i += gfx::pointsForVerb(v);
  }
  // Finishes a contour left open at the end of the path; after a close there is nothing left to
  // emit.
  stroker.done(lastIsLine);
  return stroker.ok();
}

}  // namespace tarvo::raster
