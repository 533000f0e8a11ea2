/*
 * Builds colour filters and writes each into a command stream as a kind tag followed by its
 * operands. The factories refuse non-finite values, so a filter that exists can be encoded without
 * checking them again. A composition nests, with its children's encodings following its own tag.
 */
#include "color_filters.h"

#include "command_format.h"

#include <algorithm>
#include <cmath>

namespace tarvo::gfx {

Ref<ColorFilter> MatrixColorFilter::make(const std::array<float, 20>& rowMajor) {
  for (float v : rowMajor)
    if (!std::isfinite(v)) return nullptr;
  return Ref<ColorFilter>::adopt(new MatrixColorFilter(rowMajor));
}

bool MatrixColorFilter::encode(ByteWriter& w, const ImageHandleFn&) const {
  w.u32(uint32_t(cmd::ColorFilterKind::kMatrix));
  w.floats(m_.data(), 20);
  return true;
}

Ref<ColorFilter> BlendColorFilter::make(const Color4f& color, BlendMode mode) {
  if (!std::isfinite(color.r) || !std::isfinite(color.g) || !std::isfinite(color.b) || !std::isfinite(color.a))
    return nullptr;
  return Ref<ColorFilter>::adopt(new BlendColorFilter(color, mode));
}

// Every row reads the copied input, so a new red never feeds green. With red 0.8, a row of 1 0 0 0
// 0.5 gives 1.3, clamped to 1.
bool MatrixColorFilter::filterColor(Color4f* color) const {
  const float in[5] = {color->r, color->g, color->b, color->a, 1};
  float out[4];
  for (int row = 0; row < 4; ++row) {
    float v = 0;
    for (int k = 0; k < 5; ++k) v += m_[size_t(row * 5 + k)] * in[k];
    out[row] = std::clamp(v, 0.f, 1.f);
  }
  *color = {out[0], out[1], out[2], out[3]};
  return true;
}

bool BlendColorFilter::encode(ByteWriter& w, const ImageHandleFn&) const {
  w.u32(uint32_t(cmd::ColorFilterKind::kBlend));
  const float c[4] = {color_.r, color_.g, color_.b, color_.a};
  w.floats(c, 4);
  w.u32(uint32_t(mode_));
  return true;
}

bool BlendColorFilter::coloursTransparency() const {
  // Over a transparent destination the modes that keep any of the source show the colour.
  switch (mode_) {
    case BlendMode::kClear:
    case BlendMode::kDst:
    case BlendMode::kSrcIn:
    case BlendMode::kDstIn:
    case BlendMode::kDstOut:
    case BlendMode::kSrcATop:
    // Each of these scales the source by the destination, which is zero here, or drops it.
    case BlendMode::kModulate: return false;
    default: return color_.a > 0;
  }
}

// Two nulls give null.
Ref<ColorFilter> ComposeColorFilter::make(Ref<ColorFilter> outer, Ref<ColorFilter> inner) {
  if (!outer) return inner;
  if (!inner) return outer;
  return Ref<ColorFilter>::adopt(new ComposeColorFilter(std::move(outer), std::move(inner)));
}

// Outer goes first, though it is applied last. A false return can leave a partial encoding in w,
// which is why RasterCanvas::encodable tries a scratch buffer first.
bool ComposeColorFilter::encode(ByteWriter& w, const ImageHandleFn& images) const {
  w.u32(uint32_t(cmd::ColorFilterKind::kCompose));
  return outer_->encode(w, images) && inner_->encode(w, images);
}

bool ComposeColorFilter::filterColor(Color4f* color) const {
  // Working on a copy leaves the caller's colour untouched when either filter fails.
  Color4f c = *color;
  if (!inner_->filterColor(&c) || !outer_->filterColor(&c)) return false;
  *color = c;
  return true;
}

}  // namespace tarvo::gfx
