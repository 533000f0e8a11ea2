// Colour filters the rasteriser runs: a 4×5 matrix, a blend with a colour, and the
// composition of two filters.
#pragma once

#include "blend_mode.h"
#include "effects.h"
#include "geometry.h"

#include <array>

namespace tarvo::gfx {

// Rows R, G, B, A of [r g b a 1] over unpremultiplied colour in 0…1 (the translation
// column is in the same 0…1 units); results are clamped and premultiplied again.
class MatrixColorFilter final : public ColorFilter {
 public:
  // Null when a value is not finite.
  static Ref<ColorFilter> make(const std::array<float, 20>& rowMajor);
  bool encode(ByteWriter& w, const ImageHandleFn& images) const override;
  bool filterColor(Color4f* color) const override;
  const std::array<float, 20>& matrix() const { return m_; }

 private:
  explicit MatrixColorFilter(const std::array<float, 20>& m) : m_(m) {}
  std::array<float, 20> m_;
};

// The colour blended over (as source) the filtered colour (as destination) with mode.
class BlendColorFilter final : public ColorFilter {
 public:
  static Ref<ColorFilter> make(const Color4f& color, BlendMode mode);
  bool encode(ByteWriter& w, const ImageHandleFn& images) const override;
  bool coloursTransparency() const override;

 private:
  BlendColorFilter(const Color4f& c, BlendMode m) : color_(c), mode_(m) {}
  Color4f color_;
  BlendMode mode_;
};

// outer(inner(colour)); either alone when the other is null.
class ComposeColorFilter final : public ColorFilter {
 public:
  static Ref<ColorFilter> make(Ref<ColorFilter> outer, Ref<ColorFilter> inner);
  bool encode(ByteWriter& w, const ImageHandleFn& images) const override;
  // Both filters in turn, when both can be run here.
  bool filterColor(Color4f* color) const override;
  bool coloursTransparency() const override { return inner_->coloursTransparency() || outer_->coloursTransparency(); }

 private:
  ComposeColorFilter(Ref<ColorFilter> o, Ref<ColorFilter> i) : outer_(std::move(o)), inner_(std::move(i)) {}
  Ref<ColorFilter> outer_, inner_;
};

}  // namespace tarvo::gfx
