// Colour filters on premultiplied colours: matrix, blend, compose, lerp, the sRGB curves and
// runtime programs, one colour or a row of them.
#include "shading.h"

#include "blend.h"
#include "shading_colors.h"

#include "gfx/effect_mixes.h"

#include <algorithm>

namespace tarvo::raster {

namespace {
using gfx::cmd::ColorFilterKind;
using shading::lerp;
}  // namespace

PremulColor applyColorMatrix(const float m[20], const PremulColor& c) {
  float a = c.a;
  float r = a > 0 ? c.r / a : 0, g = a > 0 ? c.g / a : 0, b = a > 0 ? c.b / a : 0;
  float out[4];
  for (int row = 0; row < 4; ++row) {
    const float* k = m + row * 5;
    out[row] = std::clamp(k[0] * r + k[1] * g + k[2] * b + k[3] * a + k[4], 0.f, 1.f);
  }
  return {out[0] * out[3], out[1] * out[3], out[2] * out[3], out[3]};
}

namespace {

// A runtime filter's program on one colour, its children bound; clamped to premultiplied 0…1.
PremulColor runtimeFiltered(const ColorFilterNode& f, const effects::Child* children, const PremulColor& c) {
  const effects::float4 out = f.kernel->colorFilter({c.r, c.g, c.b, c.a}, {f.uniforms.data()}, children);
  const float a = std::clamp(out.a, 0.f, 1.f);
  return {std::clamp(out.r, 0.f, a), std::clamp(out.g, 0.f, a), std::clamp(out.b, 0.f, a), a};
}

}  // namespace

namespace {
PremulColor clampedPremul(const PremulColor& c) {
  const float a = std::clamp(c.a, 0.f, 1.f);
  return {std::clamp(c.r, 0.f, a), std::clamp(c.g, 0.f, a), std::clamp(c.b, 0.f, a), a};
}
}  // namespace

PremulColor applyColorFilter(const ColorFilterNode& f, const PremulColor& c) {
  switch (f.kind) {
    case ColorFilterKind::kMatrix: return applyColorMatrix(f.matrix, c);
    case ColorFilterKind::kBlend: {
      PremulColor out = blend(f.mode, f.color, c);
      float a = std::clamp(out.a, 0.f, 1.f);
      return {std::clamp(out.r, 0.f, a), std::clamp(out.g, 0.f, a), std::clamp(out.b, 0.f, a), a};
    }
    case ColorFilterKind::kCompose: return applyColorFilter(*f.outer, applyColorFilter(*f.inner, c));
    case ColorFilterKind::kLerp: {
      const PremulColor a = f.outer ? applyColorFilter(*f.outer, c) : c;
      const PremulColor b = f.inner ? applyColorFilter(*f.inner, c) : c;
      return clampedPremul(lerp(a, b, f.weight));
    }
    case ColorFilterKind::kSRGBToLinear:
    case ColorFilterKind::kLinearToSRGB: {
      if (!(c.a > 0)) return {};
      const auto curve = f.kind == ColorFilterKind::kSRGBToLinear ? gfx::srgbToLinear : gfx::linearToSrgb;
      const float a = std::min(c.a, 1.f);
      const auto channel = [&](float v) { return std::clamp(curve(v / c.a), 0.f, 1.f) * a; };
      return {channel(c.r), channel(c.g), channel(c.b), a};
    }
    case ColorFilterKind::kRuntime: {
      effects::Child children[4];
      ShaderContext::bindChildren(f.childContexts, children);
      return runtimeFiltered(f, children, c);
    }
  }
  return c;
}

void applyColorFilterRow(const ColorFilterNode& f, PremulColor* colors, int count) {
  if (f.kind == ColorFilterKind::kBlend && f.mode == gfx::BlendMode::kSrcIn) {
    // A tint (how shadow images are coloured): blend()'s source-in of the filter's
    // colour and the clamps above, written out so the row makes no call per pixel.
    const PremulColor& s = f.color;
    for (int i = 0; i < count; ++i) {
      const float da = colors[i].a;
      const float a = std::clamp(s.a * da, 0.f, 1.f);
      colors[i] = {std::clamp(s.r * da, 0.f, a), std::clamp(s.g * da, 0.f, a), std::clamp(s.b * da, 0.f, a), a};
    }
    return;
  }
  if (f.kind == ColorFilterKind::kRuntime) {
    // The children are bound once for the row.
    effects::Child children[4];
    ShaderContext::bindChildren(f.childContexts, children);
    for (int i = 0; i < count; ++i) colors[i] = runtimeFiltered(f, children, colors[i]);
    return;
  }
  for (int i = 0; i < count; ++i) colors[i] = applyColorFilter(f, colors[i]);
}

}  // namespace tarvo::raster
