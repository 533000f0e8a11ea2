// The glass body's and the lighter glass programs' uniforms and children in declaration order,
// so the block the effect library lays out is the block each kernel reads.
#include "effect_programs.h"

namespace tarvo::gfx {

// An entry's offset is the sum of the sizes before it, so inserting, moving or resizing one shifts
// those after it in three programs at once: the glass body and the two refraction programs.
std::vector<UniformDescriptor> glassBodySharedUniforms() {
  constexpr UniformType F1 = UniformType::kFloat, F2 = UniformType::kFloat2, F3 = UniformType::kFloat3,
                        F4 = UniformType::kFloat4;
  // An entry without a count has the default of 1. Near the end, iMergeRect starts at 692 and
  // takes 8 × 16 = 128 bytes, iMergeInfo starts at 820, and iMergeContour at 948 takes 3 × 16 =
  // 48, which ends the block at 996. A kFloat3 takes 12 bytes with no padding: iTintBody starts at
  // 452 and iAccessLight at 464.
  return {{"iSize", F2},
          {"iRadius", F1},
          {"iCornerRadii", F4},
          {"iGlassColor", F4},
          {"iDarkGlassColor", F4},
          {"iBodyOpacity", F1},
          {"iThickness", F1},
          {"iLightDir", F2},
          {"iLightIntensity", F1},
          {"iAmbientStrength", F1},
          {"iInteractionIntensity", F1},
          {"iChromaticAberration", F1},
          {"iRefractionInset", F1},
          {"iLensStrength", F1},
          {"iRefractionExponent", F1},
          {"iMagnification", F1},
          {"iMagnifyCentre", F2},
          {"iScreenPixelPos", F2},
          {"iImgSize", F2},
          {"iLocalToPixelX", F2},
          {"iLocalToPixelY", F2},
          {"iPixelsPerPoint", F1},
          {"iVisibleMin", F2},
          {"iVisibleMax", F2},
          {"iVibrancy", F1},
          {"iCapturePadding", F1},
          {"iAdaptiveContrast", F1},
          {"iLightAppearance", F1},
          {"iMeasuredTransfer", F1},
          {"iEdgeAmbient", F1},
          {"iGlassColorDark", F4},
          {"iDarkGlassColorDark", F4},
          {"iSurfaceTint", F4},
          {"iBodyTint", F4},
          {"iHasSharedMaterialProbe", F1},
          {"iSharedMaterialProbeSize", F2},
          {"iBodyLift", F2},
          {"iVibrancyRec709", F1},
          {"iRimLighting", F4},
          {"iRimWidth", F1},
          {"iBevelShade", F4},
          {"iRimChroma", F1},
          {"iLobeBody", F2},
          {"iLobeEnd", F2},
          {"iLobeTop", F4},
          {"iContinuousCorners", F1},
          {"iContourRing", F4},
          {"iContourSlope", F1},
          {"iContourKnee", F2},
          {"iContourHighlight", F4},
          {"iContourHighlightAxis", F2},
          {"iRefractionSampleOffset", F2},
          {"iLensOptics", F4},
          {"iReflectionPersistence", F1},
          {"iReflectionDirection", F1},
          {"iReflectionOpacity", F1},
          {"iDarkContextLean", F1},
          {"iDetailLift", F1},
          {"iTintBody", F3},
          {"iAccessLight", F3},
          {"iAccessDark", F3},
          {"iAccessBody", F1},
          {"iBodyLiftOutside", F2},
          {"iBodyLiftExcludedRect", F4},
          {"iBodyLiftExcludedRadius", F1},
          {"iBodyLiftExcludedScale", F2},
          {"iRimFold", F3},
          {"iBodyLiftChroma", F2},
          {"iBodyCurve", F4},
          {"iBodyCurveChroma", F2},
          {"iBodyCurveRim", F4},
          {"iBodyCurveRimShape", F4},
          {"iBodyCurveRimRamp", F4},
          {"iBodyCurveRimWrap", F4},
          {"iRefractionAnisotropy", F2},
          {"iRefractionZone", F1},
          {"iRefractionSharpShare", F1},
          {"iSoftFold", F4},
          {"iTintShade", F4},
          {"iMergeCount", F1},
          {"iMergeSpacing", F1},
          {"iMergeRect", F4, 8},
          {"iMergeInfo", F4, 8},
          {"iMergeContour", F4, 3}};
}

std::vector<UniformDescriptor> glassBodyUniforms() {
  std::vector<UniformDescriptor> body = glassBodySharedUniforms();
  // Appended after the shared list so that the shared offsets hold here too: iArrowBase starts at
  // 996, iArrowProfile at 1012, and the block is 1028 bytes.
  body.push_back({"iArrowBase", UniformType::kFloat4});
  body.push_back({"iArrowProfile", UniformType::kFloat4});
  return body;
}

// A separate layout and not a prefix of the glass body's: without iCornerRadii, iGlassColor starts
// at 12 here and at 28 there. The block is 76 bytes.
std::vector<UniformDescriptor> containerBodyUniforms() {
  constexpr UniformType F1 = UniformType::kFloat, F2 = UniformType::kFloat2, F4 = UniformType::kFloat4;
  return {{"iSize", F2},           {"iRadius", F1},         {"iGlassColor", F4},
          {"iDarkGlassColor", F4}, {"iBodyOpacity", F1},    {"iThickness", F1},
          {"iLightDir", F2},       {"iLightIntensity", F1}, {"iAmbientStrength", F1},
          {"iEdgeAmbient", F1},    {"iPixelsPerPoint", F1}};
}

// The block is 36 bytes. iLightDir follows iRadius directly, at 12, where containerBodyUniforms()
// has it at 52.
std::vector<UniformDescriptor> containerEdgeUniforms() {
  constexpr UniformType F1 = UniformType::kFloat, F2 = UniformType::kFloat2;
  return {{"iSize", F2},
          {"iRadius", F1},
          {"iLightDir", F2},
          {"iLightIntensity", F1},
          {"iOpacity", F1},
          {"iPixelsPerPoint", F1},
          {"iDevicePixelsPerPoint", F1}};
}

// The names recur in the shared list but the order is this program's own: iSoftFold comes before
// iRefractionExponent here and after it there. The block is 76 bytes, the same as for
// containerBodyUniforms(), so a check of the size alone would not tell the two apart.
std::vector<UniformDescriptor> lensFoldUniforms() {
  constexpr UniformType F1 = UniformType::kFloat, F2 = UniformType::kFloat2, F3 = UniformType::kFloat3,
                        F4 = UniformType::kFloat4;
  return {{"iSize", F2},
          {"iRadius", F1},
          {"iLensStrength", F1},
          {"iSoftFold", F4},
          {"iRefractionExponent", F1},
          {"iRefractionAnisotropy", F2},
          {"iInteractionIntensity", F1},
          {"iLensOptics", F4},
          {"iRimFold", F3}};
}

void appendGlassBodyDescriptors(std::vector<EffectDescriptor>& table) {
  const std::vector<UniformDescriptor> shared = glassBodySharedUniforms();
  // The glass body and both refraction programs take these four children in this order, so a
  // change here reaches all three.
  const std::vector<const char*> backdrops{"bg", "sharpBg", "materialProbeBg", "narrowBg"};
  // Of the three programs with these children, the one with the arrow uniforms, hence a block of
  // 1028 bytes and not 996.
  table.push_back(
      {kEffectGlassProgramBase + 7, "glassBodyEffect", EffectKind::kShader, glassBodyUniforms(), backdrops});
  // The refraction programs: the body's uniforms up to iMergeContour (996 bytes).
  table.push_back({kEffectGlassProgramBase + 16, "refractionLensEffect", EffectKind::kShader, shared, backdrops});
  table.push_back({kEffectGlassProgramBase + 17, "refractionEndsEffect", EffectKind::kShader, shared, backdrops});
  // Takes the program number without the base: 14 becomes id 0x10E. The name and child pointers
  // are kept and their text is not copied, so pass string literals or other text that outlives the
  // table.
  const auto shader = [&](uint32_t program, const char* name, std::vector<UniformDescriptor> list,
                          std::vector<const char*> children = {}) {
    table.push_back(
        {kEffectGlassProgramBase + program, name, EffectKind::kShader, std::move(list), std::move(children)});
  };
  shader(14, "containerBodyEffect", containerBodyUniforms());
  shader(15, "containerEdgeEffect", containerEdgeUniforms());
  // Samples one child, unlike the two container programs, which leave the default of none.
  shader(18, "lensFoldEffect", lensFoldUniforms(), {"content"});
}

}  // namespace tarvo::gfx
