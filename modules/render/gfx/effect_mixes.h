// Shaders and colour filters that mix others or make their own colours: two shaders blended
// with a mode, Perlin noise (fractal sum or turbulence), the mix of two colour filters by a
// weight, and the sRGB transfer curve each way.
#pragma once

#include "blend_mode.h"
#include "effects.h"
#include "geometry.h"

namespace tarvo::gfx {

// src blended over dst with mode, each shader at the same point.
class BlendShader final : public Shader {
 public:
  // Null without both shaders.
  static Ref<Shader> make(BlendMode mode, Ref<Shader> dst, Ref<Shader> src);
  bool encode(ByteWriter& w, const ImageHandleFn& images) const override;

 private:
  BlendShader(BlendMode mode, Ref<Shader> dst, Ref<Shader> src)
      : mode_(mode), dst_(std::move(dst)), src_(std::move(src)) {}
  BlendMode mode_;
  Ref<Shader> dst_, src_;
};

// Perlin noise of the turbulence filter of SVG: per channel the sum over octaves of noise at
// doubling frequencies and halving weight (fractal: signed, then moved into 0…1; turbulence:
// absolute values). With a tile size the frequencies are adjusted so the noise repeats
// seamlessly across tiles of that size.
class NoiseShader final : public Shader {
 public:
  enum class Type : uint8_t { kFractalNoise, kTurbulence };
  static constexpr int kMaxOctaves = 255;
  // Null for negative (or not-a-number) frequencies, octaves outside 0…255, a negative tile
  // size or a seed that is not finite. No octaves give a constant: transparent for
  // turbulence, half-grey at half alpha for fractal noise.
  static Ref<Shader> make(Type type, float baseFrequencyX, float baseFrequencyY, int octaves, float seed, int tileWidth,
                          int tileHeight);
  bool encode(ByteWriter& w, const ImageHandleFn& images) const override;

 private:
  NoiseShader() = default;
  Type type_ = Type::kFractalNoise;
  float frequencyX_ = 0, frequencyY_ = 0, seed_ = 0;
  int octaves_ = 0, tileWidth_ = 0, tileHeight_ = 0;
};

// (1 − weight)·first(colour) + weight·second(colour), a missing filter passing the colour as it
// is.
class LerpColorFilter final : public ColorFilter {
 public:
  // Null without either filter or for a weight that is not a number; the first filter for
  // weight ≤ 0 or when both are the same, the second for weight ≥ 1.
  static Ref<ColorFilter> make(float weight, Ref<ColorFilter> first, Ref<ColorFilter> second);
  bool encode(ByteWriter& w, const ImageHandleFn& images) const override;
  bool coloursTransparency() const override {
    return (first_ && first_->coloursTransparency()) || (second_ && second_->coloursTransparency());
  }

 private:
  LerpColorFilter(float weight, Ref<ColorFilter> first, Ref<ColorFilter> second)
      : weight_(weight), first_(std::move(first)), second_(std::move(second)) {}
  float weight_;
  Ref<ColorFilter> first_, second_;
};

// The sRGB transfer curve on the unpremultiplied colour: decoding (sRGB to linear) or encoding.
class GammaColorFilter final : public ColorFilter {
 public:
  static Ref<ColorFilter> make(bool toLinear);
  bool encode(ByteWriter& w, const ImageHandleFn& images) const override;
  bool filterColor(Color4f* color) const override;

 private:
  explicit GammaColorFilter(bool toLinear) : toLinear_(toLinear) {}
  bool toLinear_;
};

// The sRGB curves on one channel value.
float srgbToLinear(float v);
float linearToSrgb(float v);

}  // namespace tarvo::gfx
