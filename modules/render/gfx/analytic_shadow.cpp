/*
 * Turns the shadow of a simple occluder into small triangle meshes instead of a general shadow
 * computation. drawAnalyticShadow asks planAnalyticShadow for up to two rings in local
 * coordinates, has shadowRingMesh turn each into device-space triangles, and draws them with the
 * falloff ramp as a shader. The plan first checks the request and matrix, then recognises the
 * path; its default route, kGeneral, stands for a refusal at either check. The mesh code counts on
 * the matrix having passed that check, since it reads the scale from just two matrix entries.
 */
#include "analytic_shadow.h"

#include "image.h"
#include "runtime_effect.h"
#include "shaders.h"
#include "vertices.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarvo::gfx {

namespace {

constexpr float kTolerance = 1.f / 4096;
// The falloff correction program: the glass program base plus its number.
constexpr uint32_t kFalloffCorrectionProgram = kEffectGlassProgramBase + 37;

bool finite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Upper bound above it, lower bound below it or for not-a-number.
float pin(float v, float lo, float hi) { return v > hi ? hi : (v >= lo ? v : lo); }

// Uniform scale with any translation, mirror or rotation, within the tolerance.
bool isSimilarity(const Matrix& m) {
  // The tests below read the 2×2 part alone, which does not describe a perspective matrix.
  if (m.hasPerspective()) return false;
  const float a = m[0], b = m[1], c = m[3], d = m[4];
  // Without skew or rotation the matrix is diagonal, so comparing absolute values admits mirrors:
  // scales of 2 and -2 pass, 2 and 3 do not.
  if (!(m.getType() & Matrix::kAffine)) {
    return a != 0 && d != 0 && std::fabs(std::fabs(a) - std::fabs(d)) <= kTolerance;
  }
  // Columns (a, c) and (b, d) perpendicular and of equal length.
  const float lengthA = a * a + c * c, lengthB = b * b + d * d;
  // Written as a negated comparison so that not-a-number fails as well as zero.
  if (!(lengthA > 0) || !(lengthB > 0)) return false;
  return std::fabs(lengthA - lengthB) <= kTolerance && std::fabs(a * b + c * d) <= kTolerance;
}

// The single contour of lines that is an axis-aligned rectangle, possibly empty.
std::optional<RRect> rectangleOf(const Path& path) {
  const auto& verbs = path.verbs();
  const auto& pts = path.points();
  if (verbs.empty() || verbs[0] != PathVerb::kMove) return std::nullopt;
  // After the opening move only lines are allowed, and a close only as the last verb, so a second
  // contour or anything after the close is refused.
  for (size_t i = 1; i < verbs.size(); ++i) {
    if (verbs[i] == PathVerb::kMove) return std::nullopt;
    if (verbs[i] != PathVerb::kLine && verbs[i] != PathVerb::kClose) return std::nullopt;
    if (verbs[i] == PathVerb::kClose && i + 1 != verbs.size()) return std::nullopt;
  }
  const Rect b = path.getBounds();
  const Point corners[4] = {{b.left, b.top}, {b.right, b.top}, {b.right, b.bottom}, {b.left, b.bottom}};
  const auto corner = [&](const Point& p) {
    for (int k = 0; k < 4; ++k)
      if (p == corners[k]) return k;
    return -1;
  };
  for (const Point& p : pts)
    if (corner(p) < 0) return std::nullopt;
  // This must come before the walk: corners of a collapsed rectangle coincide, so its edges could
  // not pass the test below. The planner turns this result into the kEmpty route.
  if (b.isEmpty()) return RRect::makeRect(b);  // of kind empty
  // The distinct points in order must walk the four corners round, each edge on an axis.
  std::vector<Point> walk;
  // Repeated neighbours are dropped, then a last point equal to the first. A rectangle written
  // with an explicit line back to its start has five points here and ends with four.
  for (const Point& p : pts)
    if (walk.empty() || !(walk.back() == p)) walk.push_back(p);
  if (walk.size() == 5 && walk.front() == walk.back()) walk.pop_back();
  if (walk.size() != 4) return std::nullopt;
  for (int k = 0; k < 4; ++k) {
    const Point& p = walk[k];
    const Point& q = walk[(k + 1) % 4];
    // Exactly one coordinate may change along an edge. From (0, 0) to (10, 0) only x differs and
    // the edge passes; from (0, 0) to (10, 10) both differ, so a path that crosses the diagonal is
    // refused.
    if ((p.x == q.x) == (p.y == q.y)) return std::nullopt;
  }
  return RRect::makeRect(b);
}

// The rounded rectangle (or oval) that the path is exactly the outline of, as the shape adders
// write it, in either direction from any start.
std::optional<RRect> roundedOf(const Path& path) {
  const auto& verbs = path.verbs();
  const auto& pts = path.points();
  // Counts the points used by the verbs before the current one, so at a cubic pts[at - 1] is the
  // curve's start and pts[at + 2] its end.
  size_t at = 0;
  for (size_t i = 0; i < verbs.size(); ++i) {
    if (verbs[i] == PathVerb::kCubic) {
      if (at == 0) return std::nullopt;
      const Point a = pts[at - 1], e = pts[at + 2];
      // The first cubic spans one corner, so the distance between its ends gives both radii: an
      // arc from (0, 8) to (8, 0) gives 8 and 8. This is only a guess, which the comparison below
      // has to confirm.
      const RRect candidate = RRect::makeRectXY(path.getBounds(), std::fabs(e.x - a.x), std::fabs(e.y - a.y));
      for (PathDirection dir : {PathDirection::kCW, PathDirection::kCCW})
        for (unsigned start = 0; start < 8; ++start) {
          // Rebuilding the outline for both directions and all eight starts and comparing verbs
          // and points exactly means a lookalike with slightly different control points is
          // refused, never approximated.
          Path q;
          q.addRRect(candidate, dir, start);
          if (q.verbs() == verbs && q.points() == pts) return candidate;
        }
      return std::nullopt;
    }
    switch (verbs[i]) {
      case PathVerb::kMove:
      case PathVerb::kLine: at += 1; break;
      case PathVerb::kQuad: at += 2; break;
      case PathVerb::kCubic: at += 3; break;
      default: break;
    }
  }
  return std::nullopt;
}

// One number can stand for the whole shape because analyticShadowShape refuses rounded rectangles
// whose other radii differ from this one by more than the tolerance.
float radiusOf(const RRect& r) { return r.radii(RRect::kUpperLeft).x; }

// The rect outset by d with both radii r + d (scaled down to fit), or an oval in it.
RRect ringShape(const RRect& shape, float d) {
  const Rect r = shape.rect().makeOutset(d, d);
  if (shape.isOval()) return RRect::makeOval(r);
  return RRect::makeRectXY(r, radiusOf(shape) + d, radiusOf(shape) + d);
}

}  // namespace

