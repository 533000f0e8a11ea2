// Runtime shaders: a program run over a row or a set of points in its own space, its colours
// clamped to premultiplied 0…alpha unless the target keeps their range.
#include "shading.h"

#include "lanes/lanes.h"
#include "pixel_rows.h"

#include <algorithm>
#include <cmath>

namespace tarvo::raster {

namespace {
using gfx::cmd::ShaderKind;
}  // namespace

bool ShaderContext::programOverPoints() const {
  return node_->kind == ShaderKind::kRuntime && !inverse_.hasPerspective();
}

void ShaderContext::samplePoints(const float* xs, const float* ys, int count, PremulColor* out) const {
  if (node_->kind != ShaderKind::kRuntime || inverse_.hasPerspective()) {
    for (int i = 0; i < count; ++i) out[i] = sample(xs[i], ys[i]);
    return;
  }
  effects::Child children[4];
  bindChildren(children);
  const effects::Uniforms uniforms{node_->uniforms.data()};
  const effects::EffectKernel& kernel = *node_->kernel;
  const bool identity = inverse_.isIdentity();
  constexpr int kChunk = 256;
  // Left unset: each call fills only the points it shades, and a ring's runs are short.
  union Points {
    Points() {}
    effects::float2 at[kChunk];
  } pointStore;
  union Colors {
    Colors() {}
    effects::float4 at[kChunk];
  } colorStore;
  effects::float2* points = pointStore.at;
  effects::float4* colors = colorStore.at;
  for (int start = 0; start < count; start += kChunk) {
    const int n = std::min(kChunk, count - start);
    for (int i = 0; i < n; ++i) {
      const float x = xs[start + i], y = ys[start + i];
      if (identity && std::isfinite(x) && std::isfinite(y)) {
        points[i] = {x, y};
      } else {
        const gfx::Point p = inverse_.mapXY(x, y);
        points[i] = {p.x, p.y};
      }
    }
    if (kernel.shaderRow) {
      kernel.shaderRow(points, n, uniforms, children, colors);
    } else {
      for (int i = 0; i < n; ++i) colors[i] = kernel.shader(points[i], uniforms, children);
    }
    runtimeResults(colors, n, out + start);
  }
}

// runtimeResult over count colours: std::clamp(v, 0, hi) is max(0, min(hi, v)) in lanes (NaN
// and signed zeros alike), so each colour's four channels clamp at once without branches.
void ShaderContext::runtimeResults(const effects::float4* colors, int count, PremulColor* out) const {
  if (keepRange_) {
    for (int i = 0; i < count; ++i) out[i] = runtimeResult(colors[i]);
    return;
  }
  const lanes::F32x4 zero{}, one = lanes::splat<lanes::F32x4>(1.f);
  for (int i = 0; i < count; ++i) {
    const lanes::F32x4 v = lanes::load<lanes::F32x4>(&colors[i]);
    const lanes::F32x4 a = lanes::max(zero, lanes::min(one, lanes::splat<lanes::F32x4>(v[3])));
    lanes::store(&out[i], lanes::max(zero, lanes::min(a, v)));
  }
}

[[gnu::always_inline]] inline PremulColor ShaderContext::runtimeResult(const effects::float4& out) const {
  if (keepRange_) return {out.r, out.g, out.b, out.a};
  float a = std::clamp(out.a, 0.f, 1.f);
  return {std::clamp(out.r, 0.f, a), std::clamp(out.g, 0.f, a), std::clamp(out.b, 0.f, a), a};
}

PremulColor ShaderContext::runtimeAt(float x, float y) const {
  effects::Child children[4];
  bindChildren(children);
  return runtimeResult(node_->kernel->shader({x, y}, {node_->uniforms.data()}, children));
}

// The points of count pixels of a row from (x, y) in the program's space, 1280 at a time (a
// phone's full row at scale 3 in one call, so a program's work a call, such as the variable
// blur's mixed rows, is shared by the whole row): each chunk goes to shade(points, n, first
// pixel of the chunk, uniforms, children).
template <class Shade>
void ShaderContext::runtimeRowPoints(int x, int y, int count, Shade&& shade) const {
  effects::Child children[4];
  bindChildren(children);
  const effects::Uniforms uniforms{node_->uniforms.data()};
  // The map written out as Matrix::mapXY computes it, so each point equals at()'s.
  const gfx::Matrix& m = inverse_;
  const float py = float(y) + 0.5f;
  const float uy = m[1] * py, vy = m[4] * py;
  // Left unset: each call fills only the points it shades, and a ring's runs are short.
  union Points {
    Points() {}
    effects::float2 at[kRowChunk];
  } pointStore;
  effects::float2* points = pointStore.at;
  const float terms[6] = {m[0], m[1], m[2], m[3], m[4], m[5]};
  static_assert(sizeof(effects::float2) == 2 * sizeof(float));
  for (int start = 0; start < count; start += kRowChunk) {
    const int n = std::min(kRowChunk, count - start);
    mappedRowCentres(&points->x, x + start, n, terms, uy, vy);
    shade(static_cast<const effects::float2*>(points), n, start, uniforms, children);
  }
}

// The program's colours over count pixels of a row from (x, y), a chunk of points at a time:
// each chunk's colours, as the program gives them, go to take(colors, n, first pixel of the chunk).
template <class Take>
void ShaderContext::runtimeRowChunks(int x, int y, int count, Take&& take) const {
  const effects::EffectKernel& kernel = *node_->kernel;
  // Left unset: each call fills only the points it shades.
  union Colors {
    Colors() {}
    effects::float4 at[kRowChunk];
  } colorStore;
  effects::float4* colors = colorStore.at;
  runtimeRowPoints(x, y, count,
                   [&](const effects::float2* points, int n, int start, const effects::Uniforms& uniforms,
                       const effects::Child* children) {
                     if (kernel.shaderRow) {
                       kernel.shaderRow(points, n, uniforms, children, colors);
                     } else {
                       for (int i = 0; i < n; ++i) colors[i] = kernel.shader(points[i], uniforms, children);
                     }
                     take(static_cast<const effects::float4*>(colors), n, start);
                   });
}

void ShaderContext::runtimeRow(int x, int y, int count, PremulColor* out) const {
  runtimeRowChunks(x, y, count,
                   [&](const effects::float4* colors, int n, int start) { runtimeResults(colors, n, out + start); });
}

bool ShaderContext::runtimeOverRow8888(int x, int y, int count, uint8_t* px, bool bgra, bool src) const {
  if (node_->kind != ShaderKind::kRuntime || inverse_.hasPerspective() || keepRange_) return false;
  const effects::ShaderRowOverKernel over = node_->kernel->shaderRowOver;
  static_assert(sizeof(effects::float4) == 4 * sizeof(float));
  const auto colorsOver = [&](int from, int n) {
    runtimeRowChunks(x + from, y, n, [&](const effects::float4* colors, int k, int start) {
      clampedColorsOverRow8888(px + size_t(from + start) * 4, &colors->r, k, bgra, src);
    });
  };
  if (!over) {
    colorsOver(0, count);
    return true;
  }
  // A program that puts its own colours onto the pixels, from its lanes, a chunk at a time
  // (the chunks the colours go in), so a chunk it declines goes the colours' way alone.
  effects::Child children[4];
  bindChildren(children);
  const effects::Uniforms uniforms{node_->uniforms.data()};
  const gfx::Matrix& m = inverse_;
  const float py = float(y) + 0.5f;
  effects::RowCentres row{x, {m[0], m[1], m[2], m[3], m[4], m[5]}, m[1] * py, m[4] * py};
  for (int start = 0; start < count; start += kRowChunk) {
    const int n = std::min(kRowChunk, count - start);
    row.x = x + start;
    if (!over(row, n, uniforms, children, px + size_t(start) * 4, bgra, src)) colorsOver(start, n);
  }
  return true;
}

}  // namespace tarvo::raster
