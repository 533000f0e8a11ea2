/*
 * Scales each pixel's colour bytes by its alpha and reports whether the whole row was opaque,
 * taking four pixels at a time and then the remaining up to three through the same template.
 */
#include "lanes/lanes.h"
#include "pixel_rows.h"
#include "pixel_vectors.h"

namespace tarvo::pixels {
namespace {

// x·A/255 rounded to nearest: the rounding every pixel conversion shares, in one lane or four.
template <typename P>
inline P premultiplyChannel(P x, P alpha) {
  return lanes::div255(x * alpha);
}

template <typename P>
inline P premultiply(P pixels) {
  const P alpha = pixels >> 24;
  // Alpha 200 turns colours 100, 50, 10 into 78, 39, 8. No result exceeds 255, so the shifted
  // bytes cannot overlap.
  return (pixels & kAlphaMask) | premultiplyChannel<P>(pixels & 0xff, alpha) |
         (premultiplyChannel<P>((pixels >> 8) & 0xff, alpha) << 8) |
         (premultiplyChannel<P>((pixels >> 16) & 0xff, alpha) << 16);
}

}  // namespace

int32_t premultiplyRow(const uint8_t* source, uint8_t* destination, int32_t count) {
  bool opaque = true;
  int32_t i = 0;
  for (; count - i >= 4; i += 4) {
    const Lanes pixels = loadFour(source, i);
    const Lanes alpha = pixels & kAlphaMask;
    if (alpha[0] == kAlphaMask && alpha[1] == kAlphaMask && alpha[2] == kAlphaMask && alpha[3] == kAlphaMask) {
      storeFour(destination, i, pixels);  // fully opaque: premultiplying changes nothing
      continue;
    }
    // One pixel below full alpha settles the answer for the row; nothing sets the flag back.
    opaque = false;
    storeFour(destination, i, premultiply(pixels));
  }
  for (; i < count; ++i) {
    const uint32_t pixel = loadPixel(source, i);
    if ((pixel & kAlphaMask) != kAlphaMask) opaque = false;
    storePixel(destination, i, premultiply(pixel));
  }
  return opaque ? 1 : 0;
}

}  // namespace tarvo::pixels
