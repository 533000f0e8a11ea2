/*
 * Builds and encodes shaders and colour filters that combine others or compute their own colours.
 * The factories reject bad arguments and return something simpler where the mix would be trivial.
 * Encoding writes a kind tag, then the parameters, then any children recursively, and a child's
 * failure is passed up as false.
 */
#include "effect_mixes.h"

#include "command_format.h"
#include "shaders.h"

#include <cmath>

namespace tarvo::gfx {

Ref<Shader> BlendShader::make(BlendMode mode, Ref<Shader> dst, Ref<Shader> src) {
  if (!dst || !src || uint32_t(mode) >= uint32_t(kBlendModeCount)) return nullptr;
  return Ref<Shader>::adopt(new BlendShader(mode, std::move(dst), std::move(src)));
}

bool BlendShader::encode(ByteWriter& w, const ImageHandleFn& images) const {
  w.u32(uint32_t(cmd::ShaderKind::kBlend));
  writeLocalMatrix(w, Matrix());
  w.u32(uint32_t(mode_));
  // dst goes before src, and src is skipped if dst fails. Nothing here takes back bytes already
  // written when the result is false.
  return dst_->encode(w, images) && src_->encode(w, images);
}

Ref<Shader> NoiseShader::make(Type type, float baseFrequencyX, float baseFrequencyY, int octaves, float seed,
                              int tileWidth, int tileHeight) {
  // The negated comparison also catches frequencies that are not a number. Infinity passes here
  // and is refused by encode.
  if (!(baseFrequencyX >= 0 && baseFrequencyY >= 0) || octaves < 0 || octaves > kMaxOctaves || tileWidth < 0 ||
      tileHeight < 0 || !std::isfinite(seed))
    return nullptr;
  // With no octaves the sum is 0 everywhere, which the fractal type's shift into 0…1 turns into
  // 0.5.
  if (octaves == 0) {
    return type == Type::kFractalNoise ? ColorShader::make({0.5f, 0.5f, 0.5f, 0.5f}) : ColorShader::make({0, 0, 0, 0});
  }
  Ref<NoiseShader> shader = Ref<NoiseShader>::adopt(new NoiseShader());
  shader->type_ = type;
  shader->frequencyX_ = baseFrequencyX;
  shader->frequencyY_ = baseFrequencyY;
  shader->octaves_ = octaves;
  shader->seed_ = seed;
  shader->tileWidth_ = tileWidth;
  shader->tileHeight_ = tileHeight;
  return shader;
}

bool NoiseShader::encode(ByteWriter& w, const ImageHandleFn&) const {
  // A frequency of infinity has no noise to show; the rasteriser refuses it.
  if (!std::isfinite(frequencyX_) || !std::isfinite(frequencyY_)) return false;
  w.u32(uint32_t(cmd::ShaderKind::kNoise));
  writeLocalMatrix(w, Matrix());
  w.u32(type_ == Type::kTurbulence ? 1u : 0u);
  w.f32(frequencyX_);
  w.f32(frequencyY_);
  w.u32(uint32_t(octaves_));
  w.f32(seed_);
  w.u32(uint32_t(tileWidth_));
  w.u32(uint32_t(tileHeight_));
  return true;
}

Ref<ColorFilter> LerpColorFilter::make(float weight, Ref<ColorFilter> first, Ref<ColorFilter> second) {
  if ((!first && !second) || std::isnan(weight)) return nullptr;
  if (first == second) return first;
  // The chosen side is returned even when it is missing, so weight 0 without a first filter gives
  // null.
  if (weight <= 0) return first;
  if (weight >= 1) return second;
  return Ref<ColorFilter>::adopt(new LerpColorFilter(weight, std::move(first), std::move(second)));
}

bool LerpColorFilter::encode(ByteWriter& w, const ImageHandleFn& images) const {
  w.u32(uint32_t(cmd::ColorFilterKind::kLerp));
  w.f32(weight_);
  for (const auto* f : {&first_, &second_}) {
    // A flag precedes each filter, telling a present one, whose encoding follows, from a missing
    // one.
    w.u32(*f ? 1u : 0u);
    if (*f && !(*f)->encode(w, images)) return false;
  }
  return true;
}

Ref<ColorFilter> GammaColorFilter::make(bool toLinear) {
  return Ref<ColorFilter>::adopt(new GammaColorFilter(toLinear));
}

bool GammaColorFilter::encode(ByteWriter& w, const ImageHandleFn&) const {
  w.u32(uint32_t(toLinear_ ? cmd::ColorFilterKind::kSRGBToLinear : cmd::ColorFilterKind::kLinearToSRGB));
  return true;
}

bool GammaColorFilter::filterColor(Color4f* color) const {
  const auto f = toLinear_ ? srgbToLinear : linearToSrgb;
  *color = {f(color->r), f(color->g), f(color->b), color->a};
  return true;
}

// The curves of the sRGB colour space, odd-symmetric below zero.
float srgbToLinear(float v) {
  const float a = std::fabs(v);
  // The power is taken of the absolute value, since a negative base with a fractional exponent
  // gives no number; copysign restores the sign. For −0.5, (0.555 / 1.055)^2.4 is about 0.214, so
  // the result is about −0.214.
  const float out = a <= 0.04045f ? a / 12.92f : std::pow((a + 0.055f) / 1.055f, 2.4f);
  return std::copysign(out, v);
}

float linearToSrgb(float v) {
  const float a = std::fabs(v);
  // The inverse of the curve above, split where that one's straight part ends: 0.04045 / 12.92 is
  // about 0.0031308.
  const float out = a <= 0.0031308f ? a * 12.92f : 1.055f * std::pow(a, 1 / 2.4f) - 0.055f;
  return std::copysign(out, v);
}

}  // namespace tarvo::gfx
