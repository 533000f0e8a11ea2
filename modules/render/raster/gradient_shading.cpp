// Gradient shaders (linear, radial, sweep and two-point conical): each kind's position at a
// point, the tile modes and the ramp of stops, per pixel and a row at a time.
#include "shading.h"

#include "gradient_rows.h"
#include "shading_colors.h"

#include "lanes/lanes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace tarvo::raster {

namespace {

using gfx::cmd::ShaderKind;
using shading::premul;

#include "sweep_turn.inc"

// A gradient's position t at a point of its space, for each kind but linear (geometry g as
// decoded); NaN where the gradient has no colour.
constexpr float kNoT = std::numeric_limits<float>::quiet_NaN();

[[gnu::always_inline]] inline float radialT(const float* g, float x, float y) {
  // The distance as Skia's pipeline takes it, the square root of the sum of squares in
  // float: within 2⁻²³ of the exact distance, relatively (the position 1.5·2⁻²³). Where the
  // squares overflow a float, the sum in double (the lanes do the same).
  const float dx = x - g[0], dy = y - g[1];
  const float sum = dx * dx + dy * dy;
  const float distance = std::isfinite(sum) ? std::sqrt(sum) : float(std::sqrt(double(dx) * dx + double(dy) * dy));
  return distance / g[2];
}

[[gnu::always_inline]] inline float sweepT(const float* g, float x, float y) {
  return (turnOf(x - g[0], y - g[1]) * 360.f - g[2]) / (g[3] - g[2]);
}

inline float conicalT(const float* g, float x, float y) {
  // The largest t whose circle (centre c0 + t·(c1 − c0), radius r0 + t·(r1 − r0) ≥ 0)
  // passes through the point.
  float cdx = g[3] - g[0], cdy = g[4] - g[1], dr = g[5] - g[2];
  float pdx = x - g[0], pdy = y - g[1];
  double a = double(cdx) * cdx + double(cdy) * cdy - double(dr) * dr;
  double b = double(pdx) * cdx + double(pdy) * cdy + double(g[2]) * dr;
  double c = double(pdx) * pdx + double(pdy) * pdy - double(g[2]) * g[2];
  auto radiusOk = [&](double tt) { return g[2] + tt * dr >= 0; };
  if (std::fabs(a) < 1e-9) {
    if (std::fabs(b) < 1e-12) return kNoT;
    double tt = c / (2 * b);
    if (!radiusOk(tt)) return kNoT;
    return float(tt);
  } else {
    double disc = b * b - a * c;
    if (disc < 0) return kNoT;
    // Both roots through one reciprocal of a (the lanes' arithmetic too): within a unit in
    // the last place of double of the quotients, so t as a float is theirs but where they
    // lie on a float's rounding boundary.
    double s = std::sqrt(disc);
    const double inverse = 1 / a;
    double t1 = (b + s) * inverse, t2 = (b - s) * inverse;
    double hi = std::max(t1, t2), lo = std::min(t1, t2);
    if (radiusOk(hi)) return float(hi);
    if (radiusOk(lo)) return float(lo);
    return kNoT;
  }
}

[[gnu::always_inline]] inline std::optional<float> tiledUnit(float t, Tile tile) {
  switch (tile) {
    case Tile::kClamp: return std::clamp(t, 0.f, 1.f);
    case Tile::kRepeat: return t - std::floor(t);
    case Tile::kMirror: {
      float m = t - 2 * std::floor(t / 2);
      return m > 1 ? 2 - m : m;
    }
    case Tile::kDecal:
      if (t < 0 || t > 1) return std::nullopt;
      return t;
  }
  return std::nullopt;
}

// 1 / d where d is a power of two whose reciprocal is a float too (so x / d and x · (1 / d)
// round the same real, for every x), else 0.
float exactReciprocal(float d) {
  if (!(d > 0) || !std::isfinite(d)) return 0;
  // A power of two: no fraction bits above the leading one (a normal float's fraction
  // field is 0; a subnormal's holds one bit). Read from the bits: this runs for every row.
  const uint32_t bits = std::bit_cast<uint32_t>(d), fraction = bits & 0x7fffff;
  if ((bits >> 23) != 0 ? fraction != 0 : std::popcount(fraction) != 1) return 0;
  const float r = 1.f / d;
  return std::isfinite(r) && r > 0 && r * d == 1.f ? r : 0;
}

}  // namespace

