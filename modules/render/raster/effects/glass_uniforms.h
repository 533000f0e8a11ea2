// The uniform block of the glass body and of the two refraction programs (the same
// declarations up to iMergeContour; the body adds the arrow), each value read at the offset
// its name has in the body's declaration.
#pragma once

#include "raster/effects/glass_math.h"

namespace tarvo::raster::effects::glass {

inline constexpr int kMergeMembers = 8;

struct GlassUniforms {
  v2 size;
  float radius;
  float4 cornerRadii, glassColor, darkGlassColor;
  float bodyOpacity, thickness;
  v2 lightDir;
  float lightIntensity, ambientStrength, interactionIntensity, chromaticAberration, refractionInset, lensStrength,
      refractionExponent, magnification;
  v2 magnifyCentre, screenPixelPos, imgSize, localToPixelX, localToPixelY;
  float pixelsPerPoint;
  v2 visibleMin, visibleMax;
  float vibrancy, capturePadding, adaptiveContrast, lightAppearance, measuredTransfer, edgeAmbient;
  float4 glassColorDark, darkGlassColorDark, surfaceTint, bodyTint;
  float hasSharedMaterialProbe;
  v2 sharedMaterialProbeSize, bodyLift;
  float vibrancyRec709;
  float4 rimLighting;
  float rimWidth;
  float4 bevelShade;
  float rimChroma;
  v2 lobeBody, lobeEnd;
  float4 lobeTop;
  float continuousCorners;
  float4 contourRing;
  float contourSlope;
  v2 contourKnee;
  float4 contourHighlight;
  v2 contourHighlightAxis, refractionSampleOffset;
  float4 lensOptics;
  float reflectionPersistence, reflectionDirection, reflectionOpacity, darkContextLean, detailLift;
  v3 tintBody, accessLight, accessDark;
  float accessBody;
  v2 bodyLiftOutside;
  float4 bodyLiftExcludedRect;
  float bodyLiftExcludedRadius;
  v2 bodyLiftExcludedScale;
  v3 rimFold;
  v2 bodyLiftChroma;
  float4 bodyCurve;
  v2 bodyCurveChroma;
  float4 bodyCurveRim, bodyCurveRimShape, bodyCurveRimRamp, bodyCurveRimWrap;
  v2 refractionAnisotropy;
  float refractionZone, refractionSharpShare;
  float4 softFold, tintShade;
  float mergeCount, mergeSpacing;
  float4 mergeRect[kMergeMembers], mergeInfo[kMergeMembers], mergeContour[3];
  // The glass body only.
  float4 arrowBase, arrowProfile;
  // Every named value (all but the merge members and the arrow) is a number and finite. The
  // lane programs leave out terms whose weight is 0, which the scalar program keeps as
  // 0 · value: a value that is not finite makes that term not a number where the lanes give a
  // colour, so a draw with one runs the scalar program, decided once per draw.
  bool finite = true;

  // withArrow: the body's block (1028 bytes); else the refraction programs' (996 bytes).
  GlassUniforms(const Uniforms& u, bool withArrow);
};

}  // namespace tarvo::raster::effects::glass
