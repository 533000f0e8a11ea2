/*
 * Measures signed distances and normals for a popover card with an arrow, for a smoothly merged
 * group of rounded rectangles and for a pair of them. The popover path measures the corner of the
 * point's quadrant as a polyline or a pinned cubic, then lets the arrow's outline take over where
 * it is nearer. PopoverPolylines only keeps points between calls, so a null pointer gives the same
 * samples. The group and pair fields build on continuousShapeSdf instead.
 */
#include "raster/effects/glass_shapes.h"

#include <algorithm>
#include <cmath>

namespace tarvo::raster::effects {
namespace {

Point2 operator+(Point2 a, Point2 b) { return {a.x + b.x, a.y + b.y}; }
Point2 operator-(Point2 a, Point2 b) { return {a.x - b.x, a.y - b.y}; }
Point2 operator*(Point2 a, float k) { return {a.x * k, a.y * k}; }
float dot(Point2 a, Point2 b) { return a.x * b.x + a.y * b.y; }
float length(Point2 a) { return std::sqrt(dot(a, a)); }
Point2 absolute(Point2 a) { return {std::fabs(a.x), std::fabs(a.y)}; }
float clamp01(float v) { return std::clamp(v, 0.f, 1.f); }

Point2 cubic(Point2 p0, Point2 p1, Point2 p2, Point2 p3, float t) {
  const float s = 1 - t;
  return p0 * (s * s * s) + p1 * (3 * s * s * t) + p2 * (3 * s * t * t) + p3 * (t * t * t);
}

Point2 normalOf(const ShapeSample& s) { return {s.nx, s.ny}; }
ShapeSample sample(float d, Point2 n) { return {d, n.x, n.y}; }

}  // namespace

SegmentHit popoverSegment(Point2 p, Point2 a, Point2 b) {
  const Point2 ab = b - a;
  // The floor makes a zero-length segment act as the point a, since the dot product and so t are
  // then 0.
  const float t = clamp01(dot(p - a, ab) / std::max(dot(ab, ab), 1e-6f));
  const Point2 closest = a + ab * t;
  return {length(p - closest), closest};
}

// Points 0 to 4 are half of the rounded tip, sampled from t = 0.5; point 0 lies on the axis at
// depth - 0.25, as the cubic does not reach its controls. Point 5 is halfway down the straight
// flank at (7.5, (depth - 1) / 2), and the rest flare out to the foot at (18.5, 0). x rises from
// point to point, which the boundary search in popoverShapeSdf relies on.
Point2 popoverArrowPoint(int i, float depth) {
  if (i <= 4) {
    const float t = 0.5f + 0.125f * float(i);
    const Point2 peak{0, depth};
    return cubic({-2, depth - 1}, peak, peak, {2, depth - 1}, t);
  }
  const float s = 0.1f * float(i - 5);
  const Point2 base{kPopoverArrowHalfBase, 0};
  return cubic({(kPopoverArrowHalfBase + 2) / 2, (depth - 1) / 2}, base, base, {kPopoverArrowFoot, 0}, s);
}

// Three cubics joined at points 8 and 14. d0 moves only the start of the first, so the arriving
// side can be shorter or longer while the other end stays at kPopoverRun * r.
Point2 popoverCornerPoint(int i, float r, float d0) {
  const Point2 a = Point2{0.6314937928309926f, 0.07491138784701586f} * r;
  const Point2 b = Point2{0.07491138784701586f, 0.6314937928309926f} * r;
  if (i <= 8) return cubic({d0, 0}, {1.088492957618529f * r, 0}, {0.8684069440630023f * r, 0}, a, float(i) / 8);
  if (i <= 14)
    return cubic(a, Point2{0.3728238266257469f, 0.16905955604436976f} * r,
                 Point2{0.16905955604436976f, 0.3728238266257469f} * r, b, float(i - 8) / 6);
  return cubic(b, {0, 0.8684069440630023f * r}, {0, 1.088492957618529f * r}, {0, kPopoverRun * r}, float(i - 14) / 8);
}

namespace {
// popoverCornerSdf over the corner's points (computed, or kept).
ShapeSample cornerSdf(Point2 st, float r, float d0, PopoverPolylines* polylines);
}  // namespace

ShapeSample popoverCornerSdf(Point2 st, float r, float d0) { return cornerSdf(st, r, d0, nullptr); }

// Keys are compared exactly. The returned pointer leads into the table itself, so a later call
// that reuses the slot overwrites its points.
const Point2* PopoverPolylines::corner(float r, float d0) {
  for (int k = 0; k < cornerCount_; ++k)
    if (corners_[k].r == r && corners_[k].d0 == d0) return corners_[k].points;
  // A new corner replaces the oldest once the table is full.
  Corner& c = corners_[cornerCount_ < kCorners ? cornerCount_++ : nextCorner_];
  if (cornerCount_ == kCorners) nextCorner_ = (nextCorner_ + 1) % kCorners;
  c.r = r, c.d0 = d0;
  for (int i = 0; i <= 22; ++i) c.points[i] = popoverCornerPoint(i, r, d0);
  return c.points;
}

const Point2* PopoverPolylines::arrow(float depth) {
  // hasArrow_ forces the first fill: depth_ starts at 0, so a depth of 0 would otherwise match an
  // unfilled array.
  if (!hasArrow_ || depth_ != depth) {
    for (int i = 0; i <= 15; ++i) arrow_[i] = popoverArrowPoint(i, depth);
    depth_ = depth, hasArrow_ = true;
  }
  return arrow_;
}

namespace {
ShapeSample cornerSdf(Point2 st, float r, float d0, PopoverPolylines* polylines) {
  const float run = kPopoverRun * r;
  // Well away from the curve a straight side is nearest, so these exits skip the 24-segment walk.
  // With d0 = 30, st = (40, 5) gives distance -5 and normal (0, -1).
  if (st.x >= d0 && st.y >= run) return st.x < st.y ? ShapeSample{-st.x, -1, 0} : ShapeSample{-st.y, 0, -1};
  if (st.x >= d0 && st.y <= st.x - 3) return {-st.y, 0, -1};
  if (st.y >= run && st.x <= st.y - 3) return {-st.x, -1, 0};
  // The polyline from far along the arriving side, round the corner, to far along the leaving one.
  const Point2* kept = polylines ? polylines->corner(r, d0) : nullptr;
  Point2 start{1e4f, 0};
  float best = 1e30f, side = 1;
  Point2 closest{};
  for (int i = 0; i <= 23; ++i) {
    const Point2 end = i <= 22 ? (kept ? kept[i] : popoverCornerPoint(i, r, d0)) : Point2{0, 1e4f};
    const SegmentHit hit = popoverSegment(st, start, end);
    if (hit.distance < best) {
      best = hit.distance;
      closest = hit.closest;
      const Point2 edge = end - start;
      // The cross product is negative on the inner side, as on the first segment, which runs
      // toward smaller x with the interior at positive st.y. Only the nearest segment's sign is
      // kept.
      side = edge.x * (st.y - start.y) - edge.y * (st.x - start.x) < 0 ? -1.f : 1.f;
    }
    start = end;
  }
  return sample(side * best, (st - closest) * (side / std::max(best, 1e-6f)));
}
}  // namespace

// On the curve (a(1-t)³, b t³) the cube roots of x/a and y/b add up to 1; a smaller sum lies
// between curve and corner, outside the shape. They also give the starting t, exact on the curve:
// a = b = 8 and q = (1, 1) give two roots of 0.5 and t = 0.5. Four Newton steps then refine it
// toward the nearest point.
ShapeSample popoverPinnedCorner(Point2 q, float a, float b, ShapeSample body) {
  if (a <= 0 || b <= 0) return body;
  const float cu = std::cbrt(clamp01(q.x / a)), cv = std::cbrt(clamp01(q.y / b));
  float t = cu + cv > 0 ? cv / (cu + cv) : 0.5f;
  Point2 point{};
  for (int step = 0; step < 4; ++step) {
    const float s = 1 - t;
    point = {a * s * s * s, b * t * t * t};
    const Point2 r = point - q;
    const Point2 d1{-3 * a * s * s, 3 * b * t * t};
    const Point2 d2{6 * a * s, 6 * b * t};
    t = clamp01(t - dot(r, d1) / std::max(dot(d1, d1) + dot(r, d2), 1e-4f));
  }
  const float s = 1 - t;
  point = {a * s * s * s, b * t * t * t};
  const float distance = length(q - point);
  const Point2 normal = (q - point) * (1 / std::max(distance, 1e-6f));
  const bool inBox = q.x >= 0 && q.y >= 0;
  if ((inBox && q.x < a && q.y < b && cu + cv < 1) || (!inBox && std::max(q.x, 0.f) < a && std::max(q.y, 0.f) < b))
    return sample(distance, normal);
  // Inside, the curve counts only when nearer than the body's own edge: 3 away against a body
  // distance of -5 gives -3.
  if (inBox && distance < -body.distance) return sample(-distance, normal * -1);
  return body;
}

ShapeSample popoverShapeSdf(Point2 p, Point2 bodyHalf, float bodyRadius, const PopoverArrow& arrow) {
  return popoverShapeSdf(p, bodyHalf, bodyRadius, arrow, nullptr);
}

ShapeSample popoverShapeSdf(Point2 p, Point2 bodyHalf, float bodyRadius, const PopoverArrow& arrow,
                            PopoverPolylines* polylines) {
  const Point2 outward{arrow.outwardX, arrow.outwardY};
  const Point2 arrowAt{arrow.baseX, arrow.baseY};
  const bool vertical = std::fabs(outward.x) < 0.5f;
  const Point2 alongAxis = vertical ? Point2{1, 0} : Point2{0, 1};
  const float along = dot(p, alongAxis);
  const float edgeHalf = dot(bodyHalf, alongAxis);
  const float tipAlong = dot(arrowAt, alongAxis);
  // Measured from the corner on p's side: edgeHalf 100 and tipAlong -60 give 40 for a negative
  // along and 160 otherwise.
  const float cornerToTip = along < 0 ? edgeHalf + tipAlong : edgeHalf - tipAlong;
  const bool pinned = along < 0 ? arrow.pinned > 0.5f : arrow.pinned < -0.5f;
  const float centreToCorner = std::fabs(arrow.pinned) - 1;
  const bool arrowSide = dot(p, outward) > 0;
  // Every corner's run fits half the short side, arrow included.
  const float acrossHalf = dot(bodyHalf, absolute(outward));
  bodyRadius = std::min(bodyRadius, std::min(edgeHalf, acrossHalf + 0.5f * arrow.depth) / kPopoverRun);

  // Caps the radius so that its run stops 3 points short of the arrow's half base: a cornerToTip
  // of 40 allows (40 - 13 - 3) / 1.5287, about 15.7, and 16 or less leaves a square corner.
  const float capped = std::clamp((cornerToTip - kPopoverArrowHalfBase - 3) / kContinuousRun, 0.f, bodyRadius);
  const float cornerRadius = arrowSide ? (pinned ? 0 : capped) : bodyRadius;
  // A corner with a radius replaces the continuous shape's sample below: it is found only for
  // square corners.
  ShapeSample body;
  // This test is the exact complement of the one guarding the corner block below, so exactly one
  // of them fills body.
  if (!(cornerRadius > 0)) body = continuousShapeSdf(p.x, p.y, bodyHalf.x, bodyHalf.y, cornerRadius);

  // Going round the outline in one direction, a corner is entered along x where p.x and p.y share
  // a sign and along y otherwise. The entering leg has its own start distance, so this decides
  // whether that leg is the one next to the arrow.
  const Point2 arriveAxis = p.x * p.y > 0 ? Point2{1, 0} : Point2{0, 1};
  const bool fromArrow = arrowSide && dot(arriveAxis, alongAxis) > 0.5f;
  const float cornerStart = bodyRadius + (p.x < 0 && p.y < 0 ? 2 * kPopoverArrowHalfBase + kPopoverArrowMargin : 0.f);
  if (cornerRadius > 0) {
    const Point2 inner = bodyHalf - absolute(p);
    const Point2 leaveAxis{arriveAxis.y, arriveAxis.x};
    const Point2 inward{p.x < 0 ? 1.f : -1.f, p.y < 0 ? 1.f : -1.f};
    const ShapeSample corner = cornerSdf({dot(inner, arriveAxis), dot(inner, leaveAxis)}, cornerRadius,
                                         fromArrow ? cornerToTip - kPopoverArrowFoot : cornerStart, polylines);
    const Point2 n = arriveAxis * corner.nx + leaveAxis * corner.ny;
    body = {corner.distance, n.x * inward.x, n.y * inward.y};
  }
  if (arrowSide && pinned) {
    const float startSign = along < 0 ? -1.f : 1.f;
    const Point2 q{edgeHalf - std::fabs(along), acrossHalf - dot(p, outward)};
    const Point2 uAxis = alongAxis * -startSign;
    const float arrivalRun = std::clamp((centreToCorner - kPopoverArrowHalfBase - 3) / kContinuousRun, 0.f, bodyRadius);
    // popoverPinnedCorner may hand the body sample straight back, so its normal goes in using the
    // corner's axes; the conversion after the call then suits either result.
    const ShapeSample local{body.distance, dot(normalOf(body), uAxis), dot(normalOf(body), outward * -1)};
    const ShapeSample corner =
        popoverPinnedCorner(q, cornerToTip - kPopoverArrowHalfBase, fromArrow ? arrivalRun : cornerStart, local);
    body = sample(corner.distance, uAxis * corner.nx - outward * corner.ny);
  }

  const Point2 tangent{outward.y, -outward.x};
  const Point2 rel = p - arrowAt;
  const float u = dot(rel, tangent);
  // The arrow is symmetric, so u is folded and one half measured; the sign of u mirrors the normal
  // back at the end.
  const Point2 q{std::fabs(u), dot(rel, outward)};
  const float depth = arrow.depth;
  const Point2 onBody = p - normalOf(body) * body.distance;
  // The card edge between the feet belongs to the joined surface's inside.
  const bool internalEdge =
      dot(normalOf(body), outward) > 0.9999f && std::fabs(dot(onBody - arrowAt, tangent)) < kPopoverArrowFoot;
  // The right side is a lower bound on the distance to the arrow, from its bounding box, so a
  // nearer card edge settles the sample without the walk: at q.x = 40 the bound is at least 21.5
  // and a body distance of 10 wins. An internal edge is not allowed to win, or points in the
  // arrow's neck would report a boundary there.
  if (!internalEdge && std::fabs(body.distance) <= std::max(std::max(q.x - kPopoverArrowFoot, q.y - depth), -q.y))
    return body;

  float best = 1e30f, boundary = 0;
  bool boundaryFound = false;
  Point2 closest{};
  const Point2* kept = polylines ? polylines->arrow(depth) : nullptr;
  Point2 start = kept ? kept[0] : popoverArrowPoint(0, depth);
  for (int i = 1; i <= 15; ++i) {
    const Point2 end = kept ? kept[i] : popoverArrowPoint(i, depth);
    const SegmentHit hit = popoverSegment(q, start, end);
    if (hit.distance < best) {
      best = hit.distance;
      closest = hit.closest;
    }
    // Takes the outline's height at q.x from the first segment that spans it, for the inside test
    // below.
    if (!boundaryFound && q.x >= start.x && q.x <= end.x) {
      const float span = end.x - start.x;
      boundary = span > 0 ? start.y + (end.y - start.y) * (q.x - start.x) / span : std::max(start.y, end.y);
      boundaryFound = true;
    }
    start = end;
  }
  if (!internalEdge && std::fabs(body.distance) <= best) return body;
  const bool inside = body.distance <= 0 || (q.x < kPopoverArrowFoot && q.y >= 0 && q.y <= boundary);
  const float side = inside ? -1.f : 1.f;
  Point2 normal = (q - closest) * (side / std::max(best, 1e-6f));
  if (u < 0) normal.x = -normal.x;
  return sample(side * best, tangent * normal.x + outward * normal.y);
}

GroupSample groupField(Point2 p, const GroupShape& group) {
  float distance = 0, ownerDistance = 1e30f;
  Point2 gradient{};
  int owner = -1;
  const int count = std::min(group.count, kGroupMembers);
  for (int i = 0; i < count; ++i) {
    const GroupMember& m = group.members[i];
    const ShapeSample s = continuousShapeSdf(p.x - m.centerX, p.y - m.centerY, m.halfWidth, m.halfHeight, m.radius);
    // Excluded members still shape the merged field; they only cannot own the point.
    if (m.excluded < 0.5f && s.distance < ownerDistance) {
      ownerDistance = s.distance;
      owner = i;
    }
    if (i == 0) {
      distance = s.distance;
      gradient = normalOf(s);
      continue;
    }
    const Point2 unit = gradient * (1 / std::max(length(gradient), 0.0001f));
    // The blend width follows the angle between the normals: 0 when they agree, in effect a plain
    // minimum, and the full spacing when they oppose. Two distances of 4 with opposite unit
    // normals and spacing 10 give t = 0.5 and 4 - 10 * 0.25 = 1.5.
    const float blend = group.spacing * (1 - dot(unit, normalOf(s))) * 0.5f;
    const float t = clamp01(0.5f + 0.5f * (s.distance - distance) / std::max(blend, 0.0001f));
    distance = s.distance + (distance - s.distance) * t - blend * t * (1 - t);
    gradient = normalOf(s) + (gradient - normalOf(s)) * t;
  }
  // Blending shortens the gradient, so distance and normal are divided by its length; the floor
  // limits that scaling to 20 times when opposing normals cancel.
  const float g = std::max(length(gradient), 0.05f);
  GroupSample out;
  out.shape = {distance / g, gradient.x / g, gradient.y / g};
  out.owned = owner >= 0 && float(owner) == group.owner ? 1.f : 0.f;
  return out;
}

FieldTexel shapePairField(Point2 p, const PairField& pair) {
  const Point2 q = p * (1 / pair.deviceScale);
  ShapeSample element[2];
  bool counts[2];
  for (int k = 0; k < 2; ++k) {
    const float* rect = pair.rect[k];
    if (rect[2] <= 0 || rect[3] <= 0) {
      element[k] = {10000, 0, 0};
    } else {
      element[k] = continuousShapeSdf(q.x - rect[0], q.y - rect[1], rect[2], rect[3],
                                      std::min(pair.corner[k], std::min(rect[2], rect[3])));
    }
    counts[k] =
        std::fabs(q.x - rect[0]) <= rect[2] + pair.padding && std::fabs(q.y - rect[1]) <= rect[3] + pair.padding;
  }
  const ShapeSample& a = element[0];
  const ShapeSample& b = element[1];
  if (pair.padding < 0) {
    const ShapeSample& n = b.distance < a.distance ? b : a;
    return {n.distance, n.nx, n.ny, 1};
  }
  if (!counts[0] && !counts[1]) return {};
  // Among members whose padded box holds the point the smaller distance wins, with a tie going to
  // b; the negative-padding branch above gives a tie to a.
  const ShapeSample& n = counts[0] && (!counts[1] || a.distance < b.distance) ? a : b;
  return {n.distance, n.nx, n.ny, 1};
}

}  // namespace tarvo::raster::effects
