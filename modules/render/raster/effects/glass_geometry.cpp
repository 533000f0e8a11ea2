/*
 * Measures rounded rectangles centred on the origin, with distances negative inside, and blends
 * several shapes into one. MergeFold carries the running distance and gradient from one fold call
 * to the next, the first call seeding them.
 */
#include "raster/effects/glass_geometry.h"

namespace tarvo::raster::effects::glass {

float cornerRadiusAt(v2 p, const float4& radii) {
  if (p.x < 0 && p.y < 0) return radii.r;
  if (p.x >= 0 && p.y < 0) return radii.g;
  if (p.x >= 0 && p.y >= 0) return radii.b;
  return radii.a;
}

float roundedRectDistance(v2 p, v2 halfSize, float r) {
  const v2 q = abs(p) - halfSize + r;
  return length(max(q, 0.f)) + std::min(std::max(q.x, q.y), 0.f) - r;
}

// Returns a zero vector within threshold of the inner box. r must not exceed either half extent,
// or the clamp bounds cross.
v2 roundedRectSurfaceNormal(v2 p, v2 halfSize, float r, float threshold, float* edgeLength) {
  const v2 inner = halfSize - r;
  const v2 closest = clamp(p, -inner, inner);
  const v2 toEdge = p - closest;
  const float l = length(toEdge);
  if (edgeLength) *edgeLength = l;
  return l > threshold ? toEdge / l : v2{};
}

v2 roundedRectNormal(v2 p, v2 halfSize, float r) {
  const v2 q = abs(p) - halfSize + r;
  const v2 s{p.x < 0 ? -1.f : 1.f, p.y < 0 ? -1.f : 1.f};
  const v2 o = max(q, 0.f);
  const float l = length(o);
  if (l > 0.0001f) return s * o / l;
  return q.x > q.y ? v2{s.x, 0} : v2{0, s.y};
}

void MergeFold::fold(float d, v2 n, bool own) {
  if (!started) {
    acc = d;
    gradient = n;
    started = true;
    merged = !own;
    return;
  }
  const v2 u = gradient / std::max(length(gradient), 0.0001f);
  // Parallel normals give no blend, opposed ones the full spacing: with spacing 8 and equal
  // distances, t is 0.5 and the result drops by 2.
  const float blend = spacing * (1 - dot(u, n)) * 0.5f;
  const float t = clamp(0.5f + 0.5f * (d - acc) / std::max(blend, 0.0001f), 0, 1);
  if (t <= 0) {
    acc = d;
    gradient = n;
    merged = !own;
  } else if (t < 1) {
    acc = mix(d, acc, t) - blend * t * (1 - t);
    gradient = mix(n, gradient, t);
    merged = true;
  }
}

float mergeContour(float dist, v2 n, const float4 rows[3]) {
  float keep = 1;
  for (int k = 0; k < 3; ++k) {
    const float4& c = rows[k];
    const float grow = c.b * std::fabs(n.x) + c.a * std::fabs(n.y);
    const float sigma = 1 / (1 + std::exp(-1.702f * (grow - dist) / std::max(c.g, 0.001f)));
    // Rows combine like coverage: two contributions of 0.5 give 0.75, so the result stays below 1.
    keep *= 1 - c.r * sigma;
  }
  return 1 - keep;
}

}  // namespace tarvo::raster::effects::glass
