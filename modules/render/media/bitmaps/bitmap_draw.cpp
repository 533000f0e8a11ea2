/*
 * Draws one RGBA bitmap into a rectangle of another in up to two stages. When the rectangle is
 * smaller than the source on either axis, the source is first shrunk through per-axis lists of
 * weighted taps, across into a buffer of doubles and then down into bytes. The draw then walks the
 * target pixels inside the clipped rectangle, maps each centre back through scale and orientation,
 * samples the neighbours and blends the result over the target. Colours are premultiplied, so both
 * stages cap colour at alpha. No state outlives a call.
 */
#include "media/bitmaps/bitmap_draw.h"

#include <algorithm>
#include <cmath>

#include "media/bitmaps/bitmap_pixels.h"

namespace tarvo::render::media {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The limit at 0 is 1; returning it directly avoids dividing 0 by 0 when a tap sits exactly on the
// output position.
double sinc(double t) { return std::fabs(t) < 1e-8 ? 1.0 : std::sin(kPi * t) / (kPi * t); }
double lanczos2(double t) { return std::fabs(t) < 2.0 ? sinc(t) * sinc(t / 2.0) : 0.0; }

struct Tap {
  std::int32_t index;
  double weight;
};

// Taps of each output sample when n source samples become m.
std::vector<std::vector<Tap>> axisWeights(std::int32_t n, std::int32_t m) {
  std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(m));
  // An axis that keeps its size gets one tap of weight 1 per sample, so it passes through
  // unfiltered while the other axis shrinks.
  if (n == m) {
    for (std::int32_t i = 0; i < m; ++i) taps[static_cast<std::size_t>(i)].push_back({i, 1.0});
    return taps;
  }
  // This spacing puts the first and last outputs on the first and last source samples: 10 samples
  // to 4 gives d = 9 / 3 = 3 and centres 0, 3, 6, 9. A single output has no spacing, so it is
  // centred and uses d = n.
  const double d = m == 1 ? static_cast<double>(n) : static_cast<double>(n - 1) / static_cast<double>(m - 1);
  for (std::int32_t i = 0; i < m; ++i) {
    const double f = m == 1 ? static_cast<double>(n - 1) / 2.0 : d * i;
    auto& list = taps[static_cast<std::size_t>(i)];
    double sum = 0.0;
    // The kernel is stretched by d and reaches 2d to each side: with d = 3 and f = 3, k runs from
    // -3 to 9.
    const auto first = static_cast<std::int64_t>(std::ceil(f - 2.0 * d));
    const auto last = static_cast<std::int64_t>(std::floor(f + 2.0 * d));
    for (std::int64_t k = first; k <= last; ++k) {
      const double weight = lanczos2((static_cast<double>(k) - f) / d);
      // Positions past an edge keep their weight but read the edge sample, so one index can occur
      // several times in a list.
      list.push_back({static_cast<std::int32_t>(std::clamp<std::int64_t>(k, 0, n - 1)), weight});
      sum += weight;
    }
    // Bringing the weights to a sum of 1 keeps a flat colour unchanged.
    if (sum != 0.0)
      for (auto& tap : list) tap.weight /= sum;
  }
  return taps;
}

std::int32_t roundedChannel(double sum) {
  // The kernel has negative lobes, so a sum can fall below 0 or above 255 and must be clamped
  // before it becomes a byte.
  const double v = std::floor(sum + 0.5);
  return v <= 0.0 ? 0 : (v >= 255.0 ? 255 : static_cast<std::int32_t>(v));
}

// The orientation matrix (row 1; row 2) that places the source picture, W x H.
struct Orientation {
  double a, b, c, d, e, f;
};
// Sends (x, y) to (a*x + b*y + c, d*x + e*y + f). The offsets c and f move the turned picture back
// so that it starts at 0: code 3 gives (H - y, x), which fills H by W.
Orientation orientationMatrix(std::int32_t code, double W, double H) {
  switch (code) {
    case 1: return {-1, 0, W, 0, -1, H};
    case 2: return {0, 1, 0, -1, 0, W};
    case 3: return {0, -1, H, 1, 0, 0};
    case 4: return {-1, 0, W, 0, 1, 0};
    case 5: return {1, 0, 0, 0, -1, H};
    case 6: return {0, 1, 0, 1, 0, 0};
    case 7: return {0, -1, H, -1, 0, W};
    default: return {1, 0, 0, 0, 1, 0};
  }
}

