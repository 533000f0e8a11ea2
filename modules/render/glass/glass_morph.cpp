/*
 * Draws the glass morph in two stages: it renders the distance field of two rounded rectangles,
 * then warps the captured content through it. prepare opens the source surface for the script's
 * drawing, restore closes it, and draw reads both surfaces and paints on the target canvas. When a
 * merge blur is set, draw sends the field through blurField, which follows fieldBlurPlan:
 * shrinking passes first, then a final Gaussian pair. The origin and scale stored by prepare are
 * used again by draw, so prepare must come first.
 */
#include "glass/glass_morph.h"

#include <cmath>
#include <cstring>

#include "gfx/paint.h"
#include "gfx/runtime_effect.h"
#include "gfx/shaders.h"

namespace tarvo::render::glass {

namespace {

// Lays the floats out back to back with no padding, so the order and count in the lists below must
// match the effect's uniform block exactly.
std::vector<std::uint8_t> pack(std::initializer_list<float> values) {
  std::vector<std::uint8_t> out(values.size() * 4);
  std::memcpy(out.data(), values.begin(), out.size());
  return out;
}

float f(double v) { return static_cast<float>(v); }

// The fixed downsampling kernels: centre weight, then six pairs (offset, weight).
constexpr float kQuarterCentre = 0.1889937f;
// The centre weight plus twice the pair weights comes to 1, here 0.1889937 + 2 × 0.4055032, so a
// flat field keeps its value. A changed weight has to be balanced by the others.
constexpr float kQuarterOffsets[6] = {1.9716856f, 3.9435523f, 5.9157763f, 7.8885255f, 9.861954f, 11.8362f};
constexpr float kQuarterWeights[6] = {0.1690071f, 0.1208576f, 0.0691099f, 0.0315997f, 0.0115524f, 0.0033765f};
constexpr float kHalfCentre = 0.2534249f;
constexpr float kHalfOffsets[3] = {1.9513265f, 3.9035668f, 5.8575673f};
constexpr float kHalfWeights[3] = {0.2094565f, 0.1182465f, 0.0455846f};

void setOffset(FieldBlurUniforms& k, BlurAxis axis, int pair, float offset) {
  // Two pairs share each four-float vector, x before y: pair 3 on the vertical axis goes to
  // offsets[1][3]. The other axis keeps its initial 0, so the taps stay on one line.
  const int component = (pair % 2) * 2 + (axis == BlurAxis::kVertical ? 1 : 0);
  k.offsets[pair / 2][component] = offset;
}
void setWeight(FieldBlurUniforms& k, int slot, float weight) { k.weights[slot / 4][slot % 4] = weight; }

}  // namespace

std::uint32_t morphSurfaceHandle(double value) {
  // Written as a negated comparison so that not-a-number also gives 0. The upper bound is tested
  // before the cast because converting an out-of-range double to an integer is undefined.
  if (!(value > 0)) return 0;
  if (value >= 4294967296.0) return 0xffffffffu;
  return static_cast<std::uint32_t>(value);
}

std::vector<std::uint8_t> morphFieldUniforms(const MorphParams& p, float scale) {
  const float inv = 1 / scale;
  // With blur 10 and scale 2 the padding is 0.5 + 28 = 28.5 points; without blur it is -1.
  // Rectangles are passed as centre and half size: x 10 with width 40 becomes 30 and 20.
  const float padding = p[12] > 0 ? inv + 2.8f * f(p[12]) : -1.f;
  return pack({f(p[0] + p[2] / 2), f(p[1] + p[3] / 2), f(p[2] / 2), f(p[3] / 2),  // firstRect
               f(p[4]), 0, 0, inv,                                                // firstCorner
               f(p[5] + p[7] / 2), f(p[6] + p[8] / 2), f(p[7] / 2), f(p[8] / 2),  // secondRect
               f(p[9]), 0, 0, inv,                                                // secondCorner
               scale, padding});
}

// Takes the shape from the first rectangle alone; the second one reaches the warp through the
// field image. The two matrices are inverses of each other, with inv and scale on their diagonals,
// so scale must not be 0. The bevel height is held at 1e-6 or more to keep it above zero.
std::vector<std::uint8_t> morphWarpUniforms(const MorphParams& p, float scale) {
  const float inv = 1 / scale;
  return pack({f(p[0] + p[2] / 2),
               f(p[1] + p[3] / 2),  // center
               f(p[2] / 2),
               f(p[3] / 2),  // halfSize
               f(p[4]),
               inv,  // radius, px
               inv,
               0,
               0,
               inv,
               0,
               0,  // toPoints, toPointsB
               scale,
               0,
               0,
               scale,
               0,
               0,  // toDevice, toDeviceB
               std::max(f(p[10]), 1e-6f),
               1,
               0,
               0,  // warp
               1,
               0,
               0,
               f(p[11])});  // warpRotation
}

// Writes 16 + 64 + 32 = 112 bytes in the order sampling, offsets, weights; the destination
// positions depend on those sizes.
std::vector<std::uint8_t> FieldBlurUniforms::bytes() const {
  std::vector<std::uint8_t> out(28 * 4);
  std::memcpy(out.data(), sampling, 16);
  std::memcpy(out.data() + 16, offsets, 64);
  std::memcpy(out.data() + 80, weights, 32);
  return out;
}

// Computes Gaussian weights for taps 0 to 13, normalises them and merges neighbours so that one
// linear sample does the work of two. The variance must be above 0, since the centre tap would
// otherwise divide 0 by 0.
FieldBlurUniforms fieldBlurKernel(BlurAxis axis, double g) {
  double w[14];
  double total = 0;
  for (int k = 0; k <= 13; ++k) {
    w[k] = std::exp(-double(k * k) / (2 * g));
    // Taps other than the centre exist on both sides, so they count twice in the sum.
    total += k == 0 ? w[k] : 2 * w[k];
  }
  FieldBlurUniforms out;
  out.sampling[0] = out.sampling[1] = 1;
  // Pair 0 folds the centre tap in with tap 1.
  const double w0 = w[0] / total, w1 = w[1] / total;
  // Each side takes half of the centre weight together with tap 1, and the offset is their
  // weighted mean: w0 0.2 and w1 0.15 give 0.15 / 0.25 = 0.6.
  setOffset(out, axis, 0, f(w1 / (w1 + 0.5 * w0)));
  double rest = 0;
  for (int j = 1; j <= 6; ++j) {
    const double a = w[2 * j] / total, b = w[2 * j + 1] / total;
    // Sampling between texels 2j and 2j+1 in proportion to their weights equals reading both: for
    // j 1, weights 0.06 and 0.04 become one tap of 0.1 at 2.4.
    double weight = a + b, offset = 2 * j + b / weight;
    // Drops pairs too light to matter. It also clears the not-a-number offset that arises when
    // both weights have underflowed to 0.
    if (weight < 0.002) weight = offset = 0;
    setOffset(out, axis, j, f(offset));
    setWeight(out, j, f(weight));
    rest += weight;
  }
  // Pair 0 gets what is left of one side's half, including the weight of dropped pairs, so the two
  // sides together still sum to 1.
  setWeight(out, 0, f(0.5 - rest));
  return out;
}

// Expects a factor of 4 or 2: the kernel choice tests for 4 alone, and anything else would get the
// half-size weights.
FieldBlurUniforms fieldDownsampleKernel(BlurAxis axis, int factor) {
  FieldBlurUniforms out;
  out.sampling[axis == BlurAxis::kHorizontal ? 0 : 1] = float(factor);
  out.sampling[axis == BlurAxis::kHorizontal ? 1 : 0] = 1;
  out.sampling[2] = 1;  // downsampling: a centre tap, then the pairs
  const bool quarter = factor == 4;
  setWeight(out, 0, quarter ? kQuarterCentre : kHalfCentre);
  const int pairs = quarter ? 6 : 3;
  for (int i = 0; i < pairs; ++i) {
    setOffset(out, axis, i, quarter ? kQuarterOffsets[i] : kHalfOffsets[i]);
    // Slot 0 holds the centre tap here, so pair i has its weight in slot i + 1. In fieldBlurKernel
    // pair and weight share the same index.
    setWeight(out, i + 1, quarter ? kQuarterWeights[i] : kHalfWeights[i]);
  }
  return out;
}

// Shrinking by 4 divides a variance in pixels squared by 16, shrinking by 2 divides it by 4, and
// each step also takes off a constant. For g 400 one quarter step leaves 23.8975 and no halving
// follows. For g 64 a quarter step would leave 2.8975, under the 3.5 limit, so two halvings run
// instead: 13.44, then 0.8.
FieldBlurPlan fieldBlurPlan(double g) {
  FieldBlurPlan plan;
  // Both limits follow from the first variance.
  const double limit4 = g > 100 ? 7.5 : 3.5, limit2 = g > 100 ? 56.25 : 12.25;
  while (g / 16 - 1.1025 >= limit4) {
    ++plan.quarterPasses;
    g = g / 16 - 1.1025;
  }
  while (g > limit2) {
    ++plan.halfPasses;
    g = g / 4 - 2.56;
  }
  plan.finalVariance = g;
  return plan;
}

GlassMorph::GlassMorph(gfx::Ref<gfx::Surface> source, gfx::Ref<gfx::Surface> field, double fieldX, double fieldY)
    : source_(std::move(source)), field_(std::move(field)), fieldX_(f(fieldX)), fieldY_(f(fieldY)) {}

// Balances the canvas save if the morph is destroyed between prepare and restore.
GlassMorph::~GlassMorph() { restore(); }

// Call restore before preparing again: a single flag records the open save, so restore undoes just
// one.
void GlassMorph::prepare(double x, double y, double scale) {
  originX_ = f(x);
  originY_ = f(y);
  scale_ = f(scale);
  if (!source_) return;
  gfx::Canvas* canvas = source_->getCanvas();
  canvas->clear(0);
  canvas->save();
  // Scale comes before translate so that the origin lands on pixel 0: with x 10 and scale 2, a
  // point at 15 is drawn at pixel 10.
  canvas->scale(scale_, scale_);
  canvas->translate(-originX_, -originY_);
  prepared_ = true;
}

void GlassMorph::restore() {
  // Makes a repeated restore harmless, and also guards the null source, for which prepare never
  // sets the flag.
  if (!prepared_) return;
  source_->getCanvas()->restore();
  prepared_ = false;
}

// Each pass replaces image with its own output, which the next pass reads. fieldScale is
// multiplied by the total shrink so that draw can stretch the small result back: one quarter step
// and one half step give 8. A failed pass returns null.
gfx::Ref<gfx::Image> GlassMorph::blurField(EffectLibrary& library, gfx::Ref<gfx::Image> image, float sigma,
                                           float* fieldScale) {
  EffectRef blur = library.fieldBlurEffect();
  if (!blur) return nullptr;
  // One pass: the axis shrinks by factor (rounded up) into a surface like the field surface.
  const auto pass = [&](BlurAxis axis, int factor, const FieldBlurUniforms& kernel) -> bool {
    const bool horizontal = axis == BlurAxis::kHorizontal;
    // Rounding up keeps the last partial group of pixels: width 101 shrunk by 4 becomes 26, not
    // 25. It also keeps a narrow field at least 1 pixel wide.
    const int w = horizontal ? (image->width() + factor - 1) / factor : image->width();
    const int h = horizontal ? image->height() : (image->height() + factor - 1) / factor;
    gfx::Ref<gfx::Surface> out = field_->makeSurface(w, h);
    if (!out) return false;
    auto input =
        gfx::ImageShader::make(image, gfx::TileMode::kClamp, gfx::TileMode::kClamp, gfx::SamplingOptions::linear());
    if (!input) return false;
    auto shader = blur->makeShader(kernel.bytes(), {input}, nullptr, nullptr);
    if (!shader) return false;
    gfx::Paint paint;
    paint.setShader(shader);
    // Source mode overwrites the new surface instead of blending with what it holds.
    paint.setBlendMode(gfx::BlendMode::kSrc);
    out->getCanvas()->drawRect(gfx::Rect::makeWH(float(w), float(h)), paint);
    image = out->makeImageSnapshot();
    return bool(image);
  };
  const FieldBlurPlan plan = fieldBlurPlan(double(sigma) * sigma);
  for (int i = 0; i < plan.quarterPasses; ++i) {
    if (!pass(BlurAxis::kHorizontal, 4, fieldDownsampleKernel(BlurAxis::kHorizontal, 4)) ||
        !pass(BlurAxis::kVertical, 4, fieldDownsampleKernel(BlurAxis::kVertical, 4)))
      return nullptr;
    *fieldScale *= 4;
  }
  for (int i = 0; i < plan.halfPasses; ++i) {
    if (!pass(BlurAxis::kHorizontal, 2, fieldDownsampleKernel(BlurAxis::kHorizontal, 2)) ||
        !pass(BlurAxis::kVertical, 2, fieldDownsampleKernel(BlurAxis::kVertical, 2)))
      return nullptr;
    *fieldScale *= 2;
  }
  if (!pass(BlurAxis::kHorizontal, 1, fieldBlurKernel(BlurAxis::kHorizontal, plan.finalVariance)) ||
      !pass(BlurAxis::kVertical, 1, fieldBlurKernel(BlurAxis::kVertical, plan.finalVariance)))
    return nullptr;
  return image;
}

// Everything that can fail is made before the target canvas is touched, so a false result leaves
// that canvas unchanged, though the field surface may already have been redrawn.
bool GlassMorph::draw(EffectLibrary& library, const MorphParams& params, gfx::Canvas& canvas) {
  if (!source_ || !field_) return false;
  const float scale = scale_, inv = 1 / scale;
  EffectRef pairField = library.materialEffect(static_cast<std::int32_t>(EffectProgram::kShapePairField));
  EffectRef fieldWarp = library.materialEffect(static_cast<std::int32_t>(EffectProgram::kFieldWarp));
  if (!pairField || !fieldWarp) return false;
  auto fieldShader = pairField->makeShader(morphFieldUniforms(params, scale), {}, nullptr, nullptr);
  if (!fieldShader) return false;

  // The field at device resolution, where the field surface sits in the source surface.
  gfx::Canvas* fieldCanvas = field_->getCanvas();
  fieldCanvas->save();
  // Shifts the field surface so that the shader is evaluated in the source surface's pixel
  // coordinates, which lets field and source line up in the warp.
  fieldCanvas->translate(-fieldX_, -fieldY_);
  gfx::Paint fieldPaint;
  fieldPaint.setShader(fieldShader);
  fieldPaint.setBlendMode(gfx::BlendMode::kSrc);
  fieldCanvas->drawRect(gfx::Rect::makeXYWH(fieldX_, fieldY_, float(field_->width()), float(field_->height())),
                        fieldPaint);
  fieldCanvas->restore();
  gfx::Ref<gfx::Image> fieldImage = field_->makeImageSnapshot();

  float fieldScale = 1;
  // The blur is given in points and converted to device pixels here. Negative values count as 0,
  // and then the field is used unblurred at scale 1.
  const float sigma = scale * std::max(f(params[12]), 0.f);
  if (fieldImage && sigma > 0) fieldImage = blurField(library, fieldImage, sigma, &fieldScale);
  gfx::Ref<gfx::Image> sourceImage = source_->makeImageSnapshot();
  if (!fieldImage || !sourceImage) return false;

  auto src =
      gfx::ImageShader::make(sourceImage, gfx::TileMode::kDecal, gfx::TileMode::kDecal, gfx::SamplingOptions::linear());
  gfx::Matrix local = gfx::Matrix::translate(fieldX_, fieldY_);
  // Places the shrunken field back over its full-size area: with fieldX_ 10 and fieldScale 4,
  // field pixel 3 lands at 10 + 3 × 4 = 22.
  local.preScale(fieldScale, fieldScale);
  auto field = gfx::ImageShader::make(fieldImage, gfx::TileMode::kClamp, gfx::TileMode::kClamp,
                                      gfx::SamplingOptions::linear(), &local);
  if (!src || !field) return false;
  auto warp = fieldWarp->makeShader(morphWarpUniforms(params, scale), {src, field}, nullptr, nullptr);
  if (!warp) return false;
  canvas.save();
  // Undoes the mapping set by prepare, so that the rectangle measured in source pixels covers the
  // captured area in points, starting at the origin.
  canvas.translate(originX_, originY_);
  canvas.scale(inv, inv);
  gfx::Paint paint;
  paint.setShader(warp);
  canvas.drawRect(gfx::Rect::makeWH(float(source_->width()), float(source_->height())), paint);
  canvas.restore();
  return true;
}

}  // namespace tarvo::render::glass
