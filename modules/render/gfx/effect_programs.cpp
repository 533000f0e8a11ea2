/*
 * Keeps the table of known effect programs and derives the byte layout of their uniform blocks
 * from it. The table is built on the first call to effectDescriptors(), from the six entries here
 * followed by those of the three append functions, and lookups by id scan it in that order. A
 * uniform's place in a block follows from the sizes of the ones before it, so uniformLayout() and
 * uniformBlockSize() must go on using the same size rule.
 */
#include "effect_programs.h"

namespace tarvo::gfx {

uint32_t uniformTypeSize(UniformType type) {
  switch (type) {
    case UniformType::kFloat:
    case UniformType::kInt: return 4;
    case UniformType::kFloat2: return 8;
    case UniformType::kFloat3: return 12;
    case UniformType::kFloat4:
    case UniformType::kFloat2x2: return 16;
    case UniformType::kFloat3x3: return 36;
    case UniformType::kFloat4x4: return 64;
  }
  // Reached for a value outside the enum, which then takes no room in the block.
  return 0;
}

std::vector<UniformSlot> uniformLayout(const EffectDescriptor& d) {
  std::vector<UniformSlot> out;
  uint32_t offset = 0;
  for (const UniformDescriptor& u : d.uniforms) {
    // No padding is added: checkerboard's cellSize takes bytes 0 to 3 and tint starts at 4, so its
    // block is 20 bytes.
    uint32_t size = uniformTypeSize(u.type) * u.count;
    out.push_back({u.name, u.type, offset, size});
    offset += size;
  }
  return out;
}

uint32_t uniformBlockSize(const EffectDescriptor& d) {
  uint32_t size = 0;
  for (const UniformDescriptor& u : d.uniforms) size += uniformTypeSize(u.type) * u.count;
  return size;
}

const std::vector<EffectDescriptor>& effectDescriptors() {
  // Initialised once even when threads race for the first call, and const from then on, so the
  // pointers findEffectDescriptor() hands out stay valid.
  static const std::vector<EffectDescriptor> table = [] {
    std::vector<EffectDescriptor> known = {
        {kEffectCheckerboard,
         "checkerboard",
         EffectKind::kShader,
         {{"cellSize", UniformType::kFloat}, {"tint", UniformType::kFloat4}},
         {"content"}},
        {kEffectLightenMix, "lighten_mix", EffectKind::kBlender, {{"amount", UniformType::kFloat}}, {}},
        {kEffectContinuousShape,
         "continuous_shape",
         EffectKind::kShader,
         {{"center", UniformType::kFloat2},
          {"halfSize", UniformType::kFloat2},
          {"radius", UniformType::kFloat},
          {"px", UniformType::kFloat}},
         {"source"}},
        {kEffectTouchRipple,
         "touch_ripple",
         EffectKind::kShader,
         {{"in_origin", UniformType::kFloat2},
          {"in_touch", UniformType::kFloat2},
          {"in_progress", UniformType::kFloat},
          {"in_maxRadius", UniformType::kFloat},
          {"in_resolutionScale", UniformType::kFloat2},
          {"in_noiseScale", UniformType::kFloat2},
          {"in_hasMask", UniformType::kFloat},
          {"in_noisePhase", UniformType::kFloat},
          {"in_turbulencePhase", UniformType::kFloat},
          {"in_tCircle1", UniformType::kFloat2},
          {"in_tCircle2", UniformType::kFloat2},
          {"in_tCircle3", UniformType::kFloat2},
          {"in_tRotation1", UniformType::kFloat2},
          {"in_tRotation2", UniformType::kFloat2},
          {"in_tRotation3", UniformType::kFloat2},
          {"in_color", UniformType::kFloat4},
          {"in_sparkleColor", UniformType::kFloat4}},
         {"in_shader"}},
        {kEffectSvgArithmetic, "svg_arithmetic", EffectKind::kBlender, {{"k", UniformType::kFloat4}}, {}},
        {kEffectSvgSourceColor, "svg_source_color", EffectKind::kColorFilter, {}, {}},
    };
    appendGlassEffectDescriptors(known);
    appendGlassBodyDescriptors(known);
    appendMaterialEffectDescriptors(known);
    return known;
  }();
  return table;
}

const EffectDescriptor* findEffectDescriptor(uint32_t id) {
  // The first match wins, so an appended entry that reused an id would be hidden by the earlier
  // one.
  for (const EffectDescriptor& d : effectDescriptors())
    if (d.id == id) return &d;
  return nullptr;
}

}  // namespace tarvo::gfx