std::int32_t roundToPixel(float value) {
  // Halves round up, so 0.5 becomes 1 and -2.5 becomes -2. Results beyond the 32-bit range
  // saturate, because casting them would be undefined.
  const double v = std::floor(static_cast<double>(value) + 0.5);
  return v <= -2147483648.0 ? INT32_MIN : (v >= 2147483647.0 ? INT32_MAX : static_cast<std::int32_t>(v));
}

// Bilinear sample at a source position, pixel centres at half-integers, edges clamped.
void sampleBilinear(const std::uint8_t* source, std::int32_t width, std::int32_t height, double u, double v,
                    std::int32_t out[4]) {
  // Taking off half a pixel puts whole numbers on pixel centres: u = 0.5 reads pixel 0 alone, u =
  // 1 mixes pixels 0 and 1 equally.
  const double su = u - 0.5;
  const double sv = v - 0.5;
  const double fu = std::floor(su);
  const double fv = std::floor(sv);
  const double wx = su - fu;
  const double wy = sv - fv;
  const auto clampTo = [](double value, std::int32_t size) {
    return static_cast<std::size_t>(std::clamp(value, 0.0, static_cast<double>(size - 1)));
  };
  const std::size_t x0 = clampTo(fu, width), x1 = clampTo(fu + 1, width);
  const std::size_t y0 = clampTo(fv, height), y1 = clampTo(fv + 1, height);
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  const std::uint8_t* p00 = source + y0 * stride + x0 * 4;
  const std::uint8_t* p01 = source + y0 * stride + x1 * 4;
  const std::uint8_t* p10 = source + y1 * stride + x0 * 4;
  const std::uint8_t* p11 = source + y1 * stride + x1 * 4;
  for (int c = 0; c < 4; ++c) {
    const double top = p00[c] + (p01[c] - p00[c]) * wx;
    const double bottom = p10[c] + (p11[c] - p10[c]) * wx;
    out[c] = roundedChannel(top + (bottom - top) * wy);
  }
  for (int c = 0; c < 3; ++c) out[c] = std::min(out[c], out[3]);
}

}  // namespace

ReducedBitmap reducedSizeFor(double extentWidth, double extentHeight, std::int32_t sourceWidth,
                             std::int32_t sourceHeight) {
  ReducedBitmap size;
  // Rounding up leaves the last fraction to the bilinear draw: an extent of 10.4 reduces to 11
  // columns, later scaled by 10.4 / 11. An extent under 1 still gets one column.
  size.width = extentWidth < sourceWidth ? std::max(1, truncToInt32(std::ceil(extentWidth))) : sourceWidth;
  size.height = extentHeight < sourceHeight ? std::max(1, truncToInt32(std::ceil(extentHeight))) : sourceHeight;
  return size;
}

ReducedBitmap reduceBitmap(const std::uint8_t* source, std::int32_t sourceWidth, std::int32_t sourceHeight,
                           std::int32_t columns, std::int32_t rows) {
  const auto across = axisWeights(sourceWidth, columns);
  const auto down = axisWeights(sourceHeight, rows);
  const auto cols = static_cast<std::size_t>(columns);
  // Pass 1: every source row across columns, kept in double.
  std::vector<double> buffer(cols * static_cast<std::size_t>(sourceHeight) * 4, 0.0);
  for (std::int32_t y = 0; y < sourceHeight; ++y) {
    const std::uint8_t* row = source + static_cast<std::size_t>(y) * static_cast<std::size_t>(sourceWidth) * 4;
    for (std::size_t i = 0; i < cols; ++i) {
      double* out = &buffer[(static_cast<std::size_t>(y) * cols + i) * 4];
      for (const Tap& tap : across[i])
        for (int c = 0; c < 4; ++c) out[c] += row[static_cast<std::size_t>(tap.index) * 4 + c] * tap.weight;
    }
  }
  // Pass 2: every buffer column down rows.
  ReducedBitmap reduced;
  reduced.width = columns;
  reduced.height = rows;
  reduced.pixels.assign(cols * static_cast<std::size_t>(rows) * 4, 0);
  for (std::int32_t j = 0; j < rows; ++j) {
    for (std::size_t i = 0; i < cols; ++i) {
      double sum[4] = {0, 0, 0, 0};
      for (const Tap& tap : down[static_cast<std::size_t>(j)])
        for (int c = 0; c < 4; ++c)
          sum[c] += buffer[(static_cast<std::size_t>(tap.index) * cols + i) * 4 + c] * tap.weight;
      std::uint8_t* out = &reduced.pixels[(static_cast<std::size_t>(j) * cols + i) * 4];
      // Alpha is settled first because it caps the colours: the lobes can push a colour to 103
      // over an alpha of 100, and it is then stored as 100.
      const std::int32_t alpha = roundedChannel(sum[3]);
      out[3] = static_cast<std::uint8_t>(alpha);
      for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(std::min(roundedChannel(sum[c]), alpha));
    }
  }
  return reduced;
}