std::optional<float> tileUnit(float t, Tile tile) { return tiledUnit(t, tile); }

PremulColor gradientColor(const ShaderNode& g, float t) {
  const auto& p = g.positions;
  if (t <= p.front()) return premul(g.stops.front());
  if (t >= p.back()) return premul(g.stops.back());
  size_t i = size_t(std::upper_bound(p.begin(), p.end(), t) - p.begin());
  float span = p[i] - p[i - 1];
  float k = span > 0 ? (t - p[i - 1]) / span : 1.f;
  const UnpremulColor &a = g.stops[i - 1], &b = g.stops[i];
  return premul({a.r + (b.r - a.r) * k, a.g + (b.g - a.g) * k, a.b + (b.b - a.b) * k, a.a + (b.a - a.a) * k});
}

void ShaderContext::gradientRow(int x, float uy, float vy, int count, PremulColor* out) const {
  // gradientAt()'s t and gradientColor()'s ramp, in two passes over chunks of the row: the
  // positions along the gradient (every kind in lanes; the operations are gradientAt()'s,
  // in its order), then the colours.
  const float* g = node_->geometry;
  const ShaderKind kind = node_->kind;
  const float dx = g[2] - g[0], dy = g[3] - g[1], len2 = dx * dx + dy * dy;
  const Tile tile = node_->tile;
  const auto& p = node_->positions;
  const size_t stops = p.size();
  const PremulColor first = premul(node_->stops.front()), last = premul(node_->stops.back());
  const GradientPositions positions = gradientPositions(uy, vy);
  constexpr int kChunk = 256;
  float t[kChunk];
  for (int start = 0; start < count; start += kChunk) {
    const int n = std::min(kChunk, count - start);
    if (kind != ShaderKind::kLinear || len2 > 0) {
      // The others in lanes: the same map and positions as gradientAt().
      gradientRowKernels().positions(positions, x + start, n, t);
    } else {
      // A gradient of no length shows its last colour.
      for (int i = 0; i < n; ++i) t[i] = 1.f;
    }
    PremulColor* o = out + start;
    if (tile == Tile::kRepeat || tile == Tile::kMirror) {
      // Tiled into 0…1, where clamping changes nothing: the clamped ramp below is then the
      // tiled one's stop walk, lerp and premultiply, in lanes.
      for (int i = 0; i < n; ++i)
        if (std::isfinite(t[i])) t[i] = *tiledUnit(t[i], tile);
    }
    if (tile != Tile::kDecal) {
      // Clamped ramps (the common kind) in float lanes: the same operations as below
      // (clamp, the stop walk, lerp of unpremultiplied stops, clamp, premultiply) on all
      // four channels at once.
      using lanes::F32x4;
      const auto channels = [](const UnpremulColor& c) { return F32x4{c.r, c.g, c.b, c.a}; };
      const float pFirst = p.front(), pLast = p.back();
      int i = 0;
      if (stops <= kLaneRampStops) i = clampedRampLanes(t, n, o);
      for (; i < n; ++i) {
        if (!std::isfinite(t[i])) {
          o[i] = {};
          continue;
        }
        const float u = std::clamp(t[i], 0.f, 1.f);
        if (u <= pFirst) {
          o[i] = first;
        } else if (u >= pLast) {
          o[i] = last;
        } else {
          size_t k = 1;
          while (k + 1 < stops && p[k] <= u) ++k;
          const float span = p[k] - p[k - 1];
          const float w = span > 0 ? (u - p[k - 1]) / span : 1.f;
          const F32x4 a = channels(node_->stops[k - 1]);
          F32x4 c = a + (channels(node_->stops[k]) - a) * w;
          c = c < 0.f ? F32x4{} : c;
          c = c > 1.f ? F32x4{} + 1.f : c;
          o[i] = {c[0] * c[3], c[1] * c[3], c[2] * c[3], c[3]};
        }
      }
      continue;
    }
    for (int i = 0; i < n; ++i) {
      if (!std::isfinite(t[i])) {
        o[i] = {};
        continue;
      }
      const std::optional<float> tiled = tiledUnit(t[i], tile);
      if (!tiled) {
        o[i] = {};
        continue;
      }
      const float u = *tiled;
      if (u <= p.front()) {
        o[i] = first;
        continue;
      }
      if (u >= p.back()) {
        o[i] = last;
        continue;
      }
      size_t k = 1;
      while (k + 1 < stops && p[k] <= u) ++k;  // the first stop above u, as upper_bound finds it
      const float span = p[k] - p[k - 1];
      const float w = span > 0 ? (u - p[k - 1]) / span : 1.f;
      const UnpremulColor &a = node_->stops[k - 1], &b = node_->stops[k];
      o[i] = premul({a.r + (b.r - a.r) * w, a.g + (b.g - a.g) * w, a.b + (b.b - a.b) * w, a.a + (b.a - a.a) * w});
    }
  }
}

