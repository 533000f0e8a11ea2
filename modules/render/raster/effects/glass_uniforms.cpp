#include "raster/effects/glass_uniforms.h"

namespace tarvo::raster::effects::glass {

GlassUniforms::GlassUniforms(const Uniforms& u, bool withArrow) {
  UniformReader r(u);
  size = r.f2();
  radius = r.f1();
  cornerRadii = r.f4();
  glassColor = r.f4();
  darkGlassColor = r.f4();
  bodyOpacity = r.f1();
  thickness = r.f1();
  lightDir = r.f2();
  lightIntensity = r.f1();
  ambientStrength = r.f1();
  interactionIntensity = r.f1();
  chromaticAberration = r.f1();
  refractionInset = r.f1();
  lensStrength = r.f1();
  refractionExponent = r.f1();
  magnification = r.f1();
  magnifyCentre = r.f2();
  screenPixelPos = r.f2();
  imgSize = r.f2();
  localToPixelX = r.f2();
  localToPixelY = r.f2();
  pixelsPerPoint = r.f1();
  visibleMin = r.f2();
  visibleMax = r.f2();
  vibrancy = r.f1();
  capturePadding = r.f1();
  adaptiveContrast = r.f1();
  lightAppearance = r.f1();
  measuredTransfer = r.f1();
  edgeAmbient = r.f1();
  glassColorDark = r.f4();
  darkGlassColorDark = r.f4();
  surfaceTint = r.f4();
  bodyTint = r.f4();
  hasSharedMaterialProbe = r.f1();
  sharedMaterialProbeSize = r.f2();
  bodyLift = r.f2();
  vibrancyRec709 = r.f1();
  rimLighting = r.f4();
  rimWidth = r.f1();
  bevelShade = r.f4();
  rimChroma = r.f1();
  lobeBody = r.f2();
  lobeEnd = r.f2();
  lobeTop = r.f4();
  continuousCorners = r.f1();
  contourRing = r.f4();
  contourSlope = r.f1();
  contourKnee = r.f2();
  contourHighlight = r.f4();
  contourHighlightAxis = r.f2();
  refractionSampleOffset = r.f2();
  lensOptics = r.f4();
  reflectionPersistence = r.f1();
  reflectionDirection = r.f1();
  reflectionOpacity = r.f1();
  darkContextLean = r.f1();
  detailLift = r.f1();
  tintBody = r.f3();
  accessLight = r.f3();
  accessDark = r.f3();
  accessBody = r.f1();
  bodyLiftOutside = r.f2();
  bodyLiftExcludedRect = r.f4();
  bodyLiftExcludedRadius = r.f1();
  bodyLiftExcludedScale = r.f2();
  rimFold = r.f3();
  bodyLiftChroma = r.f2();
  bodyCurve = r.f4();
  bodyCurveChroma = r.f2();
  bodyCurveRim = r.f4();
  bodyCurveRimShape = r.f4();
  bodyCurveRimRamp = r.f4();
  bodyCurveRimWrap = r.f4();
  refractionAnisotropy = r.f2();
  refractionZone = r.f1();
  refractionSharpShare = r.f1();
  softFold = r.f4();
  tintShade = r.f4();
  mergeCount = r.f1();
  mergeSpacing = r.f1();
  for (float4& m : mergeRect) m = r.f4();
  for (float4& m : mergeInfo) m = r.f4();
  for (float4& m : mergeContour) m = r.f4();
  if (withArrow) {
    arrowBase = r.f4();
    arrowProfile = r.f4();
  }
}

}  // namespace tarvo::raster::effects::glass
