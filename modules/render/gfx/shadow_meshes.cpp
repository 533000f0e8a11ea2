/*
 * Draws the ambient and spot shadows of an occluder as triangle meshes whose vertex alphas fade
 * from umbra to penumbra. drawMeshShadow picks the matrix, light position and umbra treatment, and
 * gets a mesh from ambientShadowMesh or spotShadowMesh. Both run a ShadowTessellator, which
 * flattens a single contour to a polygon and rings it with triangles. drawMesh then colours the
 * mesh through a falloff ramp. Throughout, nullopt means no mesh could be made, and drawMeshShadow
 * then draws a blurred path, while an empty mesh means there is nothing to draw.
 */
#include "shadow_meshes.h"

#include "image.h"
#include "image_filters.h"
#include "shaders.h"
#include "vertices.h"

#include <algorithm>
#include <cmath>

namespace tarvo::gfx {
namespace {

// One threshold serves lengths, plane slopes and cross products alike, so for cross products it is
// a limit on area rather than on distance.
constexpr float kNearlyZero = 1.f / 4096;
bool nearlyZero(float v) { return std::fabs(v) <= kNearlyZero; }
float cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
float dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(Point a, float s) { return {a.x * s, a.y * s}; }
float lengthSquared(Point a) { return dot(a, a); }
bool finite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Points closer than a sixteenth of a pixel are one point.
bool samePoint(Point a, Point b) { return lengthSquared(a - b) < (1.f / 16) * (1.f / 16); }

// The projection onto the segment decides between the two ends and the line between them. For
// equal ends along is 0, so the first return is taken and the division by a zero length is not
// reached.
float distanceToSegmentSquared(Point p, Point a, Point b) {
  const Point v = b - a, w = p - a;
  const float along = dot(v, w);
  if (along <= 0) return lengthSquared(w);
  if (along > lengthSquared(v)) return lengthSquared(p - b);
  const float det = cross(v, w);
  return det * det / lengthSquared(v);
}

// The scale, offset and ring width of a shadow cast by a light: a point light at light (device
// space) over an occluder at height h, or a light from the direction light.
struct SpotParams {
  float radius = 0, scale = 1;
  Point offset;
};
float divideAndPin(float n, float d, float lo, float hi) {
  // A zero divisor with a positive n gives infinity, which pins to hi. Zero over zero gives
  // not-a-number, which pins to lo.
  const float v = n / d;
  return v > hi ? hi : (v >= lo ? v : lo);  // not-a-number pins low
}
SpotParams pointLightParams(float h, float lx, float ly, float lz, float lightRadius) {
  // With h 8 and lz 600 the ratio is 8/592, about 0.0135, and the scale 600/592 is about 1.0135.
  // Unpinned, the scale is 1 plus the ratio, and the upper limits 0.95 and 1.95 keep that
  // relation. An occluder above the light gets ratio 0 and scale 1.
  const float zRatio = divideAndPin(h, lz - h, 0, 0.95f);
  return {lightRadius * zRatio, divideAndPin(lz, lz - h, 1, 1.95f), {-zRatio * lx, -zRatio * ly}};
}
SpotParams directionalParams(float h, float lx, float ly, float lz, float lightRadius) {
  // A light from a direction does not enlarge the shadow, so the scale stays 1 and height just
  // moves it. For direction (1, 0, 2) and h 10 the ratio is 5 and the shadow shifts by -5 in x.
  const float zRatio = divideAndPin(h, lz, 0, 64 / kNearlyZero);
  return {lightRadius * h, 1, {-zRatio * lx, -zRatio * ly}};
}
// Half the height, with the limit reached at a height of 300.
float ambientRadius(float h) { return std::min(h * 0.5f, 150.f); }
// Grows from 1 at the ground to 2 at height 128. Callers multiply the outset by it to get the
// total width of the blurred edge.
float ambientRecipAlpha(float h) { return 1 + std::max(h / 128, 0.f); }

// The transform from the occluder's local space to its spot shadow's outline, and the ring width.
std::optional<std::pair<Matrix, float>> spotShadowTransform(const Point3& light, float lightRadius, const Matrix& ctm,
                                                            const Point3& zPlane, const Rect& bounds,
                                                            bool directional) {
  // With perspective the outline would not be one scale and offset of the mapped occluder, so the
  // caller gets no transform.
  if (ctm.hasPerspective()) return std::nullopt;
  // The plane is evaluated at the centre of the local bounds, so a tilted occluder is treated as
  // having that one height throughout.
  const float h = zPlane.x * (bounds.left + bounds.right) / 2 + zPlane.y * (bounds.top + bounds.bottom) / 2 + zPlane.z;
  const SpotParams p = directional ? directionalParams(h, light.x, light.y, light.z, lightRadius)
                                   : pointLightParams(h, light.x, light.y, light.z, lightRadius);
  Matrix m = Matrix::makeAll(p.scale, 0, p.offset.x, 0, p.scale, p.offset.y, 0, 0, 1);
  // The occluder is mapped to device space first and then scaled and moved. As the unpinned scale
  // is 1 plus zRatio and the offset is -zRatio times the light position, a point straight under a
  // point light stays where it is.
  m.preConcat(ctm);
  return std::pair{m, p.radius};
}

// Half-plane clipping of a convex polygon to the region at least inset inside every side.
bool insetConvexPolygon(const std::vector<Point>& poly, float inset, std::vector<Point>* out) {
  const std::size_t n = poly.size();
  // The negated comparison also refuses a not-a-number inset. A slightly negative one passes and
  // is treated as zero below.
  if (n < 3 || !(inset >= -kNearlyZero) || !std::isfinite(inset)) return false;
  if (inset <= kNearlyZero) {
    *out = poly;
    return true;
  }
  float area = 0;
  for (std::size_t i = 2; i < n; ++i) area += cross(poly[i - 1] - poly[0], poly[i] - poly[0]);
  if (nearlyZero(area)) return false;
  const float turn = area > 0 ? 1.f : -1.f;  // interior on the left of each side when positive
  std::vector<Point> region = poly, next;
  // The region is cut by each side of the original polygon in turn, so a side may vanish entirely.
  // A 10 by 10 square with inset 2 ends as the square from 2 to 8. Fewer than three corners left
  // means nothing survived.
  for (std::size_t i = 0; i < n && region.size() >= 3; ++i) {
    const Point a = poly[i], d = poly[(i + 1) % n] - a;
    const float len = std::sqrt(lengthSquared(d));
    // A side of no length has no direction to offset along, and dividing by len would spoil the
    // region.
    if (!(len > 0)) continue;
    const Point inward = Point{-d.y, d.x} * (turn / len);
    const float limit = dot(inward, a) + inset;
    next.clear();
    for (std::size_t k = 0; k < region.size(); ++k) {
      const Point p = region[k], q = region[(k + 1) % region.size()];
      const float dp = dot(inward, p) - limit, dq = dot(inward, q) - limit;
      if (dp >= 0) next.push_back(p);
      // The crossing point is found from the signed distances: dp 3 and dq -1 put it 0.75 of the
      // way to q. The divisor cannot be zero, because one distance is negative and the other is
      // not.
      if ((dp >= 0) != (dq >= 0)) next.push_back(p + (q - p) * (dp / (dp - dq)));
    }
    region.swap(next);
  }
  // Nearly coincident corners merged, starting at the one nearest the first corner.
  out->clear();
  for (const Point& p : region)
    if (out->empty() || lengthSquared(p - out->back()) > 0.01f * 0.01f) out->push_back(p);
  // The ring is closed, so the last corner also has to be compared with the first.
  if (out->size() > 1 && lengthSquared(out->front() - out->back()) <= 0.01f * 0.01f) out->pop_back();
  if (out->size() < 3) return false;
  std::size_t first = 0;
  for (std::size_t k = 1; k < out->size(); ++k)
    if (lengthSquared((*out)[k] - poly[0]) < lengthSquared((*out)[first] - poly[0])) first = k;
  // closestUmbraIndex begins its walk at index 0, so the corner nearest to the outline's first
  // point goes there.
  std::rotate(out->begin(), out->begin() + std::ptrdiff_t(first), out->end());
  return true;
}

// Curves split in halves until their control points lie within tolerance of the chord, up to a
// power-of-two count from the control points' distance; the points after the start, in order.
int curvePointCount(float distance, float tolerance) {
  // A distance that overflowed gets the full limit of 1024 points, as it cannot go through the
  // square root below.
  if (!std::isfinite(distance)) return 1 << 10;
  if (distance <= tolerance) return 1;
  int count = 1;
  // A distance of 5 with tolerance 0.2 wants 5 points and gets 8, the next power of two. Powers of
  // two let the recursive halving use the count as its depth limit.
  const float wanted = std::ceil(std::sqrt(distance / tolerance));
  while (count < wanted && count < (1 << 10)) count <<= 1;
  return count;
}
Point mid(Point a, Point b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }
void quadPoints(Point p0, Point p1, Point p2, float tolSq, int left, std::vector<Point>& out) {
  // left is halved at each level, so a count of 8 allows three levels and at most 8 points. Only
  // the end is added, since the start was added by the piece before.
  if (left < 2 || distanceToSegmentSquared(p1, p0, p2) < tolSq) {
    out.push_back(p2);
    return;
  }
  const Point q0 = mid(p0, p1), q1 = mid(p1, p2), r = mid(q0, q1);
  quadPoints(p0, q0, r, tolSq, left / 2, out);
  quadPoints(r, q1, p2, tolSq, left / 2, out);
}
void cubicPoints(Point p0, Point p1, Point p2, Point p3, float tolSq, int left, std::vector<Point>& out) {
  // Both control points have to be near the chord, as a cubic can bend at one end and be flat at
  // the other.
  if (left < 2 || (distanceToSegmentSquared(p1, p0, p3) < tolSq && distanceToSegmentSquared(p2, p0, p3) < tolSq)) {
    out.push_back(p3);
    return;
  }
  const Point q0 = mid(p0, p1), q1 = mid(p1, p2), q2 = mid(p2, p3), r0 = mid(q0, q1), r1 = mid(q1, q2), s = mid(r0, r1);
  cubicPoints(p0, q0, r0, s, tolSq, left / 2, out);
  cubicPoints(s, r1, q2, p3, tolSq, left / 2, out);
}
// The count of points comes from the control points' distance to a fifth of a pixel, but
// halving stops once their squared distance is under 0.2, as Skia's flattening does.
constexpr float kCurveTolerance = 0.2f, kCurveStopSquared = 0.2f;

// One segment of a single closed contour: its verb and points (the start first). A cubic that
// is a quarter of an ellipse (as ovals and rounded rectangles are built) is kept as the conic
// it stands for, start, corner and end with weight √½, and is flattened as that conic.
struct Segment {
  PathVerb verb;
  Point pts[4];
  bool quarterArc = false;
};
constexpr float kQuarterArcWeight = 0.70710678f;
constexpr float kArcKappa = 0.5522847498f;  // the cubic's control points, along the tangents

bool asQuarterArc(Segment& s) {
  const Point* c = s.pts;
  // Extending each control arm by 1/kArcKappa gives the corner where the two tangents meet. For
  // (10, 0), (10, 5.523), (5.523, 10), (0, 10) both arms lead to (10, 10), so the cubic is a
  // quarter arc.
  const Point corner = c[0] + (c[1] - c[0]) * (1 / kArcKappa);
  const Point other = c[3] + (c[2] - c[3]) * (1 / kArcKappa);
  const float size = std::fabs(corner.x - c[0].x) + std::fabs(corner.y - c[0].y) + std::fabs(corner.x - c[3].x) +
                     std::fabs(corner.y - c[3].y);
  // The two corner estimates may differ by one ten-thousandth of the arc's size. The negated size
  // test also rejects not-a-number.
  if (!(size > 0) || std::fabs(corner.x - other.x) + std::fabs(corner.y - other.y) > size * 1e-4f) return false;
  // The two tangents must meet at a right angle's corner of an axis-aligned box.
  const bool alongX = nearlyZero(c[0].y - corner.y) && nearlyZero(c[3].x - corner.x);
  const bool alongY = nearlyZero(c[0].x - corner.x) && nearlyZero(c[3].y - corner.y);
  if (!alongX && !alongY) return false;
  // From here pts holds three conic points while verb still says cubic. Code that reads a segment
  // therefore has to test quarterArc before verb.
  s.pts[1] = corner;
  s.pts[2] = c[3];
  s.quarterArc = true;
  return true;
}
// The contour's segments, closed back to its start by a line where it does not end there;
// nullopt for more than one contour.
std::optional<std::vector<Segment>> singleContour(const Path& path) {
  std::vector<Segment> out;
  const auto& pts = path.points();
  std::size_t at = 0;
  bool moved = false, closed = false;
  Point start{0, 0}, last{0, 0};
  for (PathVerb verb : path.verbs()) {
    // Anything after a close, even a lone move, counts as another contour.
    if (closed) return std::nullopt;
    switch (verb) {
      case PathVerb::kMove:
        if (moved) return std::nullopt;
        moved = true;
        start = last = pts[at++];
        break;
      case PathVerb::kLine:
      case PathVerb::kQuad:
      case PathVerb::kCubic: {
        // Each segment repeats the previous end as its own start, so it can be mapped and
        // flattened without its neighbours.
        Segment s{verb, {last}};
        const int n = pointsForVerb(verb);
        for (int k = 0; k < n; ++k) s.pts[k + 1] = pts[at + std::size_t(k)];
        at += std::size_t(n);
        last = s.pts[n];
        if (verb == PathVerb::kCubic) asQuarterArc(s);
        out.push_back(s);
        break;
      }
      case PathVerb::kClose: closed = true; break;
    }
  }
  // Closing does not depend on a close verb: an open contour is closed too. An empty path gives an
  // empty list, which the tessellator turns into an empty mesh.
  if (moved && !(last == start)) out.push_back({PathVerb::kLine, {last, start}});
  return out;
}

// Builds one shadow mesh: the outline as a polygon (points on a sixteenth-pixel grid, collinear
// and coincident points dropped), then an umbra ring and a penumbra ring joined by triangles.
class ShadowTessellator {
 public:
  ShadowTessellator(bool transparent) : transparent_(transparent) {}