std::int32_t bitmapDraw(std::uint8_t* target, std::int32_t targetWidth, std::int32_t targetHeight,
                        const std::uint8_t* source, std::int32_t sourceWidth, std::int32_t sourceHeight, double x,
                        double y, double w, double h, std::int32_t orientation) {
  // The unsigned cast turns a negative orientation into a huge number, so one comparison rejects
  // both ends of the range.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h) || targetWidth < 1 ||
      targetHeight < 1 || sourceWidth < 1 || sourceHeight < 1 || static_cast<std::uint32_t>(orientation) > 7)
    return 0;
  // Address 0 is never a bitmap the script allocated: refused rather than drawn through.
  if (target == nullptr || source == nullptr) return 0;
  // An empty rectangle counts as a successful draw of nothing, but only after the arguments have
  // passed the checks above.
  if (w <= 0 || h <= 0) return 1;

  // Codes 2, 3, 6 and 7 swap the axes, so the rectangle's height is compared with the source's
  // width.
  const bool rotated = (orientation & 2) != 0;
  const double extentWidth = rotated ? h : w;
  const double extentHeight = rotated ? w : h;
  // Declared outside the branch because source may point into its pixels until the last row is
  // drawn.
  ReducedBitmap reduced;
  if (extentHeight < sourceHeight || extentWidth < sourceWidth) {
    const ReducedBitmap size = reducedSizeFor(extentWidth, extentHeight, sourceWidth, sourceHeight);
    reduced = reduceBitmap(source, sourceWidth, sourceHeight, size.width, size.height);
    source = reduced.pixels.data();
    sourceWidth = reduced.width;
    sourceHeight = reduced.height;
  }

  // Clip to the rectangle (corners in single precision, rounded to whole pixels).
  const float left = static_cast<float>(x);
  const float top = static_cast<float>(y);
  const float right = left + static_cast<float>(w);
  const float bottom = top + static_cast<float>(h);
  // With x = 0.5 and w = 2 the corners 0.5 and 2.5 round to 1 and 3, so columns 1 and 2 are drawn.
  // A rectangle wholly outside the target writes no pixel.
  const std::int32_t x0 = std::max(0, roundToPixel(left));
  const std::int32_t y0 = std::max(0, roundToPixel(top));
  const std::int32_t x1 = std::min(targetWidth, roundToPixel(right));
  const std::int32_t y1 = std::min(targetHeight, roundToPixel(bottom));

  // Target = translate(x, y) . scale(w / W', h / H') . orientation; each pixel centre is
  // mapped back into the source (the orientation's linear part is orthonormal).
  const double W = sourceWidth;
  const double H = sourceHeight;
  const double scaleX = w / (rotated ? H : W);
  const double scaleY = h / (rotated ? W : H);
  const Orientation o = orientationMatrix(orientation, W, H);
  const std::size_t stride = static_cast<std::size_t>(targetWidth) * 4;
  for (std::int32_t row = y0; row < y1; ++row) {
    const double py = (row + 0.5 - y) / scaleY - o.f;
    std::uint8_t* pixel = target + static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(x0) * 4;
    for (std::int32_t column = x0; column < x1; ++column, pixel += 4) {
      const double px = (column + 0.5 - x) / scaleX - o.c;
      // An orthonormal matrix is inverted by its transpose, hence a with d and b with e. For code
      // 3 with W = 4 and H = 2, oriented point (0.5, 0.5) gives px = -1.5 and py = 0.5, so u = 0.5
      // and v = 1.5.
      const double u = o.a * px + o.d * py;
      const double v = o.b * px + o.e * py;
      std::int32_t colour[4];
      sampleBilinear(source, sourceWidth, sourceHeight, u, v, colour);
      const std::int32_t keep = 255 - colour[3];
      for (int c = 0; c < 4; ++c)
        pixel[c] = static_cast<std::uint8_t>(std::min(255, colour[c] + div255(pixel[c] * keep)));
    }
  }
  return 1;
}

}  // namespace tarvo::render::media
