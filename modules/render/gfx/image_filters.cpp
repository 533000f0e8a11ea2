/*
 * Builds trees of image filters, writes them out as bytes and works out which device pixels they
 * cover or read. The factories check their arguments and pack them into one node type, whose kind
 * decides what each slot of its float and word lists means. A slot moved in a factory must
 * therefore move in both bounds switches too. A null input stands for the source being filtered.
 * bounds() carries an area from the source to the output and readBounds() carries one back; both
 * recurse through the free functions, which supply an answer when a filter has none.
 */
#include "image_filters.h"

#include "command_format.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarvo::gfx {

namespace {

using cmd::ImageFilterKind;

// One node of the tree: its kind, numbers, an optional colour filter and its inputs.
class FilterNode final : public ImageFilter {
 public:
  // A kColorFilter node must get a colour filter: encode() and bounds() use it without a null
  // test.
  FilterNode(ImageFilterKind kind, std::vector<float> numbers, std::vector<uint32_t> words,
             std::vector<Ref<ImageFilter>> inputs, Ref<ColorFilter> colorFilter = nullptr,
             Ref<Blender> blender = nullptr)
      : kind_(kind),
        numbers_(std::move(numbers)),
        words_(std::move(words)),
        inputs_(std::move(inputs)),
        colorFilter_(std::move(colorFilter)),
        blender_(std::move(blender)) {}
  // A shader filter's shader (may be null: nothing), or an image filter's image (named by its
  // handle in the first word).
  Ref<Shader> shader;
  // Set after construction, like shader; encode() puts the handle in place of the stored first
  // word.
  Ref<Image> image;

  // Writes kind, floats, words, the optional parts and then the inputs, depth first. On false the
  // writer already holds part of the tree, so those bytes are of no use to the caller.
  bool encode(ByteWriter& w, const ImageHandleFn& images) const override {
    w.u32(uint32_t(kind_));
    w.u32(uint32_t(numbers_.size()));
    w.floats(numbers_.data(), numbers_.size());
    w.u32(uint32_t(words_.size()));
    for (size_t i = 0; i < words_.size(); ++i) {
      if (i == 0 && image) {
        const uint32_t handle = images ? images(*image) : 0;
        // Handle 0 means there is no native image to name, which fails the whole tree.
        if (!handle) return false;
        w.u32(handle);
        continue;
      }
      w.u32(words_[i]);
    }
    // No presence flag precedes the colour filter, as the kind implies it; a shader may be null
    // and so needs one.
    if (kind_ == ImageFilterKind::kColorFilter && !colorFilter_->encode(w, images)) return false;
    if (kind_ == ImageFilterKind::kShader) {
      w.u32(shader ? 1u : 0u);
      if (shader && !shader->encode(w, images)) return false;
    }
    // The blender has no flag either: kBlendFilterBlender in the first word, where a mode would
    // be, announces it.
    if (blender_ && !blender_->encode(w)) return false;
    w.u32(uint32_t(inputs_.size()));
    for (const auto& input : inputs_) {
      // The flag tells a null input, meaning the source, from a nested filter that follows.
      w.u32(input ? 1u : 0u);
      if (input && !input->encode(w, images)) return false;
    }
    return true;
  }

