/*
 * Builds image filters and paint settings for SVG compositing from runtime effect programs held in
 * a caller-owned set of slots. A slot is filled on first use through a flag that is raised before
 * the build, so a failure is remembered as a null reference and later calls return null cheaply.
 * The arithmetic filter packs its coefficients into the program's uniform block, while the colour
 * filter needs no inputs.
 */
#include "layout/box/svg_filters.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace tarvo::render::box {
namespace {

// The message is a printf format with one %s for the error text. The flag goes up before the
// build, so a failing program is reported once and the slot stays null from then on.
gfx::Ref<gfx::RuntimeEffect> once(gfx::Ref<gfx::RuntimeEffect>& slot, std::uint8_t& made, std::uint32_t program,
                                  const char* message) {
  if ((made & 1) == 0) {
    made = 1;
    auto result = gfx::RuntimeEffect::makeForProgram(program);
    if (!result.effect) std::fprintf(stderr, message, result.error.c_str());
    slot = std::move(result.effect);
  }
  return slot;
}

bool finite(float a, float b, float c, float d) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

}  // namespace

gfx::Ref<gfx::ImageFilter> svgArithmeticFilter(SvgEffects& effects, bool exact, gfx::Ref<gfx::ImageFilter> foreground,
                                               gfx::Ref<gfx::ImageFilter> background, float k1, float k2, float k3,
                                               float k4) {
  if (!exact) return gfx::ImageFilters::arithmetic(k1, k2, k3, k4, true, std::move(background), std::move(foreground));
  // The blender would turn a coefficient that is not finite into colours that are not.
  if (!finite(k1, k2, k3, k4)) return nullptr;
  gfx::Ref<gfx::RuntimeEffect> effect =
      once(effects.arithmetic, effects.arithmeticMade, gfx::kEffectSvgArithmetic, "tarvo svg arithmetic: %s\n");
  if (!effect) return nullptr;
  // Zeroed first, so a uniform the loop does not recognise reaches the program as 0. The size test
  // below keeps the copy of four floats inside its slot.
  std::vector<std::uint8_t> uniforms(effect->uniformSize(), 0);
  for (const gfx::UniformSlot& slot : effect->uniforms()) {
    if (slot.name != "k" || slot.size != 16) continue;
    // On channels counted 0 to 255 the sum is k1 S D + k2 S + k3 D + k4; dividing it by 255 for
    // channels of 0 to 1 multiplies k1 by 255 and divides k4 by 255. A k1 of 1 is sent as 255.
    const float k[4] = {static_cast<float>(double(k1) * 255), k2, k3, static_cast<float>(double(k4) / 255)};
    std::memcpy(uniforms.data() + slot.offset, k, sizeof k);
  }
  gfx::Ref<gfx::Blender> blender = effect->makeBlender(std::move(uniforms), nullptr);
  if (!blender) return nullptr;
  return gfx::ImageFilters::blend(std::move(blender), std::move(background), std::move(foreground));
}

gfx::Ref<gfx::RuntimeEffect> svgSourceColorEffect(SvgEffects& effects) {
  return once(effects.sourceColorEffect, effects.sourceColorEffectMade, gfx::kEffectSvgSourceColor,
              "tarvo svg source color: %s\n");
}

void svgSourceColor(SvgEffects& effects, gfx::Paint* paint, bool enable) {
  if (paint == nullptr) return;
  paint->setBlendMode(gfx::BlendMode::kSrcOver);
  paint->setBlender(nullptr);
  if (!enable) return;
  // If the program is unavailable the filter stays null, and that null is what the paint is given.
  if ((effects.sourceColorFilterMade & 1) == 0) {
    effects.sourceColorFilterMade = 1;
    if (gfx::Ref<gfx::RuntimeEffect> effect = svgSourceColorEffect(effects))
      effects.sourceColorFilter = effect->makeColorFilter({}, {}, nullptr);
  }
  paint->setColorFilter(effects.sourceColorFilter);
}

void paintAssign(gfx::Paint* destination, const gfx::Paint* source) {
  if (destination == nullptr || source == nullptr || destination == source) return;
  *destination = *source;
}

}  // namespace tarvo::render::box