// Tries the rounded outline first. Once a path is known to be one, it is judged on that alone: an
// oval must be a circle and all radii must agree, and a failure does not fall through to the
// rectangle test.
std::optional<RRect> analyticShadowShape(const Path& path) {
  if (auto rounded = roundedOf(path)) {
    const RRect& r = *rounded;
    if (r.isOval()) {
      const float w = r.rect().width(), h = r.rect().height();
      if (w > kTolerance && std::fabs(w - h) <= kTolerance) return r;
      return std::nullopt;
    }
    const float first = radiusOf(r);
    for (const Point& p : r.allRadii())
      if (std::fabs(p.x - first) > kTolerance || std::fabs(p.y - first) > kTolerance) return std::nullopt;
    // A radius within the tolerance of zero is refused, not rounded down to a rectangle.
    if (first > kTolerance) return r;
    return std::nullopt;
  }
  return rectangleOf(path);
}

// The plane may not tilt, so the occluder has one height, zPlane.z, which the plan uses for both
// rings. The two matrix tests complement each other: rectStaysRect leaves only quarter turns, and
// isSimilarity rules out unequal scales.
bool analyticShadowEligible(const Matrix& m, const ShadowRequest& q) {
  if (q.flags != 0) return false;
  const Point light = m.mapXY(q.light.x, q.light.y);
  if (!std::isfinite(light.x) || !std::isfinite(light.y) || !std::isfinite(q.light.z)) return false;
  if (!finite(q.zPlane) || std::fabs(q.zPlane.x) > kTolerance || std::fabs(q.zPlane.y) > kTolerance) return false;
  if (!std::isfinite(q.lightRadius)) return false;
  return m.rectStaysRect() && isSimilarity(m);
}

