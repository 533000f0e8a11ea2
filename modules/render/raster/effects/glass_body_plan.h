// What the glass body's lane program reads: the uniforms, the children and every term that
// depends on the uniforms alone, worked out once per row call by the scalar program's
// constructor. Data only, so the per-target lane files can include it.
#pragma once

#include "lanes/targets.h"
#include "raster/effects/continuous_shape.h"
#include "raster/effects/glass_uniforms.h"

namespace tarvo::raster::effects::glass {

struct GlassBodyPlan {
  const GlassUniforms* u = nullptr;
  const Child* bg = nullptr;
  const Child* sharpBg = nullptr;
  const Child* narrowBg = nullptr;
  // The backdrop's captured region and its fade.
  v2 visibleMin, visibleMax;
  float fadeSpan = 0;  // max(capture padding, 1)
  v2 halfSize;
  float pw = 0;         // a device pixel in points
  bool shaped = false;  // continuous corners (no arrow: the lane program takes no arrow)
  float gridLuma = 0;   // the dark-context grid's luma
  // The narrow taps' steps and whether they lie on the pixel axes.
  v2 tx, ty;
  bool onAxes = false;
  // The continuous-corner box of each corner (top-left, top-right, bottom-right, bottom-left).
  ContinuousShape boxes[4] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  // Terms of the uniforms alone, as the scalar program computes them.
  float edgeZone = 0, visibleFoldZone = 0, foldReach = 0, foldExponent = 0;
  float thickness = 0, foldSizeTerm = 0, sizeTerm = 0, lightTerm = 0, foldFrost = 0;
  float lightMaterial = 0, darkWeight = 0, magnifyScale = 0, retention = 0;
  v2 shadeTerms;
  v3 tintRgb, darkTintRgb, vibrancyWeights;
  float tintWeight = 0, darkTintWeight = 0;
  // The rim: the light's axis and sign, their alignment, the facing ramp's ends, the bevel gain.
  v2 lightAxis, lightSign;
  float alignment = 0, rimStart = 0, rimEnd = 0, rimGain = 0, clearRimScale = 0, clearRimWeight = 0;
  float holeScaleX = 1, holeScaleY = 1, holeScaleMin = 1;
  // The closing tints.
  float pivot = 0, gainT = 0, clearWeight = 0, surfaceFrom = 0, surfaceSlope = 0, surfaceWeight = 0;
  float shadeDepthScale = 0;
  v3 access;
  // The absorbing body tint: its black and white targets, absorption, relative tint and the
  // dark result.
  v3 tintBlack, tintWhite, absorption, rel, darkResult;
  // The deep interior, as two boxes' half extents about the centre (along the top and bottom
  // sides, and along the left and right): every point with |p.x| and |p.y| within either lies
  // deeper than any term that depends on the distance to the edge reaches (the fold, the
  // direct refraction's shift, the rim, lobes and clear rim, the coverage), so its colour
  // needs neither the shape nor those terms. Negative where the body has none.
  v2 interiorAlongX{-1, -1}, interiorAlongY{-1, -1};
  // The settled depth itself (infinity where some term never settles): a step whose every
  // lane's distance lies beyond it takes the deep interior's form once its shape is known.
  float settledDepth = std::numeric_limits<float>::infinity();
  // The straight stretch of the top and bottom sides: |p.x| up to it is beyond every corner's
  // curve (negative where there is none, or the lobes read each point's own corner offset).
  float bandHalfX = -1;
};

// The glass body's row over lanes: out[i] is the program's colour at points[i] (finite, alpha
// in 0…1), within a few units in the last place of the scalar program's. For plans without
// merging, arrows or contours only.
struct GlassBodyLanes {
  void (*row)(const GlassBodyPlan& plan, const float2* points, int count, float4* out);
};
TARVO_LANES_DECLARE(extern const GlassBodyLanes kGlassBodyLanes)

}  // namespace tarvo::raster::effects::glass