GradientPositions ShaderContext::gradientPositions(float uy, float vy) const {
  const gfx::Matrix& m = inverse_;
  const float* g = node_->geometry;
  const ShaderKind kind = node_->kind;
  GradientPositions positions;
  positions.kind = kind == ShaderKind::kRadial            ? GradientPositions::kRadial
                   : kind == ShaderKind::kSweep           ? GradientPositions::kSweep
                   : kind == ShaderKind::kTwoPointConical ? GradientPositions::kConical
                                                          : GradientPositions::kLinear;
  positions.geometry = g;
  for (int i = 0; i < 6; ++i) positions.m[i] = m[i];
  positions.uy = uy, positions.vy = vy;
  positions.dx = g[2] - g[0], positions.dy = g[3] - g[1];
  positions.len2 = positions.dx * positions.dx + positions.dy * positions.dy;
  positions.exactReciprocal = exactReciprocal(kind == ShaderKind::kLinear   ? positions.len2
                                              : kind == ShaderKind::kRadial ? g[2]
                                              : kind == ShaderKind::kSweep  ? g[3] - g[2]
                                                                            : 0.f);
  return positions;
}

RampLanes ShaderContext::rampLanes() const {
  // The clamp, the stop walk, the weight and each pixel's lerp of unpremultiplied stops,
  // clamp and premultiply run across the pixels from these tables.
  static_assert(kLaneRampStops <= size_t(RampLanes::kMaxStops));
  const auto& p = node_->positions;
  RampLanes ramp;
  ramp.stops = int(p.size());
  for (size_t j = 0; j < p.size(); ++j) ramp.position[j] = p[j];
  for (size_t j = 1; j < p.size(); ++j) {
    const UnpremulColor &a = node_->stops[j - 1], &b = node_->stops[j];
    const float lower[4] = {a.r, a.g, a.b, a.a}, upper[4] = {b.r, b.g, b.b, b.a};
    for (int c = 0; c < 4; ++c) {
      ramp.lower[c][j] = lower[c];
      ramp.step[c][j] = upper[c] - lower[c];
    }
    ramp.from[j] = p[j - 1];
    ramp.span[j] = p[j] - p[j - 1];
  }
  const PremulColor first = premul(node_->stops.front()), last = premul(node_->stops.back());
  std::memcpy(ramp.first, &first, sizeof ramp.first);
  std::memcpy(ramp.last, &last, sizeof ramp.last);
  ramp.opaque =
      std::all_of(node_->stops.begin(), node_->stops.end(), [](const UnpremulColor& c) { return c.a == 1.f; });
  ramp.exactSpans = true;
  for (size_t j = 1; j < p.size(); ++j) {
    ramp.reciprocal[j] = exactReciprocal(ramp.span[j]);
    if (ramp.span[j] != 0 && ramp.reciprocal[j] == 0) ramp.exactSpans = false;
  }
  ramp.plain = ramp.exactSpans;
  const auto unit = [](float v) { return v >= 0 && v <= 1; };
  for (size_t j = 1; j < p.size(); ++j) {
    if (!(ramp.span[j] > 0)) ramp.plain = false;
    for (int c = 0; c < 4; ++c) {
      const float top = ramp.lower[c][j] + ramp.step[c][j];  // the lanes' lerp at weight 1
      if (!unit(ramp.lower[c][j]) || !unit(top)) ramp.plain = false;
    }
  }
  return ramp;
}