AnalyticShadowPlan planAnalyticShadow(const Matrix& m, const Path& occluder, const ShadowRequest& q) {
  AnalyticShadowPlan plan;
  if (!analyticShadowEligible(m, q)) return plan;
  const std::optional<RRect> found = analyticShadowShape(occluder);
  if (!found) return plan;
  const RRect& shape = *found;
  if (shape.isEmpty()) {
    plan.route = AnalyticShadowPlan::Route::kEmpty;
    return plan;
  }
  plan.route = AnalyticShadowPlan::Route::kRings;
  // Reciprocal of the matrix scale, turning device pixels into local units. After a quarter turn
  // m[0] is 0 and m[1] holds the scale, so the affine case takes the length of the row; a scale of
  // 2 gives 0.5.
  const float k = (m.getType() & Matrix::kAffine) ? 1 / std::sqrt(m[0] * m[0] + m[1] * m[1]) : 1 / std::fabs(m[0]);
  const float h = q.zPlane.z;
  if ((q.ambientColor >> 24) != 0) {
    // The inset is half the height, capped at 150 pixels, and the blur grows slightly faster. A
    // height of 20 gives an inset of 10 and a blur of 10 · (1 + 20 / 128) = 11.5625.
    const float inset = std::min(h * (1.f / 128) * 64, 150.f);
    const float blur = inset * (1 + std::max(h / 128, 0.f));
    plan.rings.push_back({q.ambientColor, ringShape(shape, inset * k), blur, inset});
  }
  if ((q.spotColor >> 24) != 0) {
    const Point light = m.mapXY(q.light.x, q.light.y);
    const float lz = q.light.z;
    // Projection from the light: with a light at height 600 and an occluder at 20, the scale is
    // 600 / 580 ≈ 1.034 and the ratio 20 / 580 ≈ 0.034. The limits keep both finite as the
    // occluder nears the light; an occluder above the light gets the lower limits, 1 and 0.
    const float s = pin(lz / (lz - h), 1, 1.95f), zr = pin(h / (lz - h), 0, 0.95f);
    plan.spotScale = s;
    plan.spotZRatio = zr;
    // A device point p casts its shadow at s · p − zr · light. The scaled translation and the
    // light term are gathered here and taken back through the inverse matrix, so that in local
    // space the shadow is simply s · x + offset.
    const Point device{s * m[2] - zr * light.x, s * m[5] - zr * light.y};
    const std::optional<Matrix> inverse = m.invert();
    const Point offset = inverse ? inverse->mapXY(device.x, device.y) : Point{};
    const Rect& r = shape.rect();
    const Rect moved =
        Rect::makeLTRB(s * r.left + offset.x, s * r.top + offset.y, s * r.right + offset.x, s * r.bottom + offset.y);
    RRect spot;
    if (moved.isFinite() && inverse) {
      spot = shape.isOval()   ? RRect::makeOval(moved)
             : shape.isRect() ? RRect::makeRect(moved)
                              : RRect::makeRectXY(moved, s * radiusOf(shape), s * radiusOf(shape));
    }
    // The same blur in two units: device pixels for the falloff and local units for the outlines.
    const float blur = q.lightRadius * zr, b = blur * k;
    const Rect& sr = spot.rect();
    float largest;
    if (shape.isRect()) {
      largest = std::max({std::fabs(sr.left - r.left), std::fabs(sr.top - r.top), std::fabs(sr.right - r.right),
                          std::fabs(sr.bottom - r.bottom)});
    } else {
      // For round corners the displacement is measured between arc centres, at the upper left and
      // the lower right, and the radius growth is added to the larger. That is how far the spot's
      // arc can reach beyond the occluder's.
      const float dr = radiusOf(spot) - radiusOf(shape);
      const float ulx = sr.left - r.left + dr, uly = sr.top - r.top + dr;
      const float lrx = sr.right - r.right - dr, lry = sr.bottom - r.bottom - dr;
      largest = std::sqrt(std::max(ulx * ulx + uly * uly, lrx * lrx + lry * lry)) + dr;
    }
    // The soft edge runs b outwards and b inwards from the spot outline, hence the outset of b and
    // a falloff of twice the blur. The band goes deeper than that when the spot has moved further
    // than b, so the uncovered part is filled too.
    plan.rings.push_back({q.spotColor, ringShape(spot, b), 2 * blur, b + std::max(b, largest)});
  }
  return plan;
}