  std::optional<ShadowMesh> ambient(const Path& path, const Matrix& ctm, const Point3& zPlane) {
    const Rect b = path.getBounds();
    const float h = zPlane.x * (b.left + b.right) / 2 + zPlane.y * (b.top + b.bottom) / 2 + zPlane.z;
    // At height 64 the outset is 32 and the reciprocal alpha 1.5, so the edge fades over 48
    // pixels: 32 outside the outline and 16 inside.
    const float outset = ambientRadius(h), inset = outset * ambientRecipAlpha(h) - outset;
    auto contour = singleContour(path);
    if (!contour) return std::nullopt;
    for (Segment s : *contour) addSegment(ctm, s);
    finishPolygon();
    // A polygon with no inside casts no visible shadow. Returning an empty mesh instead of nullopt
    // keeps the caller from drawing its blurred substitute.
    if (polygon_.size() < 3 || !std::isfinite(area_)) return ShadowMesh{};
    if (!convex_ || !convexShadow(inset, outset, false)) return std::nullopt;
    return std::move(mesh_);
  }

  std::optional<ShadowMesh> spot(const Path& path, const Matrix& ctm, const Point3& zPlane, const Point3& light,
                                 float lightRadius, bool directional) {
    auto transform = spotShadowTransform(light, lightRadius, ctm, zPlane, path.getBounds(), directional);
    if (!transform) return std::nullopt;
    const auto& [shadowMatrix, radius] = *transform;
    auto contour = singleContour(path);
    if (!contour) return std::nullopt;
    // The occluder itself, with points along its curves, bounds where the umbra is hidden.
    constexpr float kA = 0.32495117187f, kB = 0.44311523437f, kC = 0.20141601562f, kD = 0.03051757812f;
    // Two outlines are built side by side: the occluder under ctm goes into clip_, and the shadow
    // under shadowMatrix goes into the polygon.
    for (Segment s : *contour) {
      Point c[4];
      ctm.mapPoints(c, s.pts, pointCount(s));
      if (s.quarterArc) {
        const float w = kQuarterArcWeight;
        // The conic's point at its middle: the weighted sum of the control points divided by the
        // weights' sum, 0.5 + 0.5w.
        addToClip((c[0] * 0.25f + c[1] * (w * 0.5f) + c[2] * 0.25f) * (1 / (0.5f + 0.5f * w)));
        addToClip(c[2]);
      } else if (s.verb == PathVerb::kQuad) {
        addToClip(c[0] * 0.25f + c[1] * 0.5f + c[2] * 0.25f);
        addToClip(c[2]);
      } else if (s.verb == PathVerb::kCubic) {
        // The four constants are the cubic's Bernstein weights at t = 5/16, for example (11/16)³ =
        // 0.32495. Used in reverse on the next line they give the point at 11/16.
        addToClip(c[0] * kA + c[1] * kB + c[2] * kC + c[3] * kD);
        addToClip(c[0] * kD + c[1] * kC + c[2] * kB + c[3] * kA);
        addToClip(c[3]);
      } else {
        addToClip(c[1]);
      }
      addSegment(shadowMatrix, s);
    }
    finishPolygon();
    if (clip_.size() < 3 || polygon_.size() < 3 || !std::isfinite(area_)) return ShadowMesh{};
    // The spot shadow's blur is as wide inside the outline as outside, so one radius serves as
    // inset and outset.
    if (!convex_ || !convexShadow(radius, radius, true)) return std::nullopt;
    return std::move(mesh_);
  }

