#include "image_sampler.h"

#include "cubic_sample.h"
#include "image_rows.h"
#include "texel_lanes.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

namespace tarvo::raster {

namespace {

PremulColor mix(const PremulColor& a, const PremulColor& b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// Texels per device pixel of a map at a point, from its derivatives.
float texelScale(float dudx, float dvdx, float dudy, float dvdy) {
  return std::sqrt(std::max(dudx * dudx + dvdx * dvdx, dudy * dudy + dvdy * dvdy));
}

// The texel a nearest sample at u falls in: texel k takes (k, k + 1], so a pixel centre that
// maps exactly onto a texel edge takes the texel before it, as Skia's rasteriser
// rounds exact sample positions down (an image placed half a pixel off then takes each
// texel once).
int nearestTexel(float u) { return int(std::ceil(u)) - 1; }

// A column's two texels (byte offsets, clamped to left…right) and fixed-point fraction at
// texel coordinate u, as linearAt() takes them from 8-bit texels.
LinearColumn fixedColumn(float u, int left, int right) {
  const int32_t q = lanes::fixedTexelPoint(u, right);
  const int x0 = lanes::fixedTexel(q);
  return {std::clamp(x0, left, right) * 4, std::clamp(x0 + 1, left, right) * 4, lanes::fixedFraction(q)};
}

// The mipmap level for a texel scale as Skia picks it: log2 of the scale less half a
// level (sharper than the exact level), none below 0.
float mipLevel(float scale) { return std::max(std::log2(std::max(scale, 1e-6f)) - 0.5f, 0.f); }

}  // namespace

ImageSampler::ImageSampler(const RasterImage& image, const gfx::Rect& src, const gfx::Rect& dst,
                           const gfx::Matrix& deviceMatrix, const gfx::SamplingOptions& sampling,
                           gfx::SrcRectConstraint constraint)
    : image_(image), sampling_(sampling), constraint_(constraint), src_(src) {
  auto inv = deviceMatrix.invert();
  if (!inv || src.isEmpty() || dst.isEmpty()) return;
  toTexel_ = gfx::Matrix::concat(gfx::Matrix::rectToRect(dst, src), *inv);
  perspective_ = toTexel_.hasPerspective();
  if (!sampling.useCubic && sampling.mipmap != gfx::MipmapMode::kNone) levels_ = image.levelCount();
  if (!perspective_) {
    const gfx::Matrix& m = toTexel_;
    affineLevel_ = mipLevel(texelScale(m[0], m[3], m[1], m[4]));
  }
  scaleTranslate_ = !perspective_ && toTexel_[1] == 0 && toTexel_[3] == 0;
  level0_ = image.level(0);
  bounds0_ = boundsAt(0);
  valid_ = true;
}

ImageSampler::Bounds ImageSampler::boundsAt(int level) const {
  RasterImage::Level l = image_.level(level);
  if (constraint_ == gfx::SrcRectConstraint::kFast) return {0, 0, l.width - 1, l.height - 1};
  float sx = float(l.width) / image_.width(), sy = float(l.height) / image_.height();
  int left = int(std::floor(src_.left * sx)), top = int(std::floor(src_.top * sy));
  int right = int(std::ceil(src_.right * sx)) - 1, bottom = int(std::ceil(src_.bottom * sy)) - 1;
  left = std::clamp(left, 0, l.width - 1);
  top = std::clamp(top, 0, l.height - 1);
  return {left, top, std::clamp(right, left, l.width - 1), std::clamp(bottom, top, l.height - 1)};
}

PremulColor ImageSampler::nearestAt(const RasterImage::Level& l, const Bounds& b, float u, float v) const {
  int x = std::clamp(nearestTexel(u), b.left, b.right);
  int y = std::clamp(nearestTexel(v), b.top, b.bottom);
  return lanes::color(lanes::texel(l, x, y));
}

PremulColor ImageSampler::linearAt(const RasterImage::Level& l, const Bounds& b, float u, float v) const {
  if (!l.f32) {
    // 8-bit texels are weighed in fixed point (texel_lanes.h), as the lane rows weigh them.
    const int32_t qx = lanes::fixedTexelPoint(u, b.right), qy = lanes::fixedTexelPoint(v, b.bottom);
    const int x0 = lanes::fixedTexel(qx), y0 = lanes::fixedTexel(qy);
    const size_t stride = size_t(l.width) * 4;
    const uint8_t* upper = l.rgba + size_t(std::clamp(y0, b.top, b.bottom)) * stride;
    const uint8_t* lower = l.rgba + size_t(std::clamp(y0 + 1, b.top, b.bottom)) * stride;
    const size_t xa = size_t(std::clamp(x0, b.left, b.right)) * 4, xb = size_t(std::clamp(x0 + 1, b.left, b.right)) * 4;
    return lanes::color(lanes::fixedBilinear(upper + xa, upper + xb, lower + xa, lower + xb, lanes::fixedFraction(qx),
                                             lanes::fixedFraction(qy)));
  }
  return floatLinearAt(l, b, u, v);
}

PremulColor ImageSampler::floatLinearAt(const RasterImage::Level& l, const Bounds& b, float u, float v) const {
  float fx = u - 0.5f, fy = v - 0.5f;
  float x0f = std::floor(fx), y0f = std::floor(fy);
  float tx = fx - x0f, ty = fy - y0f;
  int x0 = int(x0f), y0 = int(y0f);
  int xa = std::clamp(x0, b.left, b.right), xb = std::clamp(x0 + 1, b.left, b.right);
  int ya = std::clamp(y0, b.top, b.bottom), yb = std::clamp(y0 + 1, b.top, b.bottom);
  // mix(mix(aa, ba, tx), mix(ab, bb, tx), ty) of the texels, four channels at once.
  lanes::Lanes aa, ba, ab, bb;
  lanes::texelPair(l, xa, xb, ya, &aa, &ba);
  lanes::texelPair(l, xa, xb, yb, &ab, &bb);
  return lanes::color(lanes::mix(lanes::mix(aa, ba, tx), lanes::mix(ab, bb, tx), ty));
}

PremulColor ImageSampler::cubicAt(const RasterImage::Level& l, const Bounds& b, float u, float v) const {
  return cubicSample(
      image_, l, u, v, sampling_.cubicB, sampling_.cubicC, [&](int x) { return std::clamp(x, b.left, b.right); },
      [&](int y) { return std::clamp(y, b.top, b.bottom); });
}

PremulColor ImageSampler::filtered(int level, float u, float v) const {
  const bool linear = sampling_.filter == gfx::FilterMode::kLinear;
  if (level == 0) {
    if (!linear) return nearestAt(level0_, bounds0_, u, v);
    return levels_ > 1 ? floatLinearAt(level0_, bounds0_, u, v) : linearAt(level0_, bounds0_, u, v);
  }
  RasterImage::Level l = image_.level(level);
  Bounds b = boundsAt(level);
  u *= float(l.width) / image_.width();
  v *= float(l.height) / image_.height();
  return linear ? floatLinearAt(l, b, u, v) : nearestAt(l, b, u, v);
}

PremulColor ImageSampler::sample(int x, int y) const {
  float px = float(x) + 0.5f, py = float(y) + 0.5f;
  auto h = toTexel_.mapHomogeneous(px, py);
  float w = perspective_ ? h[2] : 1.f;
  if (perspective_ && !(w > 0)) return {};
  float u = h[0] / w, v = h[1] / w;
  if (sampling_.useCubic) return cubicAt(level0_, bounds0_, u, v);
  if (levels_ <= 1) return filtered(0, u, v);
  float level = affineLevel_;
  if (perspective_) {
    // Derivatives of the projective map at this pixel.
    const gfx::Matrix& m = toTexel_;
    float dudx = (m[0] - u * m[6]) / w, dvdx = (m[3] - v * m[6]) / w;
    float dudy = (m[1] - u * m[7]) / w, dvdy = (m[4] - v * m[7]) / w;
    level = mipLevel(texelScale(dudx, dvdx, dudy, dvdy));
  }
  level = std::clamp(level, 0.f, float(levels_ - 1));
  if (sampling_.mipmap == gfx::MipmapMode::kNearest) return filtered(int(std::lround(level)), u, v);
  int lower = int(std::floor(level));
  float t = level - float(lower);
  if (t == 0 || lower + 1 >= levels_) return filtered(lower, u, v);
  return mix(filtered(lower, u, v), filtered(lower + 1, u, v), t);
}

// The map is written out as Matrix::mapHomogeneous computes it (same operations in the same
// order), so each value equals sample()'s bit for bit.
template <bool Linear>
void ImageSampler::affineRow(int x, int y, int count, PremulColor* out) const {
  const gfx::Matrix& m = toTexel_;
  const float py = float(y) + 0.5f;
  const float uy = m[1] * py, vy = m[4] * py;
  for (int i = 0; i < count; ++i) {
    const float px = float(x + i) + 0.5f;
    const float u = m[0] * px + uy + m[2], v = m[3] * px + vy + m[5];
    out[i] = Linear ? linearAt(level0_, bounds0_, u, v) : nearestAt(level0_, bounds0_, u, v);
  }
}

void ImageSampler::sampleRow(int x, int y, int count, PremulColor* out) const {
  if (!perspective_ && !sampling_.useCubic && levels_ > 1) {
    mipmapRow(x, y, count, out);
    return;
  }
  if (sampling_.useCubic && scaleTranslate_) {
    scaledCubicRow(x, y, count, out);
    return;
  }
  if (sampling_.useCubic && !perspective_ && laneTexels()) {
    // Rotated or skewed: every pixel its own weights and taps, many pixels a step.
    imageRowKernels().affineCubic(affineImage(), sampling_.cubicB, sampling_.cubicC, x, y, count, &out[0].r);
    return;
  }
  if (perspective_ || sampling_.useCubic || levels_ > 1) {
    for (int i = 0; i < count; ++i) out[i] = sample(x + i, y);
    return;
  }
  if (sampling_.filter != gfx::FilterMode::kLinear) affineRow<false>(x, y, count, out);
  else if (scaleTranslate_ && level0_.rgba) scaledLinearRow(x, y, count, out);  // 8-bit texels only
  else if (laneTexels()) affineLinearRow(x, y, count, out);
  else affineRow<true>(x, y, count, out);
}

bool ImageSampler::laneTexels() const {
  return level0_.rgba && int64_t(level0_.width) * level0_.height * 4 <= INT32_MAX;
}

// sampleRow()'s fixed-point rows, their bytes kept: the same kernels' arithmetic.
const uint8_t* ImageSampler::linearRow(int x, int y, int count) const {
  if (perspective_ || sampling_.useCubic || levels_ > 1 || sampling_.filter != gfx::FilterMode::kLinear ||
      !laneTexels() || count <= 0)
    return nullptr;
  linearBytes_.resize(size_t(count) * 4);
  if (scaleTranslate_) imageRowKernels().scaledLinearBytes(scaledLinearTaps(x, y, count), count, linearBytes_.data());
  else imageRowKernels().affineLinearBytes(affineImage(), x, y, count, linearBytes_.data());
  return linearBytes_.data();
}

// affineRow<true> of 8-bit texels through the lane kernel (the same operations, many pixels a
// step).
void ImageSampler::affineLinearRow(int x, int y, int count, PremulColor* out) const {
  static_assert(sizeof(PremulColor) == 4 * sizeof(float));
  imageRowKernels().affineLinear(affineImage(), x, y, count, &out[0].r);
}

AffineImageRow ImageSampler::affineImage() const {
  const gfx::Matrix& m = toTexel_;
  return {level0_.rgba,
          level0_.width,
          bounds0_.left,
          bounds0_.top,
          bounds0_.right,
          bounds0_.bottom,
          {m[0], m[1], m[2], m[3], m[4], m[5]}};
}

const ImageRowKernels& imageRowKernels(::tarvo::lanes::Target target) {
  return TARVO_LANES_PICK(target, kImageRowKernels);
}

const ImageRowKernels& imageRowKernels() {
  static const ImageRowKernels& kernels = imageRowKernels(::tarvo::lanes::bestTarget());
  return kernels;
}

// sample()'s level choice and filtered() taps, with the level, its limits and its share of
// the map taken once for the row; the map is written out as affineRow writes it.
bool ImageSampler::mipmapRowOf(int x, int y, int count, ScaledMipmapRow* taps, PremulColor* out) const {
  struct Tap {
    RasterImage::Level level;
    Bounds bounds;
    float su, sv;
    bool scaled;  // not level 0: u and v scale to the level as filtered() scales them
  };
  auto tapOf = [&](int index) {
    if (index == 0) return Tap{level0_, bounds0_, 1, 1, false};
    const RasterImage::Level l = image_.level(index);
    return Tap{l, boundsAt(index), float(l.width) / image_.width(), float(l.height) / image_.height(), true};
  };
  const bool linear = sampling_.filter == gfx::FilterMode::kLinear;
  auto at = [&](const Tap& t, float u, float v) {
    if (t.scaled) u *= t.su, v *= t.sv;
    return linear ? floatLinearAt(t.level, t.bounds, u, v) : nearestAt(t.level, t.bounds, u, v);
  };
  const float level = std::clamp(affineLevel_, 0.f, float(levels_ - 1));
  int lower;
  float mixT = 0;
  if (sampling_.mipmap == gfx::MipmapMode::kNearest) {
    lower = int(std::lround(level));
  } else {
    lower = int(std::floor(level));
    mixT = level - float(lower);
    if (lower + 1 >= levels_) mixT = 0;
  }
  const Tap a = tapOf(lower);
  const Tap b = mixT != 0 ? tapOf(lower + 1) : a;
  const gfx::Matrix& m = toTexel_;
  if (scaleTranslate_ && linear && a.level.rgba && b.level.rgba && laneTexels()) {
    // The scaledLinearRow of each level: u scales to a level as at() scales it, and is
    // the same in every row; v along the row. The lanes mix them as floatLinearAt() does.
    const float py = float(y) + 0.5f, px = float(x) + 0.5f;
    auto levelRow = [&](const Tap& t, int which) {
      MipColumns& columns = mipColumns_[which];
      if (columns.count != count || columns.from != x) {
        const size_t padded = (size_t(count) + kMaxLanes - 1) / kMaxLanes * kMaxLanes;
        columns.left.resize(padded), columns.right.resize(padded), columns.t.resize(padded);
        columns.from = x, columns.count = count;
        const float uy = m[1] * py;
        for (size_t i = 0; i < padded; ++i) {
          const int column = x + std::min(int(i), count - 1);  // the last column repeated
          float u = m[0] * (float(column) + 0.5f) + uy + m[2];
          if (t.scaled) u *= t.su;
          const float fx = u - 0.5f, x0f = std::floor(fx);
          const int x0 = int(x0f);
          columns.left[i] = std::clamp(x0, t.bounds.left, t.bounds.right) * 4;
          columns.right[i] = std::clamp(x0 + 1, t.bounds.left, t.bounds.right) * 4;
          columns.t[i] = fx - x0f;
        }
      }
      float v = m[3] * px + m[4] * py + m[5];
      if (t.scaled) v *= t.sv;
      const float fy = v - 0.5f, y0f = std::floor(fy);
      const int y0 = int(y0f);
      const size_t stride = size_t(t.level.width) * 4;
      return MipLevelRow{t.level.rgba + size_t(std::clamp(y0, t.bounds.top, t.bounds.bottom)) * stride,
                         t.level.rgba + size_t(std::clamp(y0 + 1, t.bounds.top, t.bounds.bottom)) * stride,
                         fy - y0f,
                         columns.left.data(),
                         columns.right.data(),
                         columns.t.data()};
    };
    const MipLevelRow first = levelRow(a, 0);
    if (taps) *taps = ScaledMipmapRow{{first, mixT != 0 ? levelRow(b, 1) : first}, mixT != 0, mixT};
    return true;
  }
  if (!out) return false;
  const float py = float(y) + 0.5f;
  const float uy = m[1] * py, vy = m[4] * py;
  for (int i = 0; i < count; ++i) {
    const float px = float(x + i) + 0.5f;
    const float u = m[0] * px + uy + m[2], v = m[3] * px + vy + m[5];
    out[i] = mixT == 0 ? at(a, u, v) : mix(at(a, u, v), at(b, u, v), mixT);
  }
  return false;
}

void ImageSampler::mipmapRow(int x, int y, int count, PremulColor* out) const {
  ScaledMipmapRow taps;
  if (!mipmapRowOf(x, y, count, &taps, out)) return;
  static_assert(sizeof(PremulColor) == 4 * sizeof(float));
  imageRowKernels().scaledMipmapLinear(taps, count, &out[0].r);
}

bool ImageSampler::mipmapOverRow8888(int x, int y, int count, const uint8_t* coverage, bool bgra, uint8_t* px) const {
  ScaledMipmapRow taps;
  if (perspective_ || sampling_.useCubic || levels_ <= 1 || count <= 0 || !mipmapRowOf(x, y, count, &taps, nullptr))
    return false;
  imageRowKernels().scaledMipmapOver8888(taps, count, coverage, bgra, px);
  return true;
}

namespace {

// The fractional bits of a float's value: 0 for an integer, up to 149 for the smallest.
int fractionalBits(float f) {
  if (f == 0 || !std::isfinite(f)) return 0;
  int exponent = 0;
  const float mantissa = std::frexp(f, &exponent);            // f = mantissa·2^exponent, mantissa in [0.5, 1)
  auto bits = uint32_t(std::ldexp(std::fabs(mantissa), 24));  // exact: 24 significant bits
  return std::max(0, 24 - exponent - std::countr_zero(bits));
}

}  // namespace

// The first column's texel when the map is a unit-scale translation and count columns from
// x read neighbouring texels inside the limits, or -1. Each column's u is px + tx in floats
// (px the half-integer pixel centre); where every such sum has fewer significant bits than a
// float holds it is exact, so ceil(u) steps by exactly one a column and the columns between
// the first and the last need no look.
int ImageSampler::unitScaleRun(int x, int count) const {
  const gfx::Matrix& m = toTexel_;
  if (m[0] != 1 || count <= 0) return -1;
  constexpr int kCentreBits = 1;  // pixel centres are halves
  const int bits = std::max(fractionalBits(m[2]), kCentreBits);
  if (bits > 22) return -1;
  const float limit = std::ldexp(1.f, 24 - bits);
  const double first = double(x) + 0.5 + double(m[2]), last = first + double(count - 1);
  if (std::fabs(double(x)) >= (1 << 22) || std::fabs(double(x) + count) >= (1 << 22) || std::fabs(first) >= limit ||
      std::fabs(last) >= limit)
    return -1;
  const float py = 0.5f;  // the skew term is zero in every row
  const float u = m[0] * (float(x) + 0.5f) + m[1] * py + m[2];
  const int left = nearestTexel(u);
  if (left < bounds0_.left || left + count - 1 > bounds0_.right) return -1;
  return left;
}

// u and v as affineRow computes them (the skew terms are zero, so u is the same in every row
// and v along the row), clamped as nearestAt clamps them.
const uint8_t* ImageSampler::nearestRow(int x, int y, int count, const int32_t** offsets) const {
  if (!level0_.rgba || perspective_ || sampling_.useCubic || levels_ > 1 ||
      sampling_.filter == gfx::FilterMode::kLinear || !scaleTranslate_)
    return nullptr;
  const gfx::Matrix& m = toTexel_;
  const float py = float(y) + 0.5f;
  const float uy = m[1] * py, vy = m[4] * py;
  if (nearestCount_ != count || nearestFrom_ != x) {
    nearestCount_ = count;
    nearestFrom_ = x;
    // Most unfiltered draws are placed at their own size: their row is a run of texels.
    const int run = unitScaleRun(x, count);
    nearestContiguous_ = run >= 0;
    if (nearestContiguous_) {
      nearestFirst_ = run * 4;
    } else {
      nearestColumns_.resize(size_t(count));
      for (int i = 0; i < count; ++i) {
        const float px = float(x + i) + 0.5f;
        const float u = m[0] * px + uy + m[2];
        nearestColumns_[size_t(i)] = std::clamp(nearestTexel(u), bounds0_.left, bounds0_.right) * 4;
      }
      nearestContiguous_ = true;
      for (int i = 1; i < count && nearestContiguous_; ++i)
        nearestContiguous_ = nearestColumns_[size_t(i)] == nearestColumns_[size_t(i - 1)] + 4;
      nearestFirst_ = count > 0 ? nearestColumns_[0] : 0;
    }
  }
  const float px = float(x) + 0.5f;
  const float v = m[3] * px + vy + m[5];
  const int row = std::clamp(nearestTexel(v), bounds0_.top, bounds0_.bottom);
  const uint8_t* texels = level0_.rgba + size_t(row) * size_t(level0_.width) * 4;
  if (nearestContiguous_) {
    *offsets = nullptr;
    return texels + nearestFirst_;
  }
  *offsets = nearestColumns_.data();
  return texels;
}

// linearAt() over a row of a scale+translate map. The skew terms are zero, so u (and so
// each column's texels and weight) is the same in every row and v is the same along the
// row; both are computed as in affineRow, so the colours equal linearAt's bit for bit.
void ImageSampler::scaledLinearRow(int x, int y, int count, PremulColor* out) const {
  // linearAt()'s fixed-point weights of the texels, many pixels a step.
  imageRowKernels().scaledLinear(scaledLinearTaps(x, y, count), count, &out[0].r);
}

ScaledLinearRow ImageSampler::scaledLinearTaps(int x, int y, int count) const {
  const gfx::Matrix& m = toTexel_;
  const RasterImage::Level& l = level0_;
  const Bounds& b = bounds0_;
  const size_t plane = (size_t(count) + kMaxLanes - 1) / kMaxLanes * kMaxLanes;
  if (columnsCount_ != count || columnsFrom_ != x) {
    columnsCount_ = count;
    columnsFrom_ = x;
    columns_.resize(3 * plane);
    const float uy = m[1] * (float(y) + 0.5f);
    for (size_t i = 0; i < plane; ++i) {
      // The padding repeats the last column.
      const int column = int(std::min(i, size_t(count - 1)));
      const LinearColumn c = fixedColumn(m[0] * (float(x + column) + 0.5f) + uy + m[2], b.left, b.right);
      columns_[i] = c.left, columns_[plane + i] = c.right, columns_[2 * plane + i] = c.t;
    }
  }
  const float px = float(x) + 0.5f;
  const int32_t qy = lanes::fixedTexelPoint(m[3] * px + m[4] * (float(y) + 0.5f) + m[5], b.bottom);
  const int y0 = lanes::fixedTexel(qy);
  const uint8_t* rowA = l.rgba + size_t(std::clamp(y0, b.top, b.bottom)) * size_t(l.width) * 4;
  const uint8_t* rowB = l.rgba + size_t(std::clamp(y0 + 1, b.top, b.bottom)) * size_t(l.width) * 4;
  return {rowA, rowB, lanes::fixedFraction(qy), columns_.data(), columns_.data() + plane, columns_.data() + 2 * plane};
}

// cubicAt() over a row of a scale+translate map: u (so each column's four texels and
// weights) is the same in every row and v (the row's four texels and weights) along the row,
// both computed as affineRow computes them, so the weights are made once per column and once
// per row instead of for every pixel; the sums run in cubicAt()'s order, four channels at once.
void ImageSampler::scaledCubicRow(int x, int y, int count, PremulColor* out) const {
  const gfx::Matrix& m = toTexel_;
  const RasterImage::Level& l = level0_;
  const Bounds& b = bounds0_;
  const float B = sampling_.cubicB, C = sampling_.cubicC;
  if (cubicColumns_.size() != size_t(count) || cubicFrom_ != x) {
    cubicColumns_.resize(size_t(count));
    cubicFrom_ = x;
    const float uy = m[1] * (float(y) + 0.5f);
    for (int i = 0; i < count; ++i) {
      const float fx = m[0] * (float(x + i) + 0.5f) + uy + m[2] - 0.5f;
      const float x0f = std::floor(fx);
      const float tx = fx - x0f;
      const int x0 = int(x0f);
      CubicColumn& c = cubicColumns_[size_t(i)];
      for (int k = 0; k < 4; ++k) {
        c.texel[k] = std::clamp(x0 - 1 + k, b.left, b.right);
        c.weight[k] = cubicWeight(tx - float(k - 1), B, C);
      }
    }
  }
  const float px = float(x) + 0.5f;
  const float fy = m[3] * px + m[4] * (float(y) + 0.5f) + m[5] - 0.5f;
  const float y0f = std::floor(fy);
  const float ty = fy - y0f;
  const int y0 = int(y0f);
  int rows[4];
  float wy[4];
  for (int k = 0; k < 4; ++k) {
    rows[k] = std::clamp(y0 - 1 + k, b.top, b.bottom);
    wy[k] = cubicWeight(ty - float(k - 1), B, C);
  }
  if (l.rgba) {
    // 8-bit texels: the same sum through the lane kernel, whole pixels a register.
    ScaledCubicRow row{{}, {wy[0], wy[1], wy[2], wy[3]}, cubicColumns_.data()};
    for (int k = 0; k < 4; ++k) row.rows[k] = l.rgba + size_t(rows[k]) * size_t(l.width) * 4;
    static_assert(sizeof(PremulColor) == 4 * sizeof(float));
    imageRowKernels().scaledCubic(row, count, &out[0].r);
    return;
  }
  // Neighbouring pixels of an upscale read the same texel columns: each column's vertical
  // sum is made once for a run of pixels that read it.
  lanes::Lanes vertical[4];
  const int* blockColumns = nullptr;
  for (int i = 0; i < count; ++i) {
    const CubicColumn& c = cubicColumns_[size_t(i)];
    if (!blockColumns || std::memcmp(blockColumns, c.texel, sizeof c.texel) != 0) {
      for (int k = 0; k < 4; ++k) {
        vertical[k] = lanes::texel(l, c.texel[k], rows[0]) * wy[0];
        for (int j = 1; j < 4; ++j) vertical[k] += lanes::texel(l, c.texel[k], rows[j]) * wy[j];
      }
      blockColumns = c.texel;
    }
    lanes::Lanes sum = vertical[0] * c.weight[0];
    for (int k = 1; k < 4; ++k) sum += vertical[k] * c.weight[k];
    // Negative lobes can overshoot: keep the colour premultiplied and in range.
    const float a = std::clamp(sum[3], 0.f, 1.f);
    out[i] = {std::clamp(sum[0], 0.f, a), std::clamp(sum[1], 0.f, a), std::clamp(sum[2], 0.f, a), a};
  }
}

}  // namespace tarvo::raster