int ShaderContext::clampedRampLanes(const float* t, int n, PremulColor* out) const {
  static_assert(sizeof(PremulColor) == 4 * sizeof(float));
  gradientRowKernels().clampedRamp(rampLanes(), t, n, &out[0].r);
  return n;
}

bool ShaderContext::gradientOverRow8888(int x, int y, int count, float alpha, const uint8_t* coverage, bool bgra,
                                        uint8_t* px, lanes::Target target) const {
  // The rows sampleRow() gives through gradientRow()'s lane ramp, and only those: the
  // scalar target keeps the separate passes it is the reference of.
  const ShaderKind kind = node_->kind;
  const bool gradient = kind == ShaderKind::kLinear || kind == ShaderKind::kRadial || kind == ShaderKind::kSweep ||
                        kind == ShaderKind::kTwoPointConical;
  const Tile tile = node_->tile;
  if (!gradient || inverse_.hasPerspective() || tile == Tile::kDecal || node_->positions.size() > kLaneRampStops ||
      target == lanes::Target::kScalar)
    return false;
  const gfx::Matrix& m = inverse_;
  const float py = float(y) + 0.5f;
  GradientPositions positions = gradientPositions(m[1] * py, m[4] * py);
  positions.tiling = tile == Tile::kRepeat   ? GradientPositions::kRepeated
                     : tile == Tile::kMirror ? GradientPositions::kMirrored
                                             : GradientPositions::kClamped;
  if (kind == ShaderKind::kLinear && !(positions.len2 > 0)) return false;
  gradientRowKernels(target).rampOver8888(positions, rampLanes(), x, count, alpha, coverage, bgra, px);
  return true;
}

PremulColor ShaderContext::gradientAt(float x, float y) const {
  const float* g = node_->geometry;
  float t = 0;
  switch (node_->kind) {
    case ShaderKind::kLinear: {
      float dx = g[2] - g[0], dy = g[3] - g[1], len2 = dx * dx + dy * dy;
      // A gradient of no length shows its last colour.
      t = len2 > 0 ? ((x - g[0]) * dx + (y - g[1]) * dy) / len2 : 1.f;
      break;
    }
    case ShaderKind::kRadial: t = radialT(g, x, y); break;
    case ShaderKind::kSweep: t = sweepT(g, x, y); break;
    default: {
      t = conicalT(g, x, y);
      break;
    }
  }
  if (!std::isfinite(t)) return {};
  std::optional<float> tiled = tiledUnit(t, node_->tile);
  if (!tiled) return {};
  return gradientColor(*node_, *tiled);
}

const GradientRowKernels& gradientRowKernels(lanes::Target target) {
  return TARVO_LANES_PICK(target, kGradientRowKernels);
}

const GradientRowKernels& gradientRowKernels() {
  static const GradientRowKernels& kernels = gradientRowKernels(lanes::bestTarget());
  return kernels;
}

}  // namespace tarvo::raster
