#include "image_filters.h"

#include "command_format.h"

#include <cmath>
#include <vector>

namespace tarvo::gfx {

namespace {

using cmd::ImageFilterKind;

// One node of the tree: its kind, numbers, an optional colour filter and its inputs.
class FilterNode final : public ImageFilter {
public:
    FilterNode(ImageFilterKind kind, std::vector<float> numbers, std::vector<uint32_t> words,
               std::vector<Ref<ImageFilter>> inputs, Ref<ColorFilter> colorFilter = nullptr,
               Ref<Blender> blender = nullptr)
        : kind_(kind), numbers_(std::move(numbers)), words_(std::move(words)), inputs_(std::move(inputs)),
          colorFilter_(std::move(colorFilter)), blender_(std::move(blender)) {}

    bool encode(ByteWriter& w, const ImageHandleFn& images) const override {
        w.u32(uint32_t(kind_));
        w.u32(uint32_t(numbers_.size()));
        w.floats(numbers_.data(), numbers_.size());
        w.u32(uint32_t(words_.size()));
        for (uint32_t v : words_) w.u32(v);
        if (kind_ == ImageFilterKind::kColorFilter && !colorFilter_->encode(w, images)) return false;
        if (blender_ && !blender_->encode(w)) return false;
        w.u32(uint32_t(inputs_.size()));
        for (const auto& input : inputs_) {
            w.u32(input ? 1u : 0u);
            if (input && !input->encode(w, images)) return false;
        }
        return true;
    }

private:
    ImageFilterKind kind_;
    std::vector<float> numbers_;
    std::vector<uint32_t> words_;
    std::vector<Ref<ImageFilter>> inputs_;
    Ref<ColorFilter> colorFilter_;
    Ref<Blender> blender_;
};

bool finite(std::initializer_list<float> values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

Ref<ImageFilter> node(ImageFilterKind kind, std::vector<float> numbers, std::vector<uint32_t> words,
                      std::vector<Ref<ImageFilter>> inputs, Ref<ColorFilter> colorFilter = nullptr) {
    return Ref<ImageFilter>::adopt(
        new FilterNode(kind, std::move(numbers), std::move(words), std::move(inputs), std::move(colorFilter)));
}

}  // namespace

Ref<ImageFilter> ImageFilters::blur(float sigmaX, float sigmaY, TileMode tile, Ref<ImageFilter> input) {
    if (!finite({sigmaX, sigmaY}) || sigmaX < 0 || sigmaY < 0) return nullptr;
    return node(ImageFilterKind::kBlur, {sigmaX, sigmaY}, {uint32_t(tile)}, {std::move(input)});
}

Ref<ImageFilter> ImageFilters::colorFilter(Ref<ColorFilter> filter, Ref<ImageFilter> input) {
    if (!filter) return input;
    return node(ImageFilterKind::kColorFilter, {}, {}, {std::move(input)}, std::move(filter));
}

Ref<ImageFilter> ImageFilters::matrixTransform(const Matrix& m, const SamplingOptions& s, Ref<ImageFilter> input) {
    const auto& v = m.values();
    for (float f : v)
        if (!std::isfinite(f)) return nullptr;
    if (!m.invert()) return nullptr;
    std::vector<float> numbers(v.begin(), v.end());
    numbers.push_back(s.cubicB);
    numbers.push_back(s.cubicC);
    return node(ImageFilterKind::kMatrixTransform, std::move(numbers),
                {uint32_t(s.filter), uint32_t(s.mipmap), s.useCubic ? 1u : 0u}, {std::move(input)});
}

Ref<ImageFilter> ImageFilters::compose(Ref<ImageFilter> outer, Ref<ImageFilter> inner) {
    if (!outer) return inner;
    if (!inner) return outer;
    return node(ImageFilterKind::kCompose, {}, {}, {std::move(outer), std::move(inner)});
}

Ref<ImageFilter> ImageFilters::offset(float dx, float dy, Ref<ImageFilter> input) {
    if (!finite({dx, dy})) return nullptr;
    return node(ImageFilterKind::kOffset, {dx, dy}, {}, {std::move(input)});
}

Ref<ImageFilter> ImageFilters::dropShadow(float dx, float dy, float sigmaX, float sigmaY, const Color4f& c,
                                          bool shadowOnly, Ref<ImageFilter> input) {
    if (!finite({dx, dy, sigmaX, sigmaY, c.r, c.g, c.b, c.a}) || sigmaX < 0 || sigmaY < 0) return nullptr;
    return node(ImageFilterKind::kDropShadow, {dx, dy, sigmaX, sigmaY, c.r, c.g, c.b, c.a}, {shadowOnly ? 1u : 0u},
                {std::move(input)});
}

Ref<ImageFilter> ImageFilters::arithmetic(float k1, float k2, float k3, float k4, bool enforcePremul,
                                          Ref<ImageFilter> background, Ref<ImageFilter> foreground) {
    if (!finite({k1, k2, k3, k4})) return nullptr;
    return node(ImageFilterKind::kArithmetic, {k1, k2, k3, k4}, {enforcePremul ? 1u : 0u},
                {std::move(background), std::move(foreground)});
}

Ref<ImageFilter> ImageFilters::blend(BlendMode mode, Ref<ImageFilter> background, Ref<ImageFilter> foreground) {
    return node(ImageFilterKind::kBlend, {}, {uint32_t(mode)}, {std::move(background), std::move(foreground)});
}

Ref<ImageFilter> ImageFilters::blend(Ref<Blender> blender, Ref<ImageFilter> background, Ref<ImageFilter> foreground) {
    if (!blender) return nullptr;
    return Ref<ImageFilter>::adopt(new FilterNode(ImageFilterKind::kBlend, {}, {cmd::kBlendFilterBlender},
                                                  {std::move(background), std::move(foreground)}, nullptr,
                                                  std::move(blender)));
}

Ref<MaskFilter> BlurMaskFilter::make(BlurStyle style, float sigma, bool respectCTM) {
    if (!std::isfinite(sigma) || !(sigma > 0)) return nullptr;
    return Ref<MaskFilter>::adopt(new BlurMaskFilter(style, sigma, respectCTM));
}

bool BlurMaskFilter::encode(ByteWriter& w) const {
    w.u32(uint32_t(style_));
    w.f32(sigma_);
    w.u32(respectCTM_ ? 1u : 0u);
    return true;
}

}  // namespace tarvo::gfx