 private:
  void addSegment(const Matrix& m, const Segment& s) {
    Point c[4];
    m.mapPoints(c, s.pts, pointCount(s));
    // scratch_ receives the points after the segment's start. The start needs no adding, because
    // the contour is closed and the point is the end of another segment.
    scratch_.clear();
    if (s.quarterArc) {
      conicPoints(c, kQuarterArcWeight);
    } else if (s.verb == PathVerb::kLine) {
      scratch_.push_back(c[1]);
    } else if (s.verb == PathVerb::kQuad) {
      if (nearlyZero(cross(c[1] - c[0], c[2] - c[0]))) return;  // degenerate
      const int n = curvePointCount(std::sqrt(distanceToSegmentSquared(c[1], c[0], c[2])), kCurveTolerance);
      quadPoints(c[0], c[1], c[2], kCurveStopSquared, n, scratch_);
    } else {
      // The control point farther from the chord decides how many pieces the curve may need.
      const float d = std::max(distanceToSegmentSquared(c[1], c[0], c[3]), distanceToSegmentSquared(c[2], c[0], c[3]));
      const int n = curvePointCount(std::sqrt(d), kCurveTolerance);
      cubicPoints(c[0], c[1], c[2], c[3], kCurveStopSquared, n, scratch_);
    }
    for (const Point& p : scratch_) addPoint(p);
  }

