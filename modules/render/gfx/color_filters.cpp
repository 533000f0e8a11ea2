#include "color_filters.h"

#include "command_format.h"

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

bool BlendColorFilter::encode(ByteWriter& w, const ImageHandleFn&) const {
    w.u32(uint32_t(cmd::ColorFilterKind::kBlend));
    const float c[4] = {color_.r, color_.g, color_.b, color_.a};
    w.floats(c, 4);
    w.u32(uint32_t(mode_));
    return true;
}

Ref<ColorFilter> ComposeColorFilter::make(Ref<ColorFilter> outer, Ref<ColorFilter> inner) {
    if (!outer) return inner;
    if (!inner) return outer;
    return Ref<ColorFilter>::adopt(new ComposeColorFilter(std::move(outer), std::move(inner)));
}

bool ComposeColorFilter::encode(ByteWriter& w, const ImageHandleFn& images) const {
    w.u32(uint32_t(cmd::ColorFilterKind::kCompose));
    return outer_->encode(w, images) && inner_->encode(w, images);
}

}  // namespace tarvo::gfx