  IRect bounds(const IRect& src, const Matrix& ctm) const;
  bool filterBounds(const IRect& src, const Matrix& ctm, IRect* out) const override {
    *out = bounds(src, ctm);
    return true;
  }
  IRect readBounds(const IRect& dst, const Matrix& ctm) const;
  bool inputBounds(const IRect& dst, const Matrix& ctm, IRect* out) const override {
    *out = readBounds(dst, ctm);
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

// Device lengths of a local unit along x and y, and a local vector on the device.
float unitX(const Matrix& m) { return std::hypot(m[0], m[3]); }
// Takes the second column without its translation, so a uniform scale of 2 gives 2 at any
// rotation.
float unitY(const Matrix& m) { return std::hypot(m[1], m[4]); }
// Subtracting the mapped origin cancels the translation, which must not count towards an offset.
Point deviceVector(const Matrix& m, float dx, float dy) {
  const Point a = m.mapXY(0, 0), b = m.mapXY(dx, dy);
  return {b.x - a.x, b.y - a.y};
}
// An empty rectangle stays empty, since growing it would invent pixels where there is no input.
// Negative amounts shrink.
IRect outset(const IRect& r, float dx, float dy) {
  if (r.isEmpty()) return r;
  return Rect{float(r.left) - dx, float(r.top) - dy, float(r.right) + dx, float(r.bottom) + dy}.roundOut();
}
// Rounding out keeps partly covered pixels: 0..10 moved by 0.5 becomes 0..11.
IRect offsetBy(const IRect& r, Point d) {
  if (r.isEmpty()) return r;
  return Rect{float(r.left) + d.x, float(r.top) + d.y, float(r.right) + d.x, float(r.bottom) + d.y}.roundOut();
}
// Empty sides are skipped, as their coordinates would otherwise stretch the union.
IRect join(const IRect& a, const IRect& b) {
  if (a.isEmpty()) return b;
  if (b.isEmpty()) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}
// What stands for "everything": a shader's output has no edge.
constexpr IRect kUnbounded{-(1 << 29), -(1 << 29), 1 << 29, 1 << 29};
// r's pixels, kept within kUnbounded (a rectangle grown or moved from it stays a valid one);
// unbounded where r is not finite.
IRect withinUnbounded(const Rect& r) {
  if (!r.isFinite()) return kUnbounded;
  // The limits are powers of two, so they convert to float exactly and come back unchanged.
  const auto clamp = [](float v) { return std::clamp(v, float(kUnbounded.left), float(kUnbounded.right)); };
  return Rect{clamp(r.left), clamp(r.top), clamp(r.right), clamp(r.bottom)}.roundOut();
}
// As outset(), but clamped, because readBounds() can pass kUnbounded down through several growing
// filters.
IRect grownBy(const IRect& r, float dx, float dy) {
  if (r.isEmpty()) return r;
  return withinUnbounded({float(r.left) - dx, float(r.top) - dy, float(r.right) + dx, float(r.bottom) + dy});
}
IRect movedBy(const IRect& r, Point d) {
  if (r.isEmpty()) return r;
  return withinUnbounded({float(r.left) + d.x, float(r.top) + d.y, float(r.right) + d.x, float(r.bottom) + d.y});
}

// Needed besides the range tests in the factories, since a NaN compares false with sigmaX < 0 and
// would get through.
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

// Gives the device pixels the output can cover when the source covers src.
IRect FilterNode::bounds(const IRect& src, const Matrix& ctm) const {
  // Evaluates input i first, so each case only adds its own effect. The shader and image kinds
  // have no inputs and must not call this.
  const auto in = [&](size_t i, const IRect& from) {
    return inputs_[i] ? imageFilterBounds(*inputs_[i], from, ctm) : from;
  };
  const auto& v = numbers_;
  switch (kind_) {
    case ImageFilterKind::kBlur:
      // Three sigmas, in device pixels: sigma 2 under a scale of 1.5 reaches 9 pixels to each
      // side.
      return outset(in(0, src), std::ceil(3 * v[0] * unitX(ctm)), std::ceil(3 * v[1] * unitY(ctm)));
    case ImageFilterKind::kColorFilter: {
      // A filter that colours transparency covers everything.
      return colorFilter_->coloursTransparency() ? kUnbounded : in(0, src);
    }
    case ImageFilterKind::kMatrixTransform: {
      const IRect from = in(0, src);
      const auto inverse = ctm.invert();
      // Without an inverse the local matrix cannot be expressed on the device, so the input's area
      // is returned as it is.
      if (!inverse || from.isEmpty()) return from;
      const Matrix local = Matrix::makeAll(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
      // Goes from device to local, applies the matrix and returns to the device. With ctm a scale
      // of 2, a local shift of 10 becomes a device shift of 20.
      const Matrix device = Matrix::concat(Matrix::concat(ctm, local), *inverse);
      return device.mapRect(from.toRect()).roundOut();
    }
    // Input 0 is the outer filter and input 1 the inner, so the inner result feeds the outer.
    case ImageFilterKind::kCompose: return in(0, in(1, src));
    case ImageFilterKind::kOffset: return offsetBy(in(0, src), deviceVector(ctm, v[0], v[1]));
    case ImageFilterKind::kDropShadow: {
      const IRect from = in(0, src);
      const IRect shadow = offsetBy(outset(from, std::ceil(3 * v[2] * unitX(ctm)), std::ceil(3 * v[3] * unitY(ctm))),
                                    deviceVector(ctm, v[0], v[1]));
      // Word 0 is the shadow-only flag; when it is clear, the input is drawn too and its area
      // counts.
      return words_[0] == 1 ? shadow : join(shadow, from);
    }
    case ImageFilterKind::kArithmetic:
    case ImageFilterKind::kBlend: return join(in(0, src), in(1, src));
    case ImageFilterKind::kMorphology: {
      // Dilation grows the input by the radii, erosion shrinks it.
      const float sign = words_[0] == 1 ? 1.f : -1.f;
      // At scale 1, a radius of 3 turns 0..10 into -3..13 when dilating and 3..7 when eroding.
      return outset(in(0, src), sign * v[0] * unitX(ctm), sign * v[1] * unitY(ctm));
    }
    case ImageFilterKind::kDisplacement: {
      // Pixels move by at most half the scale either way, so a scale of 20 reaches 10 local units.
      // Input 1 is the colour being moved; input 0, the map, adds no area.
      const float reach = std::fabs(v[0]) / 2;
      return outset(in(1, src), reach * unitX(ctm), reach * unitY(ctm));
    }
    case ImageFilterKind::kShader: return shader ? kUnbounded : IRect{};
    // Depends on the destination rectangle alone, slots 4 to 7; src plays no part.
    case ImageFilterKind::kImage: return ctm.mapRect(Rect{v[4], v[5], v[6], v[7]}).roundOut();
  }
  return src;
}

// The reverse of bounds(): where each kind reads its inputs for an output over dst. Reaches
// are those of bounds(), so what is read covers whatever could land in dst.
IRect FilterNode::readBounds(const IRect& dst, const Matrix& ctm) const {
  if (dst.isEmpty()) return {};
  // With a null input the recursion ends, and the area asked for is read from the source itself.
  const auto in = [&](size_t i, const IRect& to) {
    return inputs_[i] ? imageFilterInputBounds(*inputs_[i], to, ctm) : to;
  };
  const auto& v = numbers_;
  // A blur spreads equally both ways, so the reach that grows the output also grows what is read.
  const auto blurReach = [&](float sigmaX, float sigmaY, const IRect& r) {
    return grownBy(r, std::ceil(3 * sigmaX * unitX(ctm)), std::ceil(3 * sigmaY * unitY(ctm)));
  };
  switch (kind_) {
    case ImageFilterKind::kBlur: return in(0, blurReach(v[0], v[1], dst));
    case ImageFilterKind::kColorFilter: return in(0, dst);
    case ImageFilterKind::kMatrixTransform: {
      const auto inverse = ctm.invert();
      // The mapping cannot be undone, so the input is asked for everything rather than too little.
      if (!inverse) return in(0, kUnbounded);
      const Matrix local = Matrix::makeAll(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
      const Matrix device = Matrix::concat(Matrix::concat(ctm, local), *inverse);
      const auto back = device.invert();
      // Under perspective the mapped corners need not bound what maps into dst.
      if (!back || device.hasPerspective()) return in(0, kUnbounded);
      // A pixel or two past dst, as the rasteriser reads it: the input's anti-aliased edge
      // then maps outside dst, and filtered sampling reads the texels around each point.
      return in(0, grownBy(withinUnbounded(back->mapRect(grownBy(dst, 2, 2).toRect())), 2, 2));
    }
    // The reverse order of bounds(): the outer filter says what it needs, and the inner one has to
    // produce that.
    case ImageFilterKind::kCompose: return in(1, in(0, dst));
    case ImageFilterKind::kOffset: {
      const Point d = deviceVector(ctm, v[0], v[1]);
      return in(0, movedBy(dst, {-d.x, -d.y}));
    }
    case ImageFilterKind::kDropShadow: {
      const Point d = deviceVector(ctm, v[0], v[1]);
      // A shadow pixel comes from the point one offset back, so dst moves against the offset
      // before it grows. At scale 1 with offset 10 and sigma 2, 100..200 becomes 90..190, then
      // 84..196.
      const IRect shadow = blurReach(v[2], v[3], movedBy(dst, {-d.x, -d.y}));
      // Unless only the shadow is drawn, the input also shows in its own place, so dst itself is
      // read as well.
      return in(0, words_[0] == 1 ? shadow : join(shadow, dst));
    }
    case ImageFilterKind::kArithmetic:
    case ImageFilterKind::kBlend: return join(in(0, dst), in(1, dst));
    case ImageFilterKind::kMorphology:
      // Dilation and erosion alike look across the radii.
      return in(0, grownBy(dst, std::ceil(v[0] * unitX(ctm)), std::ceil(v[1] * unitY(ctm))));
    case ImageFilterKind::kDisplacement: {
      const float reach = std::ceil(std::fabs(v[0]) / 2);
      // The map is read at the output pixel itself, the colour anywhere within reach of it.
      return join(in(0, dst), in(1, grownBy(dst, reach * unitX(ctm), reach * unitY(ctm))));
    }
    case ImageFilterKind::kShader:
    // These kinds produce their own pixels and read nothing from the source.
    case ImageFilterKind::kImage: return {};
  }
  return kUnbounded;
}

// A filter that cannot tell is taken to read everything: reading too much costs time, reading too
// little would lose pixels.
IRect imageFilterInputBounds(const ImageFilter& filter, const IRect& dst, const Matrix& ctm) {
  IRect out;
  return filter.inputBounds(dst, ctm, &out) ? out : kUnbounded;
}

// A filter that gives no answer is taken to leave the area as it was.
IRect imageFilterBounds(const ImageFilter& filter, const IRect& src, const Matrix& ctm) {
  IRect out;
  return filter.filterBounds(src, ctm, &out) ? out : src;
}

// A sigma of 0 is accepted and adds no reach on that axis.
Ref<ImageFilter> ImageFilters::blur(float sigmaX, float sigmaY, TileMode tile, Ref<ImageFilter> input) {
  if (!finite({sigmaX, sigmaY}) || sigmaX < 0 || sigmaY < 0) return nullptr;
  return node(ImageFilterKind::kBlur, {sigmaX, sigmaY}, {uint32_t(tile)}, {std::move(input)});
}

// With no filter there is nothing to apply, so the input is handed back. If that is null too, the
// null result means the source, not a rejected argument.
Ref<ImageFilter> ImageFilters::colorFilter(Ref<ColorFilter> filter, Ref<ImageFilter> input) {
  if (!filter) return input;
  return node(ImageFilterKind::kColorFilter, {}, {}, {std::move(input)}, std::move(filter));
}

// Slots 0 to 8 hold the matrix, which both bounds switches rebuild from there; the cubic
// coefficients follow it. A matrix without an inverse is rejected.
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

// A missing side acts as the identity, so a compose node has two real inputs.
Ref<ImageFilter> ImageFilters::compose(Ref<ImageFilter> outer, Ref<ImageFilter> inner) {
  if (!outer) return inner;
  if (!inner) return outer;
  return node(ImageFilterKind::kCompose, {}, {}, {std::move(outer), std::move(inner)});
}

Ref<ImageFilter> ImageFilters::offset(float dx, float dy, Ref<ImageFilter> input) {
  if (!finite({dx, dy})) return nullptr;
  return node(ImageFilterKind::kOffset, {dx, dy}, {}, {std::move(input)});
}

// The offset and sigmas come first because the bounds read slots 0 to 3; the colour after them
// does not affect the area.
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

// Constructs the node directly, as node() takes no blender. Null is rejected, because the marker
// word promises that a blender follows.
Ref<ImageFilter> ImageFilters::blend(Ref<Blender> blender, Ref<ImageFilter> background, Ref<ImageFilter> foreground) {
  if (!blender) return nullptr;
  return Ref<ImageFilter>::adopt(new FilterNode(ImageFilterKind::kBlend, {}, {cmd::kBlendFilterBlender},
                                                {std::move(background), std::move(foreground)}, nullptr,
                                                std::move(blender)));
}

namespace {
// Shared by dilate and erode, which differ only in word 0.
Ref<ImageFilter> morphology(float radiusX, float radiusY, bool dilate, Ref<ImageFilter> input) {
  if (radiusX < 0 || radiusY < 0) return nullptr;
  // A radius that is not a number leaves nothing to show.
  if (std::isnan(radiusX) || std::isnan(radiusY)) return ImageFilters::shader(nullptr);
  // The cap also turns an infinite radius into a finite number before the bounds multiply by it.
  radiusX = std::min(radiusX, cmd::kMaxMorphologyRadius * 64);
  radiusY = std::min(radiusY, cmd::kMaxMorphologyRadius * 64);
  return node(ImageFilterKind::kMorphology, {radiusX, radiusY}, {dilate ? 1u : 0u}, {std::move(input)});
}
}  // namespace

Ref<ImageFilter> ImageFilters::dilate(float radiusX, float radiusY, Ref<ImageFilter> input) {
  return morphology(radiusX, radiusY, true, std::move(input));
}

Ref<ImageFilter> ImageFilters::erode(float radiusX, float radiusY, Ref<ImageFilter> input) {
  return morphology(radiusX, radiusY, false, std::move(input));
}

// Channels are stored as numbers 0 to 3. The map goes in as input 0 and the colour as input 1, the
// order both bounds switches rely on.
Ref<ImageFilter> ImageFilters::displacementMap(ColorChannel xChannel, ColorChannel yChannel, float scale,
                                               Ref<ImageFilter> displacement, Ref<ImageFilter> color) {
  if (!std::isfinite(scale) || uint32_t(xChannel) > 3 || uint32_t(yChannel) > 3) return nullptr;
  return node(ImageFilterKind::kDisplacement, {scale}, {uint32_t(xChannel), uint32_t(yChannel)},
              {std::move(displacement), std::move(color)});
}

// A null shader is accepted and gives a filter that covers nothing; morphology() uses this for
// radii that are not numbers.
Ref<ImageFilter> ImageFilters::shader(Ref<Shader> shader, bool dither) {
  auto f = makeRef<FilterNode>(ImageFilterKind::kShader, std::vector<float>{}, std::vector<uint32_t>{dither ? 1u : 0u},
                               std::vector<Ref<ImageFilter>>{});
  f->shader = std::move(shader);
  return f;
}

Ref<ImageFilter> ImageFilters::image(Ref<Image> image, const Rect& src, const Rect& dst, const SamplingOptions& s) {
  if (!image || !src.isFinite() || !dst.isFinite() || src.isEmpty() || dst.isEmpty() || !finite({s.cubicB, s.cubicC}))
    return nullptr;
  // The source rectangle takes slots 0 to 3 and the destination 4 to 7. The leading 0 in the words
  // keeps the place of the handle, which is asked for only when encoding.
  auto f = makeRef<FilterNode>(ImageFilterKind::kImage,
                               std::vector<float>{src.left, src.top, src.right, src.bottom, dst.left, dst.top,
                                                  dst.right, dst.bottom, s.cubicB, s.cubicC},
                               std::vector<uint32_t>{0u, uint32_t(s.filter), uint32_t(s.mipmap), s.useCubic ? 1u : 0u},
                               std::vector<Ref<ImageFilter>>{});
  f->image = std::move(image);
  return f;
}

// Unlike the image blur, a sigma of 0 is refused here, so a caller gets null and not a mask filter
// without effect.
Ref<MaskFilter> BlurMaskFilter::make(BlurStyle style, float sigma, bool respectCTM) {
  if (!std::isfinite(sigma) || !(sigma > 0)) return nullptr;
  return Ref<MaskFilter>::adopt(new BlurMaskFilter(style, sigma, respectCTM));
}

// Nothing here depends on a handle or an input, so this cannot fail.
bool BlurMaskFilter::encode(ByteWriter& w) const {
  w.u32(uint32_t(style_));
  w.f32(sigma_);
  w.u32(respectCTM_ ? 1u : 0u);
  return true;
}

}  // namespace tarvo::gfx
