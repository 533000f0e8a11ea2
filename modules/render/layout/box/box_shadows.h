// The three stateless shadow painters of a box: an outer shadow blurred by the caller's mask
// filter, a shadow cast inside the box, and the ambient-plus-spot shadow of a box lifted above
// the canvas. Each leaves the canvas as it found it.
#pragma once

#include "layout/box/box_geometry.h"

#include "gfx/effects.h"

namespace tarvo::render::box {

struct BoxRect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct OuterShadow {
  gfx::Color4f color;
  gfx::Ref<gfx::MaskFilter> maskFilter;  // none: unblurred
  bool antiAlias = false;
  double smoothing = -1;
  bool clipOut = false;  // cut the box out, so the shadow shows only outside it
  BoxRect box;
  BoxRadii boxRadii;
  bool plainRoundedRect = false;
  BoxRect shadow;  // offset and spread already applied
  BoxRadii shadowRadii;
};
// Answers 1 when the shadow shape was drawn as a smoothed path, else 0.
int drawOuterShadow(gfx::Canvas& canvas, const OuterShadow& shadow);

struct InsetShadow {
  gfx::Color4f color;
  gfx::Ref<gfx::MaskFilter> maskFilter;
  double smoothing = -1;
  BoxRect box;
  BoxRadii radii;
  double offsetX = 0, offsetY = 0, spread = 0;
  double blurRadius = 0;  // sizes the margin only; the blur is the mask filter's
};
void drawInsetShadow(gfx::Canvas& canvas, const InsetShadow& shadow);

struct ElevationShadow {
  gfx::Color4f color;
  double scale = 1;  // multiplies every length of the light and the z plane
  double elevation = 0;
  double lightX = 0, lightHeight = 0, lightRadius = 0;
  BoxRect box;
  BoxRadii radii;
  double smoothing = -1;
};
// The alpha factors of the two shadows: the 32-bit floats nearest 9/255 and 48/255.
inline constexpr float kAmbientAlpha = 0.0352941193f;
inline constexpr float kSpotAlpha = 0.188235298f;
// A colour with its alpha multiplied by factor, as 8-bit ARGB (each channel c·255 + 0.5,
// clamped and truncated).
gfx::Color shadowColor(const gfx::Color4f& color, float factor);
void drawElevationShadow(gfx::Canvas& canvas, const ElevationShadow& shadow);

}  // namespace tarvo::render::box
