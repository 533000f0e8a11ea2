// Effects for SVG content rendered through the drawing layer: SVG's arithmetic composite
// (plain, or reproducing 8-bit results exactly through a blender program), the colour filter
// that rounds colours to 8-bit steps, and the paint copy.
#pragma once

#include <cstdint>

#include "gfx/image_filters.h"
#include "gfx/paint.h"
#include "gfx/runtime_effect.h"

namespace tarvo::render::box {

// Module-wide slots, each made on first use and kept; a failed make is not retried.
struct SvgEffects {
  gfx::Ref<gfx::RuntimeEffect> arithmetic;  // the exact arithmetic blender program
  std::uint8_t arithmeticMade = 0;
  gfx::Ref<gfx::RuntimeEffect> sourceColorEffect;  // the quantising colour-filter program
  std::uint8_t sourceColorEffectMade = 0;
  gfx::Ref<gfx::ColorFilter> sourceColorFilter;  // that program's filter
  std::uint8_t sourceColorFilterMade = 0;
};

// k1 fg bg + k2 fg + k3 bg + k4 per channel (exact = false), or with exact set (255 k1) s d +
// k2 s + k3 d + k4 / 255 on the unpremultiplied foreground s and background d, truncated to
// 8-bit steps. Takes over the two input references (null: the filter's own source). Null,
// with the inputs released, for a coefficient that is not finite or when the program is
// unavailable.
gfx::Ref<gfx::ImageFilter> svgArithmeticFilter(SvgEffects& effects, bool exact, gfx::Ref<gfx::ImageFilter> foreground,
                                               gfx::Ref<gfx::ImageFilter> background, float k1, float k2, float k3,
                                               float k4);

// The quantising colour-filter program with a new reference; null when unavailable.
gfx::Ref<gfx::RuntimeEffect> svgSourceColorEffect(SvgEffects& effects);

// Source-over blending (dropping any blender); with enable, the quantising colour filter too.
void svgSourceColor(SvgEffects& effects, gfx::Paint* paint, bool enable);

// The destination becomes a copy of the source, sharing its effects.
void paintAssign(gfx::Paint* destination, const gfx::Paint* source);

}  // namespace tarvo::render::box