  static int pointCount(const Segment& s) { return s.quarterArc ? 3 : pointsForVerb(s.verb) + 1; }

  // A conic as 2^k quads (k from the conic's distance from its first quad, to a quarter pixel,
  // at most 5), each flattened as a quad.
  void conicPoints(const Point c[3], float w) {
    float error = std::sqrt(lengthSquared((c[0] - c[1] * 2 + c[2]) * ((w - 1) / (4 * (2 + (w - 1))))));
    int pow2 = 0;
    // Each halving cuts the error to about a quarter. An error of 3 goes to 0.75 and then 0.1875,
    // so pow2 is 2 and the conic becomes 4 quads.
    for (; pow2 < 5 && error > 0.25f; ++pow2) error *= 0.25f;
    struct Conic {
      Point p0, p1, p2;
      float w;
    };
    std::vector<Conic> parts{{c[0], c[1], c[2], w}};
    for (int level = 0; level < pow2; ++level) {
      std::vector<Conic> halves;
      for (const Conic& k : parts) {
        // Standard halving of a conic: both halves meet at the curve's middle point m and share
        // the weight √((1 + w) / 2), which moves towards 1. That is why the pieces can be treated
        // as plain quads afterwards.
        const float scale = 1 / (1 + k.w), half = std::sqrt(0.5f + k.w * 0.5f);
        const Point wp1 = k.p1 * k.w;
        const Point m = (k.p0 + wp1 * 2 + k.p2) * (scale * 0.5f);
        halves.push_back({k.p0, (k.p0 + wp1) * scale, m, half});
        halves.push_back({m, (wp1 + k.p2) * scale, k.p2, half});
      }
      parts.swap(halves);
    }
    std::vector<Point> quadOut;
    Point start = c[0];
    for (std::size_t i = 0; i < parts.size(); ++i) {
      // The last piece ends exactly on the given point, so rounding in the halvings cannot open a
      // gap to the next segment.
      const Point end = i + 1 == parts.size() ? c[2] : parts[i].p2;
      const Point q[3] = {start, parts[i].p1, end};
      // start moves on before the degenerate check, so the quad after a skipped one begins where
      // the skipped one ended.
      start = end;
      if (nearlyZero(cross(q[1] - q[0], q[2] - q[0]))) continue;  // degenerate
      const int n = curvePointCount(std::sqrt(distanceToSegmentSquared(q[1], q[0], q[2])), kCurveTolerance);
      quadPoints(q[0], q[1], q[2], kCurveStopSquared, n, quadOut);
    }
    scratch_.insert(scratch_.end(), quadOut.begin(), quadOut.end());
  }

  void addPoint(Point p) {
    // Snapping to the grid removes tiny differences between flattened points: 1.04 times 16 is
    // 16.64, which rounds to 17 and gives 1.0625.
    p = {std::floor(p.x * 16 + 0.5f) / 16, std::floor(p.y * 16 + 0.5f) / 16};
    if (!polygon_.empty() && !accumulate(polygon_.back(), p)) return;  // coincident
    if (polygon_.size() > 1 && !turns(polygon_[polygon_.size() - 2], polygon_.back(), p)) {
      // The shares of area and centroid already added still hold, since the dropped point's two
      // fan triangles add up to the single one that skips it.
      polygon_.pop_back();  // collinear
      // An outline that doubles back on itself can land on the point before the dropped one, which
      // would leave a side of no length.
      if (samePoint(polygon_.back(), p)) polygon_.pop_back();
    }
    polygon_.push_back(p);
  }

  void addToClip(Point p) {
    if (clip_.empty() || !samePoint(p, clip_.back())) clip_.push_back(p);
  }

  // Adds the triangle fan's share of area and centroid; false for coincident points.
  bool accumulate(Point curr, Point next) {
    if (samePoint(curr, next)) return false;
    const Point v0 = curr - polygon_[0], v1 = next - polygon_[0];
    // Twice the signed area of the triangle formed with the first polygon point. area_ is
    // therefore twice the polygon's area, with its sign telling the direction of travel.
    const float quadArea = cross(v0, v1);
    centroid_ = centroid_ + (v0 + v1) * quadArea;
    area_ += quadArea;
    // In a convex outline the fan triangles all turn the same way, so a change of sign marks it as
    // concave. Zero areas are not stored in lastArea_, so they cannot hide a later change.
    if (quadArea * lastArea_ < 0) convex_ = false;
    if (quadArea != 0) lastArea_ = quadArea;
    return true;
  }

  // False for collinear points; notes a change of turn.
  bool turns(Point p0, Point p1, Point p2) {
    const float c = cross(p1 - p0, p2 - p1);
    if (nearlyZero(c)) return false;
    if (lastCross_ * c < 0) convex_ = false;
    if (c != 0) lastCross_ = c;
    return true;
  }

  void finishPolygon() {
    // The closing side adds no area, as its triangle ends at the fan's own origin. The call is
    // made to find out whether the last point coincides with the first.
    if (polygon_.size() > 1 && !accumulate(polygon_.back(), polygon_[0])) polygon_.pop_back();
    if (polygon_.size() > 2) {
      // A fan triangle's centroid is a third of v0 + v1, hence the 3, and dividing by area_
      // finishes the weighted mean. Up to here centroid_ was relative to the first point, which is
      // now added back.
      centroid_ = centroid_ * (1 / (3 * area_)) + polygon_[0];
      if (!turns(polygon_[polygon_.size() - 2], polygon_.back(), polygon_[0])) {
        polygon_[0] = polygon_.back();
        polygon_.pop_back();
      }
    }
    // Makes normalOf point out of the polygon whichever way the contour runs.
    direction_ = area_ > 0 ? -1.f : 1.f;
  }

