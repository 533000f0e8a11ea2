// The backdrop material, appearance and coverage programs that have native kernels: their
// uniforms and children in the order the effect library joins their pieces (level header,
// centre header, the family's own header, material header; mask header for the variable
// blur), so a block the effect library lays out is the block the kernel reads.
#include "effect_programs.h"

namespace tarvo::gfx {

namespace {

// Short names for the uniform types, so the tables below read as one line per group of uniforms.
constexpr UniformType F1 = UniformType::kFloat, F2 = UniformType::kFloat2, F3 = UniformType::kFloat3,
                      F4 = UniformType::kFloat4, F22 = UniformType::kFloat2x2, F33 = UniformType::kFloat3x3;

using Uniforms = std::vector<UniformDescriptor>;

// Copies the parts end to end in the order given, leaving the sources intact so one header can
// serve several programs.
Uniforms join(std::initializer_list<Uniforms> parts) {
  Uniforms out;
  for (const Uniforms& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace

Uniforms levelHeaderUniforms() { return {{"lv", F4, 12}, {"levels", F1}, {"uvA", F22}, {"uvB", F2}}; }

// The mask header also has a uniform named radius. No program here joins the two, so the name
// stays unique within a program.
Uniforms centreHeaderUniforms() { return {{"center", F2}, {"halfSize", F2}, {"radius", F1}, {"px", F1}}; }

Uniforms arrowHeaderUniforms() { return {{"arrowBase", F4}, {"arrowProfile", F4}}; }

Uniforms groupHeaderUniforms() {
  return {{"groupCount", F1}, {"groupSpacing", F1}, {"groupOwner", F1}, {"groupRect", F4, 9}, {"groupInfo", F2, 9}};
}

// Three programs end with these 24 entries: the continuous, popover and group materials. Adding,
// removing or moving one changes the layout of all three.
Uniforms materialHeaderUniforms() {
  return {{"refr", F4},       {"refrT", F2},  {"refrOpacity", F1}, {"blurAlpha", F4},   {"blurDist", F4},
          {"blurRadius", F1}, {"fill", F4},   {"fillOn", F1},      {"bleed", F3},       {"bleedMix", F3},
          {"bleedDark", F2},  {"faceM", F33}, {"faceB", F3},       {"faceOpacity", F1}, {"maxLumaC", F1},
          {"bleedM", F33},    {"bleedB", F3}, {"shadow", F4},      {"shadowCol", F4},   {"ring", F4},
          {"ringMask", F1},   {"kfh", F4},    {"kfh2", F4},        {"kfhFlags", F2}};
}

Uniforms maskHeaderUniforms() {
  return {{"maskOriginHeight", F2}, {"radius", F1},     {"fillRadius", F1}, {"fillOpacity", F3},
          {"plateOpacity", F1},     {"plateColor", F3}, {"cm", F1, 20}};
}

// Appends to whatever the table already holds and does not look for duplicates, so a second call
// on the same table would repeat the entries.
void appendMaterialEffectDescriptors(std::vector<EffectDescriptor>& table) {
  const Uniforms level = levelHeaderUniforms();
  const Uniforms centre = centreHeaderUniforms();
  const Uniforms arrow = arrowHeaderUniforms();
  const Uniforms group = groupHeaderUniforms();
  const Uniforms material = materialHeaderUniforms();
  const Uniforms mask = maskHeaderUniforms();
  // Ids come from the explicit program number, not from the position in the table. The numbers
  // have gaps, so entries can be reordered here without changing an id, but renumbering one
  // changes it.
  const auto id = [](uint32_t program) { return kEffectGlassProgramBase + program; };
  const auto add = [&](uint32_t program, const char* name, EffectKind kind, Uniforms uniforms,
                       std::vector<const char*> children) {
    table.push_back({id(program), name, kind, std::move(uniforms), std::move(children)});
  };
  const EffectKind shader = EffectKind::kShader, blender = EffectKind::kBlender;

  add(0, "levelDownsampleEffect", shader, {{"origin", F2}, {"f", F1}, {"o", F1}}, {"src"});
  add(1, "levelResampleEffect", shader, {{"srcSize", F2}, {"dstSize", F2}}, {"src"});
  // Four level entries, four centre entries and then the material: center sits at index 4 and refr
  // at index 8, out of 32 uniforms.
  add(2, "continuousMaterialEffect", shader, join({level, centre, material}), {"level0", "atlas"});
  add(5, "colorMatrixBlender", blender,
      {{"m", F33}, {"bias", F3}, {"alphaRow", F4}, {"alphaBias", F1}, {"clampRgb", F1}}, {});
  // The mask header takes the place of both centre and material, so maskOriginHeight is at index 4
  // and there are 11 uniforms. This is the one level-based program with a third child.
  add(6, "variableBlurEffect", shader, join({level, mask}), {"level0", "atlas", "maskImage"});
  add(10, "adaptiveForegroundEffect", shader,
      {{"iScreenPixelPos", F2},
       {"iForegroundOffset", F2},
       {"iLocalToPixelX", F2},
       {"iLocalToPixelY", F2},
       {"iLightMaterialForeground", F3},
       {"iDarkMaterialForeground", F3},
       {"iLightAppearance", F1}},
      {"sharpBg"});
  // The three children are told apart by position as well as by name, with the previous state
  // last.
  add(11, "materialStateEffect", shader,
      {{"iSize", F2},
       {"iScreenPixelPos", F2},
       {"iLocalToPixelX", F2},
       {"iLocalToPixelY", F2},
       {"iLightAppearance", F1},
       {"iHasSharedMaterialProbe", F1},
       {"iSharedMaterialProbeSize", F2},
       {"iMaterialSwitchLuma", F2},
       {"iMaterialFollowsAppearance", F1},
       {"iElapsedSeconds", F1},
       {"iDebounceSeconds", F1},
       {"iTransitionSeconds", F1},
       {"iThrottleSeconds", F1}},
      {"sharpBg", "materialProbeBg", "previousState"});
  // Crossfade takes its light and dark sides as child shaders, while the tint below takes them as
  // two colour uniforms and has no children.
  add(12, "materialCrossfadeEffect", shader, {{"iLightAppearance", F1}}, {"lightPaint", "darkPaint"});
  add(13, "materialTintEffect", shader, {{"iLightTint", F4}, {"iDarkTint", F4}, {"iLightAppearance", F1}}, {});
  // The two arrow entries go between centre and material, moving refr from index 8 to index 10.
  add(19, "popoverMaterialEffect", shader, join({level, centre, arrow, material}), {"level0", "atlas"});
  // The five group entries take the same place as the arrow does in the popover, so refr starts at
  // index 13 here.
  add(28, "groupMaterialEffect", shader, join({level, centre, group, material}), {"level0", "atlas"});
  // The only colour filter in the table; it has no uniforms and works from its single child.
  add(34, "adaptiveInkFilter", EffectKind::kColorFilter, {}, {"ink"});
  // The dark and light blenders take neither uniforms nor children, so the id alone selects
  // between them.
  add(35, "legacyVibrancyBlenderDark", blender, {}, {});
  add(36, "legacyVibrancyBlenderLight", blender, {}, {});
  add(37, "falloffCorrectionEffect", shader, {{"correction", F1}, {"color", F4}}, {"falloff"});
  add(38, "coverageAccumulateEffect", shader, {{"opacity", F1}, {"erase", F1}}, {"coverage", "prior"});
}

}  // namespace tarvo::gfx