std::optional<ShadowRingMesh> shadowRingMesh(const Matrix& m, const ShadowRing& ring) {
  const Rect d = m.mapRect(ring.shape.rect());
  // Under the accepted matrices one of these two entries is 0, so the sum is the signed scale; the
  // absolute values below remove the sign of a mirror.
  const float f = m[0] + m[1];
  if (ring.insetWidth * f == 0) return std::nullopt;
  const float w = std::fabs(ring.insetWidth * f);
  const float radius = std::fabs(f * radiusOf(ring.shape));
  ShadowRingMesh mesh;
  auto add = [&](float x, float y, float ox, float oy) {
    mesh.positions.push_back({x, y});
    mesh.offsets.push_back({ox, oy});
  };
  if (ring.shape.isOval()) {
    const float cx = float((double(d.left) + d.right) / 2), cy = float((double(d.top) + d.bottom) / 2);
    // With o = tan 22.5° the eight outer vertices form an octagon whose sides touch the circle.
    // Offsets are position over radius, so their length reaches 1 on the circle itself and exceeds
    // it at the octagon's corners.
    const float hw = d.width() / 2, o = 0.41421357f;
    add(cx - o * hw, cy - hw, -o, -1);
    add(cx + o * hw, cy - hw, o, -1);
    add(cx + hw, cy - o * hw, 1, -o);
    add(cx + hw, cy + o * hw, 1, o);
    add(cx + o * hw, cy + hw, o, 1);
    add(cx - o * hw, cy + hw, -o, 1);
    add(cx - hw, cy + o * hw, -1, o);
    add(cx - hw, cy - o * hw, -1, -o);
    const float ri = radius - w;
    if (ri > 0) {
      // The inner octagon has its vertices on the circle of radius ri, so the hole never cuts into
      // the band. Its offsets shrink in proportion: a radius of 10 and a width of 4 give ri = 6
      // and n = 0.6.
      const float c = 0.9235795f, s = 0.38268343f, n = ri / radius;
      add(cx - s * ri, cy - c * ri, -s * n, -c * n);
      add(cx + s * ri, cy - c * ri, s * n, -c * n);
      add(cx + c * ri, cy - s * ri, c * n, -s * n);
      add(cx + c * ri, cy + s * ri, c * n, s * n);
      add(cx + s * ri, cy + c * ri, s * n, c * n);
      add(cx - s * ri, cy + c * ri, -s * n, c * n);
      add(cx - c * ri, cy + s * ri, -c * n, s * n);
      add(cx - c * ri, cy - s * ri, -c * n, -s * n);
      mesh.kind = ShadowRingMesh::Kind::kStrokeCircle;
      mesh.indices = {0, 1, 9,  0, 9,  8,  1, 2, 10, 1, 10, 9,  2, 3, 11, 2, 11, 10, 3, 4, 12, 3, 12, 11,
                      4, 5, 13, 4, 13, 12, 5, 6, 14, 5, 14, 13, 6, 7, 15, 6, 15, 14, 7, 0, 8,  7, 8,  15};
    } else {
      // The band reaches the centre, so a fan around one middle vertex with offset 0 replaces the
      // inner octagon.
      add(cx, cy, 0, 0);
      mesh.kind = ShadowRingMesh::Kind::kFillCircle;
      mesh.indices = {0, 1, 8, 1, 2, 8, 2, 3, 8, 3, 4, 8, 4, 5, 8, 5, 6, 8, 6, 7, 8, 7, 0, 8};
    }
    mesh.correctionNumerator = radius;
    return mesh;
  }
  // Ordered so that each kind is one contiguous slice: 24 overstroke indices, 72 for corners and
  // edges, then 6 for the middle. Vertices come six per corner, 0 to 23, and 24 to 27 exist only
  // for the overstroke.
  static constexpr uint16_t kRRectIndices[102] = {
      // overstroke quads
      0, 6, 25, 0, 25, 24, 6, 18, 27, 6, 27, 25, 18, 12, 26, 18, 26, 27, 12, 0, 24, 12, 24, 26,
      // corners
      0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5, 6, 11, 10, 6, 10, 9, 6, 9, 8, 6, 8, 7, 12, 17, 16, 12, 16, 15, 12, 15, 14, 12,
      14, 13, 18, 19, 20, 18, 20, 21, 18, 21, 22, 18, 22, 23,
      // edges
      0, 5, 11, 0, 11, 6, 6, 7, 19, 6, 19, 18, 18, 23, 17, 18, 17, 12, 12, 13, 1, 12, 1, 0,
      // fill quad
      0, 6, 18, 0, 18, 12};
  const float m2 = 0.5f * std::min(d.width(), d.height());
  const float u = ring.blurRadius > radius ? ring.blurRadius : radius;
  // The corner patch is as deep as the blur or the radius, whichever is larger, but stops at half
  // the shorter side so that opposite patches do not overlap.
  const float uc = m2 < u ? m2 : u;
  float ox = radius - uc, oy = -radius - uc;
  const float length = std::sqrt(ox * ox + oy * oy);
  if (length > 0) ox /= length, oy /= length;
  // Offset of the outermost corner vertex in both axes. A sharp corner with uc = 10 gives 10 /
  // −14.14 ≈ −0.707, a length of 1; with radius and uc both 10 it is −1, a length of 1.414, so the
  // tip lies beyond the falloff's edge.
  const float g = uc / (1.4142135f * (radius - uc) - radius);
  // Corners top-left, top-right, bottom-left, bottom-right.
  const float xs[4] = {d.left, d.right, d.left, d.right}, ys[4] = {d.top, d.top, d.bottom, d.bottom};
  for (int corner = 0; corner < 4; ++corner) {
    const float xO = xs[corner], yO = ys[corner];
    const float inX = corner % 2 == 0 ? 1.f : -1.f, inY = corner < 2 ? 1.f : -1.f;
    const float xI = xO + inX * uc, yI = yO + inY * uc, xM = xO + inX * radius, yM = yO + inY * radius;
    // Only the length of an offset matters, so all four corners share the same values without
    // mirroring: 0 at the inner vertex and 1 on the straight outer edges.
    add(xI, yI, 0, 0);
    add(xO, yI, 0, -1);
    add(xO, yM, ox, oy);
    add(xO, yO, g, g);
    add(xM, yO, ox, oy);
    add(xI, yO, 0, -1);
  }
  const float ri = std::max(w - u, 0.f);
  size_t first, count;
  if (w > m2) {
    mesh.kind = ShadowRingMesh::Kind::kFillRRect;
    first = 24, count = 78;
  } else if (ri > 0) {
    mesh.kind = ShadowRingMesh::Kind::kOverstrokeRRect;
    // The extra inner vertices have offset 0, like the patch vertices they join, so the added band
    // is at full strength. A width of 30 with u = 20 gives ri = 10 and places them 30 pixels in.
    const float q = uc + ri;
    add(d.left + q, d.top + q, 0, 0);
    add(d.right - q, d.top + q, 0, 0);
    add(d.left + q, d.bottom - q, 0, 0);
    add(d.right - q, d.bottom - q, 0, 0);
    first = 0, count = 96;
  } else {
    mesh.kind = ShadowRingMesh::Kind::kStrokeRRect;
    first = 24, count = 72;
  }
  mesh.indices.assign(kRRectIndices + first, kRRectIndices + first + count);
  mesh.correctionNumerator = uc;
  return mesh;
}