  bool normalOf(Point p0, Point p1, Point* normal) const {
    Point n = Point{p0.y - p1.y, p1.x - p0.x} * direction_;
    const float len = std::sqrt(lengthSquared(n));
    // Fails for coincident points and for lengths that overflowed, leaving *normal unset.
    // convexShadow then gives up on the mesh.
    if (!(len > 0) || !std::isfinite(len)) return false;
    *normal = n * (1 / len);
    return true;
  }

  uint16_t push(Point p, uint8_t alpha) {
    mesh_.positions.push_back(p);
    mesh_.alphas.push_back(alpha);
    return uint16_t(mesh_.positions.size() - 1);
  }
  int last() const { return int(mesh_.positions.size()) - 1; }
  void triangle(int a, int b, int c) {
    mesh_.indices.insert(mesh_.indices.end(), {uint16_t(a), uint16_t(b), uint16_t(c)});
  }

  bool convexShadow(float inset, float outset, bool clipUmbra) {
    if (polygon_.size() > 4000) return false;  // indices stay within 16 bits
    // Has to run before the centroid is pushed, because it may switch to a fully drawn umbra, and
    // that needs the centre vertex.
    if (clipUmbra) prepareClip();
    uint8_t umbra = 255;
    const std::size_t n = polygon_.size();
    // The shortest distance from the centroid to a side limits how far the umbra can be inset
    // before it collapses.
    float minDistSq = distanceToSegmentSquared(centroid_, polygon_[0], polygon_[1]);
    for (std::size_t i = 1; i < n; ++i)
      minDistSq = std::min(minDistSq, distanceToSegmentSquared(centroid_, polygon_[i], polygon_[(i + 1) % n]));
    std::vector<Point> insetPolygon;
    if (inset > kNearlyZero) {
      constexpr float kTolerance = 1e-2f;
      if (minDistSq < (inset + kTolerance) * (inset + kTolerance)) {
        // The umbra would collapse: a narrower inner ring, and a fainter umbra.
        const float newInset = std::sqrt(minDistSq) - kTolerance;
        // With 5 pixels from centroid to side and an inset of 10, the inset becomes 4.99, the
        // ratio 191 and the umbra alpha 190. Even a nearly vanished inset keeps an alpha of about
        // 127.
        const unsigned ratio = unsigned(128 * (newInset / inset + 1));
        umbra = uint8_t((255u * ratio) >> 8);
        inset = newInset;
      }
      // Without an inset polygon the mesh is still built: addInnerPoint then places umbra points
      // 95% of the way to the centroid.
      if (!insetConvexPolygon(polygon_, inset, &insetPolygon)) validUmbra_ = false;
    }
    const std::vector<Point>& umbraPolygon = inset > kNearlyZero ? insetPolygon : polygon_;
    umbraAlpha_ = umbra;

    // The centroid has to be vertex 0, because addEdge builds the umbra fan with that fixed index.
    if (transparent_) push(centroid_, umbra);
    currUmbraIndex_ = 0;
    // The walk round the outline starts with the side from the last point to the first, so that
    // the loop below ends on the point it began with.
    if (!normalOf(polygon_[n - 1], polygon_[0], &firstOutset_)) return false;
    firstOutset_ = firstOutset_ * outset;
    firstPoint_ = polygon_[n - 1];
    firstVertex_ = int(mesh_.positions.size());
    prevOutset_ = firstOutset_;
    prevPoint_ = firstPoint_;
    // Marks that there is no previous umbra vertex, which makes the first addInnerPoint push one.
    prevUmbra_ = -1;
    addInnerPoint(firstPoint_, umbraPolygon, &prevUmbra_);
    if (!transparent_ && clipUmbra) {
      Point clipPoint;
      const bool outside = clipUmbraPoint(mesh_.positions[std::size_t(firstVertex_)], &clipPoint);
      // The clip point has to follow its umbra vertex directly, as addEdge finds it at the umbra
      // index plus one.
      if (outside) push(clipPoint, umbra);
      prevUmbraOutside_ = firstUmbraOutside_ = outside;
    }
    push(firstPoint_ + firstOutset_, 0);
    addEdge(polygon_[0], firstOutset_, umbraPolygon, false, clipUmbra);
    for (std::size_t i = 1; i < n; ++i) {
      Point normal;
      if (!normalOf(prevPoint_, polygon_[i], &normal)) return false;
      normal = normal * outset;
      // The arc goes round the corner at prevPoint_ and has to come before addEdge, which moves
      // prevPoint_ on to the next corner.
      addArc(normal, outset, true);
      addEdge(polygon_[i], normal, umbraPolygon, i == n - 1, clipUmbra);
    }
    // The last corner's fan back to the first penumbra point.
    const int firstPenumbra = firstVertex_ + (firstUmbraOutside_ ? 2 : 1);
    // finish is false because the arc's end point already exists as the first penumbra vertex.
    // When the corner needs no arc, that vertex is moved onto the last one pushed, which closes
    // the ring.
    if (addArc(firstOutset_, outset, false)) triangle(firstVertex_, last(), firstPenumbra);
    else mesh_.positions[std::size_t(firstPenumbra)] = mesh_.positions.back();
    return mesh_.positions.size() <= 65535;
  }

  void prepareClip() {
    // The outline walk begins at the last polygon point, so the search for its clip edge begins at
    // the last clip edge.
    currClip_ = clip_.size() - 1;
    bool hidden = true;
    const float initCross = cross(clip_[1] - clip_[0], centroid_ - clip_[0]);
    for (std::size_t p = 0; p < clip_.size(); ++p) {
      const Point v = clip_[(p + 1) % clip_.size()] - clip_[p];
      clipVectors_.push_back(v);
      // The centroid lies within the occluder if it is on the same side of each edge as of the
      // first one. A product of zero, with the centroid on an edge line, counts as showing.
      if (p > 0 && initCross * cross(v, centroid_ - clip_[p]) <= 0) hidden = false;
    }
    // Where the shadow's centre shows past the occluder, the whole umbra is drawn.
    transparent_ = transparent_ || !hidden;
  }

