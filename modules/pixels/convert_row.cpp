#include "lanes/pixel_conversions.h"
#include "pixel_rows.h"
#include "pixel_vectors.h"

namespace tarvo::pixels {
namespace {

// x·255/A rounded to nearest, at most 255, for alpha A in 1..254: the rounding every pixel
// conversion shares.
inline uint32_t unpremultiplyChannel(uint32_t x, uint32_t alpha) { return lanes::unpremultiplyChannel(x, alpha); }

// Pixels with alpha 0 or 255 keep their colour bytes; `clearTransparent` turns alpha 0 into zeros.
inline uint32_t unpremultiply(uint32_t pixel, bool clearTransparent) {
  const uint32_t alpha = pixel >> 24;
  if (alpha == 0) return clearTransparent ? 0 : pixel;
  if (alpha == 255) return pixel;
  return (pixel & kAlphaMask) | unpremultiplyChannel(pixel & 0xff, alpha) |
         (unpremultiplyChannel((pixel >> 8) & 0xff, alpha) << 8) |
         (unpremultiplyChannel((pixel >> 16) & 0xff, alpha) << 16);
}

// The same quotient four lanes at a time, the division by alpha a multiplication by
// ceil(65536 / A) and one correction step.
inline Lanes unpremultiplyChannels(Lanes x, Lanes alpha, Lanes reciprocal) {
  const Lanes h = x * 255 + (alpha >> 1);
  Lanes q = (h * reciprocal) >> 16;
  q += reinterpret_cast<Lanes>(q * alpha > h);  // a true lane is all ones: minus 1
  const Lanes over = reinterpret_cast<Lanes>(q > 255);
  return (q & ~over) | (over & 255);
}

inline Lanes unpremultiply(Lanes pixels, bool clearTransparent) {
  const Lanes alpha = pixels >> 24;
  const Lanes reciprocal = {reciprocalAlphaTable[alpha[0]], reciprocalAlphaTable[alpha[1]],
                            reciprocalAlphaTable[alpha[2]], reciprocalAlphaTable[alpha[3]]};
  const Lanes converted = (pixels & kAlphaMask) | unpremultiplyChannels(pixels & 0xff, alpha, reciprocal) |
                          (unpremultiplyChannels((pixels >> 8) & 0xff, alpha, reciprocal) << 8) |
                          (unpremultiplyChannels((pixels >> 16) & 0xff, alpha, reciprocal) << 16);
  const Lanes transparent = reinterpret_cast<Lanes>(alpha == 0);
  const Lanes kept = transparent | reinterpret_cast<Lanes>(alpha == 255);
  const Lanes unchanged = clearTransparent ? (pixels & ~transparent) : pixels;
  return (unchanged & kept) | (converted & ~kept);
}

// One conversion, for a single pixel (uint32_t) or four (Lanes).
template <int32_t Mode, typename P>
inline P convert(P pixels) {
  if constexpr (Mode == kUnpremultiplySwap) return swapRedBlue(unpremultiply(pixels, false));
  if constexpr (Mode == kUnpremultiplyClearTransparent) return unpremultiply(pixels, true);
  if constexpr (Mode == kSwap) return swapRedBlue(pixels);
  if constexpr (Mode == kOpaqueSwap) return swapRedBlue(pixels) | kAlphaMask;
  if constexpr (Mode == kOpaque) return pixels | kAlphaMask;
}

template <int32_t Mode>
void convertPixels(const uint8_t* source, uint8_t* destination, int32_t count) {
  int32_t i = 0;
  for (; count - i >= 4; i += 4) storeFour(destination, i, convert<Mode>(loadFour(source, i)));
  for (; i < count; ++i) storePixel(destination, i, convert<Mode>(loadPixel(source, i)));
}

}  // namespace

void convertRow(const uint8_t* source, uint8_t* destination, int32_t count, int32_t mode) {
  if (mode < 0) mode = kUnpremultiplySwap;
  if (mode > kOpaque) mode = kSwap;
  switch (mode) {
    case kUnpremultiplySwap: return convertPixels<kUnpremultiplySwap>(source, destination, count);
    case kUnpremultiplyClearTransparent:
      return convertPixels<kUnpremultiplyClearTransparent>(source, destination, count);
    case kSwap: return convertPixels<kSwap>(source, destination, count);
    case kOpaqueSwap: return convertPixels<kOpaqueSwap>(source, destination, count);
    default: return convertPixels<kOpaque>(source, destination, count);
  }
}

}  // namespace tarvo::pixels