// Built once on first use. The subtraction brings the start to 0, since e^−4 ≈ 0.0183, and leaves
// the last texel at 250 rather than 255.
const std::array<uint8_t, 128>& shadowFalloffRamp() {
  static const std::array<uint8_t, 128> ramp = [] {
    std::array<uint8_t, 128> out{};
    for (int i = 0; i < 128; ++i) {
      const float d = 1 - float(i) / 127;
      const float v = (std::exp(-4 * d * d) - 0.018f) * 255;
      out[i] = uint8_t(std::clamp(std::floor(v + 0.5f), 0.f, 255.f));
    }
    return out;
  }();
  return ramp;
}

// A refusal returns before the canvas is touched, so the caller can still take the general path.
// An empty plan has no rings and passes straight through the loop.
bool drawAnalyticShadow(Canvas& canvas, const Path& occluder, const ShadowRequest& request) {
  const Matrix m = canvas.getTotalMatrix();
  const AnalyticShadowPlan plan = planAnalyticShadow(m, occluder, request);
  if (plan.route == AnalyticShadowPlan::Route::kGeneral) return false;
  // The program is the same for every ring; its ramp is an image of the falloff's texels.
  static const Ref<RuntimeEffect> effect = RuntimeEffect::makeForProgram(kFalloffCorrectionProgram).effect;
  for (const ShadowRing& ring : plan.rings) {
    std::optional<ShadowRingMesh> mesh = shadowRingMesh(m, ring);
    if (!mesh || !effect) continue;
    std::vector<uint8_t> texels(128 * 4, 0);
    // Only the alpha byte carries the falloff; the colour bytes stay 0 and the ring colour arrives
    // through the uniforms.
    for (int i = 0; i < 128; ++i) texels[4 * i + 3] = shadowFalloffRamp()[i];
    Ref<Shader> ramp = ImageShader::make(Image::makeFromRGBA(128, 1, std::move(texels)), TileMode::kClamp,
                                         TileMode::kClamp, SamplingOptions::linear());
    // A blur of 0 (a hard edge) is floored so that the correction stays finite.
    const float uniforms[5] = {mesh->correctionNumerator / std::max(ring.blurRadius, 1e-6f),
                               float((ring.color >> 16) & 255) / 255, float((ring.color >> 8) & 255) / 255,
                               float(ring.color & 255) / 255, float(ring.color >> 24) / 255};
    std::vector<uint8_t> block(sizeof uniforms);
    std::memcpy(block.data(), uniforms, sizeof uniforms);
    Ref<Shader> shader = ramp ? effect->makeShader(std::move(block), {ramp}, nullptr, nullptr) : nullptr;
    Ref<Vertices> vertices = Vertices::make(Vertices::Mode::kTriangles, std::move(mesh->positions),
                                            std::move(mesh->offsets), {}, std::move(mesh->indices));
    if (!shader || !vertices) continue;
    Paint paint;
    paint.setShader(shader);
    canvas.save();
    // The mesh is already in device pixels, so the current matrix must not apply again. The
    // surrounding save and restore bring it back for the next ring and the caller.
    canvas.resetMatrix();
    canvas.drawVertices(vertices.get(), BlendMode::kModulate, paint);
    canvas.restore();
  }
  return true;
}

}  // namespace tarvo::gfx