  // Where the line from an umbra point to the centroid leaves the occluder, if it starts outside.
  bool clipUmbraPoint(Point umbraPoint, Point* clipPoint) {
    Point toCentroid = centroid_ - umbraPoint;
    // currClip_ stays on the edge that was hit, and umbra points come in outline order, so the
    // next search usually starts near its answer. The loop goes round the occluder once at most.
    const std::size_t start = currClip_;
    do {
      const Point dp = umbraPoint - clip_[currClip_];
      const float denom = cross(clipVectors_[currClip_], toCentroid);
      const float tNum = cross(dp, toCentroid);
      if (nearlyZero(denom)) {
        if (nearlyZero(tNum)) return false;
      } else if (tNum >= 0 && tNum <= denom) {
        // tNum and sNum are compared with denom instead of being divided by it, so the division is
        // left for the edge that is really hit.
        const float sNum = cross(dp, clipVectors_[currClip_]);
        if (sNum >= 0 && sNum <= denom) {
          *clipPoint = umbraPoint + toCentroid * (sNum / denom);
          return true;
        }
      }
      currClip_ = (currClip_ + 1) % clip_.size();
    } while (currClip_ != start);
    return false;
  }

  std::size_t closestUmbraIndex(Point p, const std::vector<Point>& umbra) {
    const std::size_t n = umbra.size();
    std::size_t index = currUmbraIndex_, step = 1;
    float best = lengthSquared(p - umbra[index]);
    std::size_t next = (index + step) % n;
    // The first comparison picks the direction of the walk. Otherwise the step becomes n - 1,
    // which is one step back modulo n.
    if (float d = lengthSquared(p - umbra[next]); d < best) {
      index = next;
      best = d;
    } else {
      step = n - 1;
    }
    // The distance has to fall strictly at each step, so the walk cannot circle for ever. It stops
    // at the first corner that is no nearer.
    for (next = (index + step) % n; lengthSquared(p - umbra[next]) < best; next = (index + step) % n) {
      index = next;
      best = lengthSquared(p - umbra[next]);
    }
    currUmbraIndex_ = index;
    return index;
  }

  // The umbra point for an outline point; true when it is the previous one again.
  bool addInnerPoint(Point pathPoint, const std::vector<Point>& umbra, int* index) {
    const Point umbraPoint =
        validUmbra_ ? umbra[closestUmbraIndex(pathPoint, umbra)] : pathPoint + (centroid_ - pathPoint) * 0.95f;
    prevPoint_ = pathPoint;
    if (prevUmbra_ == -1 || !samePoint(umbraPoint, mesh_.positions[std::size_t(prevUmbra_)])) {
      // When the ring comes back to its first umbra vertex, that index is reused and nothing is
      // pushed. The result is still false, so addEdge recognises this case by comparing with
      // firstVertex_.
      if (prevUmbra_ >= 0 && samePoint(umbraPoint, mesh_.positions[std::size_t(firstVertex_)])) *index = firstVertex_;
      else *index = push(umbraPoint, umbraAlpha_);
      return false;
    }
    *index = prevUmbra_;
    return true;
  }

  void addEdge(Point nextPoint, Point nextNormal, const std::vector<Point>& umbra, bool lastEdge, bool clipUmbra) {
    int currUmbra = 0;
    bool duplicate = false;
    if (lastEdge) {
      // The last side returns to the first corner, whose umbra vertex, and clip point if there is
      // one, already exist.
      currUmbra = firstVertex_;
      prevPoint_ = nextPoint;
    } else {
      duplicate = addInnerPoint(nextPoint, umbra, &currUmbra);
    }
    // The previous penumbra vertex was the latest one pushed, unless addInnerPoint has just put a
    // new umbra vertex after it. The index has to be taken before a clip point is pushed below.
    const int prevPenumbra = duplicate || currUmbra == firstVertex_ ? last() : last() - 1;
    if (!duplicate) {
      if (transparent_) {
        // Here the whole umbra is drawn as a fan round vertex 0.
        triangle(0, prevUmbra_, currUmbra);
      } else if (clipUmbra) {
        Point clipPoint;
        const bool outside =
            lastEdge ? firstUmbraOutside_ : clipUmbraPoint(mesh_.positions[std::size_t(currUmbra)], &clipPoint);
        if (outside) {
          if (!lastEdge) push(clipPoint, umbraAlpha_);
          // Only the strip between the umbra's edge and the occluder's outline is filled. It is
          // two triangles when both ends lie outside the occluder and one when a single end does.
          triangle(prevUmbra_, currUmbra, currUmbra + 1);
          if (prevUmbraOutside_) triangle(prevUmbra_, currUmbra + 1, prevUmbra_ + 1);
        } else if (prevUmbraOutside_) {
          triangle(prevUmbra_, currUmbra, prevUmbra_ + 1);
        }
        prevUmbraOutside_ = outside;
      }
    }
    push(nextPoint + nextNormal, 0);
    // The side's penumbra is a quad of two triangles. When both ends share an umbra vertex it
    // narrows to the one below.
    if (!duplicate) triangle(prevUmbra_, prevPenumbra, currUmbra);
    triangle(prevPenumbra, last(), currUmbra);
    prevUmbra_ = currUmbra;
    prevOutset_ = nextNormal;
  }

