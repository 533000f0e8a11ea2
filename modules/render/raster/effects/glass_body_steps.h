// Steps of the glass body that the refraction programs repeat: the rim terms, the tints over
// the backdrop, vibrancy, the lift hole, the light body and the closing tints (pivot, clear,
// accessibility, surface and body tints), and the lobes.
#pragma once

#include "raster/effects/glass_uniforms.h"

namespace tarvo::raster::effects::glass {

struct RimTerms {
  float border = 0;  // the border mask
  float mask = 0;    // the rim mask
  v3 color;          // the rim colour
};
RimTerms rimTerms(const GlassUniforms& u, v2 n, v2 local, float d, float pw);

struct BodyTint {
  v3 c;        // the backdrop under the dark and light glass tints
  v3 tintRgb;  // the glass tint of the appearance
  float backdropLuma = 0, bright = 0;
};
BodyTint bodyTint(const GlassUniforms& u, v3 bgColor, float light);

v3 vibrancy(const GlassUniforms& u, v3 c);

struct LiftHole {
  v2 lift, liftChroma;
};
LiftHole liftHole(const GlassUniforms& u, v2 local, float pw);

// The light body's colour for a curve input (the dark-context lean applied) and m, the
// surface's shorter side.
v3 lightBody(v3 bgColor, float darkLuma, float curveIn, const LiftHole& hole, float m, float light);

// Tint pivot, clear body, accessibility body, surface tint and the opaque or absorbing body tint.
v3 closingTints(const GlassUniforms& u, v3 c, v3 bgColor, float light, float backdropLuma);

// The lobes: c less the top and side shading; side is the side lobe's weight (for the wall).
v3 lobes(const GlassUniforms& u, v3 c, v2 shadeNormal, float d, float* side);

}  // namespace tarvo::raster::effects::glass