  // The fan of penumbra points round the previous outline point, about four pixels apart.
  bool addArc(Point nextNormal, float offset, bool finish) {
    const float rCos = dot(prevOutset_, nextNormal), rSin = cross(prevOutset_, nextNormal);
    int steps = 0;
    float rotSin = 0, rotCos = 1;
    if (std::isfinite(rCos) && std::isfinite(rSin)) {
      const float theta = std::atan2(rSin, rCos);
      const float wanted = std::fabs(offset * theta * 0.25f);
      if (wanted < 65535) {
        // With an offset of 32 and a quarter turn the arc is about 50 pixels long, wanted is 12.57
        // and 13 steps result. Outlines that barely turn get no steps and no extra vertices.
        steps = int(std::floor(wanted + 0.5f));
        const float dTheta = steps > 0 ? theta / float(steps) : 0;
        rotSin = std::sin(dTheta);
        rotCos = std::cos(dTheta);
      }
    }
    Point normal = prevOutset_;
    // One step fewer than counted, since the end point is either pushed exactly below or already
    // in the mesh. Each triangle relies on the previous penumbra vertex being the last one pushed.
    for (int i = 0; i < steps - 1; ++i) {
      normal = {normal.x * rotCos - normal.y * rotSin, normal.y * rotCos + normal.x * rotSin};
      push(prevPoint_ + normal, 0);
      triangle(prevUmbra_, last(), last() - 1);
    }
    if (finish && steps) {
      push(prevPoint_ + nextNormal, 0);
      triangle(prevUmbra_, last(), last() - 1);
    }
    prevOutset_ = nextNormal;
    return steps > 0;
  }

  bool transparent_;
  ShadowMesh mesh_;
  std::vector<Point> polygon_, clip_, clipVectors_, scratch_;
  // Relative to the first polygon point until finishPolygon makes it absolute.
  Point centroid_{0, 0};
  float area_ = 0, lastArea_ = 0, lastCross_ = 0, direction_ = 1;
  bool convex_ = true, validUmbra_ = true;
  uint8_t umbraAlpha_ = 255;
  // firstVertex_ is 0, or 1 when the centroid occupies vertex 0.
  int firstVertex_ = -1, prevUmbra_ = -1;
  Point firstOutset_, firstPoint_, prevOutset_, prevPoint_;
  std::size_t currUmbraIndex_ = 0, currClip_ = 0;
  bool prevUmbraOutside_ = false, firstUmbraOutside_ = false;
};

// Draws a mesh in device space moved by offset: each pixel's interpolated value goes through
// the falloff and scales the colour (premultiplied), read from a ramp of 256 texels.
void drawMesh(Canvas& canvas, ShadowMesh mesh, Point offset, Color color) {
  // An empty mesh is the tessellator's answer for a shadow with nothing to draw.
  if (mesh.indices.empty()) return;
  std::vector<uint8_t> texels(256 * 4);
  const float a = float(color >> 24) / 255;
  // The colour carries alpha in its top byte, then red, green and blue. Multiplying by alpha here
  // makes the texels premultiplied.
  const float rgb[3] = {float((color >> 16) & 255) / 255 * a, float((color >> 8) & 255) / 255 * a,
                        float(color & 255) / 255 * a};
  for (int i = 0; i < 256; ++i) {
    const float g = shadowFalloff(float(i) / 255);
    for (int c = 0; c < 3; ++c) texels[std::size_t(4 * i + c)] = uint8_t(std::lround(rgb[c] * g * 255));
    texels[std::size_t(4 * i + 3)] = uint8_t(std::lround(a * g * 255));
  }
  Ref<Shader> ramp = ImageShader::make(Image::makeFromRGBA(256, 1, std::move(texels)), TileMode::kClamp,
                                       TileMode::kClamp, SamplingOptions::linear());
  std::vector<Point> texCoords;
  texCoords.reserve(mesh.alphas.size());
  // A vertex alpha v points at the centre of texel v. Interpolating the coordinate across a
  // triangle and looking it up in the ramp applies the falloff per pixel, not just at the
  // vertices.
  for (uint8_t v : mesh.alphas) texCoords.push_back({float(v) + 0.5f, 0.5f});
  for (Point& p : mesh.positions) p = p + offset;
  Ref<Vertices> vertices = Vertices::make(Vertices::Mode::kTriangles, std::move(mesh.positions), std::move(texCoords),
                                          {}, std::move(mesh.indices));
  if (!ramp || !vertices) return;
  Paint paint;
  paint.setShader(ramp);
  canvas.save();
  // The positions are already in device space, so the canvas matrix must not be applied to them
  // again.
  canvas.resetMatrix();
  canvas.drawVertices(vertices.get(), BlendMode::kModulate, paint);
  canvas.restore();
}

// A radius of 10 gives a sigma of about 6.27. No radius gives 0, and callers then leave the mask
// filter out.
float blurSigmaForRadius(float radius) { return radius > 0 ? 0.57735f * radius + 0.5f : 0; }

}  // namespace

float shadowFalloff(float a) {
  // A fourth-degree polynomial evaluated from the inside out. It runs from about 0.0003 at 0,
  // which rounds to a clear texel, to 1 at 1.
  return (((-2.26661229133605957031f * a + 2.89795351028442382812f) * a + 0.21345567703247070312f) * a +
          0.15489584207534790039f) *
             a +
         0.00030726194381713867f;
}

std::optional<ShadowMesh> ambientShadowMesh(const Path& path, const Matrix& ctm, const Point3& zPlane,
                                            bool transparent) {
  // Testing the mapped bounds catches overflow and not-a-number from the path or the matrix before
  // the tessellator starts.
  if (!ctm.mapRect(path.getBounds()).isFinite() || !finite(zPlane)) return std::nullopt;
  return ShadowTessellator(transparent).ambient(path, ctm, zPlane);
}

std::optional<ShadowMesh> spotShadowMesh(const Path& path, const Matrix& ctm, const Point3& zPlane, const Point3& light,
                                         float lightRadius, bool transparent, bool directional) {
  // The light's z must be positive because the spot ratios divide by it or by its height above the
  // occluder. The negated comparisons refuse not-a-number too.
  if (!ctm.mapRect(path.getBounds()).isFinite() || !finite(zPlane) || !finite(light) || !(light.z >= kNearlyZero) ||
      !std::isfinite(lightRadius) || !(lightRadius >= kNearlyZero))
    return std::nullopt;
  return ShadowTessellator(transparent).spot(path, ctm, zPlane, light, lightRadius, directional);
}

void drawMeshShadow(Canvas& canvas, const Path& occluder, const Point3& zPlane, const Point3& light, float lightRadius,
                    Color ambientColor, Color spotColor, uint32_t flags) {
  if (!finite(light) || !finite(zPlane) || !std::isfinite(lightRadius)) return;
  const Matrix ctm = canvas.getTotalMatrix();
  if (ctm.hasPerspective()) {
    drawGeneralShadow(canvas, occluder, zPlane, light, lightRadius, ambientColor, spotColor, flags);
    return;
  }
  const bool transparent = flags & kShadowTransparentOccluder, directional = flags & kShadowDirectionalLight;
  // A level plane's meshes are made without the translation and moved after, as Skia
  // keeps them for reuse; a tilted one's are made in place.
  const bool tilted = !nearlyZero(zPlane.x) || !nearlyZero(zPlane.y);
  Matrix noTranslate = ctm;
  noTranslate.set(Matrix::kTransX, 0);
  noTranslate.set(Matrix::kTransY, 0);
  const Point translation{ctm[Matrix::kTransX], ctm[Matrix::kTransY]};
  const Point3 level{0, 0, zPlane.z};

  // A colour with zero alpha would draw nothing, so its mesh is not built.
  if (ambientColor >> 24) {
    std::optional<ShadowMesh> mesh = tilted ? ambientShadowMesh(occluder, ctm, zPlane, transparent)
                                            : ambientShadowMesh(occluder, noTranslate, level, transparent);
    if (mesh) {
      drawMesh(canvas, std::move(*mesh), tilted ? Point{0, 0} : translation, ambientColor);
    } else {
      // A blurred fill reaching as far as the mesh would, outset by half a stroke.
      const float outset = ambientRadius(zPlane.z);
      const float blurRadius = 0.5f * outset * ambientRecipAlpha(zPlane.z);
      Paint paint;
      paint.setAntiAlias(true);
      paint.setColor(ambientColor);
      paint.setStyle(PaintStyle::kStrokeAndFill);
      // At height 64 the outset is 32 and the blur radius 24, so the stroke is 4 wide and the
      // sigma about 14.4.
      paint.setStrokeWidth(0.5f * (outset - blurRadius));
      if (float sigma = blurSigmaForRadius(blurRadius); sigma > 0)
        paint.setMaskFilter(BlurMaskFilter::make(BlurStyle::kNormal, sigma, false));
      canvas.save();
      canvas.resetMatrix();
      // The path is mapped to device space first so that the stroke width stays in device pixels.
      canvas.drawPath(occluder.makeTransform(ctm), paint);
      canvas.restore();
    }
  }

  if (spotColor >> 24) {
    std::optional<ShadowMesh> mesh;
    Point meshOffset{0, 0};
    if (tilted) {
      mesh = spotShadowMesh(occluder, ctm, zPlane, light, lightRadius, transparent, directional);
    } else {
      const Rect b = occluder.getBounds();
      const Point localCentre{(b.left + b.right) / 2, (b.top + b.bottom) / 2};
      const Point centre = ctm.mapXY(localCentre.x, localCentre.y);
      // For a point light the position is taken relative to the occluder's centre, so the offset
      // says how far the shadow's centre moves from it. The decision below needs exactly that.
      const SpotParams p =
          directional ? directionalParams(zPlane.z, light.x, light.y, light.z, lightRadius)
                      : pointLightParams(zPlane.z, light.x - centre.x, light.y - centre.y, light.z, lightRadius);
      const Rect device = ctm.mapRect(b);
      // The umbra is drawn whole when the occluder is see-through or the shadow moves out
      // from under it; otherwise its hidden part is dropped, all of it when the shadow
      // moves less than its blur, the part under a convex occluder otherwise.
      enum class Umbra { kWhole, kHidden, kPartlyHidden, kDirectional } umbra;
      // An occluder 100 pixels wide shows its whole umbra once the shadow has moved more than 50
      // pixels sideways.
      if (transparent || std::fabs(p.offset.x) > 0.5f * device.width() ||
          std::fabs(p.offset.y) > 0.5f * device.height())
        umbra = Umbra::kWhole;
      else if (directional) umbra = Umbra::kDirectional;
      else if (std::sqrt(lengthSquared(p.offset)) * p.scale + p.scale < p.radius) umbra = Umbra::kHidden;
      else umbra = occluder.isConvex() ? Umbra::kPartlyHidden : Umbra::kWhole;
      if (directional) {
        mesh = spotShadowMesh(occluder, ctm, level, light, lightRadius, umbra == Umbra::kWhole, true);
      } else if (umbra == Umbra::kPartlyHidden) {
        // The visible part of the umbra depends on where the shadow lies under the occluder, so
        // this mesh is built in place with the real light.
        mesh = spotShadowMesh(occluder, ctm, level, light, lightRadius, false, false);
      } else {
        // Made with the light straight over the centre, then moved by the offset.
        const Point c = noTranslate.mapXY(localCentre.x, localCentre.y);
        mesh = spotShadowMesh(occluder, noTranslate, level, {c.x, c.y, light.z}, lightRadius, umbra == Umbra::kWhole,
                              false);
        // The mesh already contains the scaling about the occluder's centre. Adding the offset
        // caused by the light's true position and the removed translation gives the same place as
        // a mesh built with the full matrix.
        meshOffset = p.offset + translation;
      }
    }
    if (mesh) {
      drawMesh(canvas, std::move(*mesh), meshOffset, spotColor);
    } else if (auto transform =
                   spotShadowTransform(light, lightRadius, ctm, zPlane, occluder.getBounds(), directional)) {
      // The tessellator made no mesh, as for a concave outline, so the path itself is drawn under
      // the shadow's matrix and blurred by a sigma taken from the ring width.
      Paint paint;
      paint.setAntiAlias(true);
      paint.setColor(spotColor);
      if (float sigma = blurSigmaForRadius(transform->second); sigma > 0)
        paint.setMaskFilter(BlurMaskFilter::make(BlurStyle::kNormal, sigma, false));
      canvas.save();
      canvas.setMatrix(transform->first);
      canvas.drawPath(occluder, paint);
      canvas.restore();
    }
  }
}

}  // namespace tarvo::gfx
