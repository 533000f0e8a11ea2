// Premultiplying and unpremultiplying 8-bit four-channel pixels, each rule in one place:
//   premultiply:   c·a/255 rounded to nearest                   (div255)
//   unpremultiply: c·255/a rounded to nearest, at most 255 (the 2D library's rule); a pixel of
//                  alpha 0 has colour 0 (AlphaZero::clear) or keeps its colour bytes
//                  (AlphaZero::keep: the served surface frames)
//   unpremultiplyChannelTruncated: c·255/a by integer division, at most 255, alpha 0 keeping the
//                  colour (the texture copies of decoded pixels)
// Alpha is byte 3 of each pixel; the colour channels are bytes 0-2 in either order. Rows need no
// alignment and may be converted in place. Header-only, so the module's wasm32 build shares it.
#pragma once

#include "lanes/lanes.h"

#include <cstddef>
#include <cstdint>

namespace tarvo::lanes {
inline namespace TARVO_LANES_NS {

constexpr uint8_t premultiplyChannel(unsigned colour, unsigned alpha) { return uint8_t(div255(colour * alpha)); }

constexpr uint8_t unpremultiplyChannel(unsigned colour, unsigned alpha) {
  if (alpha == 0) return 0;
  const unsigned v = (colour * 255 + alpha / 2) / alpha;
  return uint8_t(v < 255 ? v : 255);
}

// The quotient truncated; alpha 0 leaves the colour as it is (alpha 255 gives it back exactly).
constexpr uint8_t unpremultiplyChannelTruncated(unsigned colour, unsigned alpha) {
  if (alpha == 0) return uint8_t(colour);
  const unsigned v = colour * 255 / alpha;
  return uint8_t(v < 255 ? v : 255);
}

// What unpremultiplying makes of a pixel of alpha 0: colour 0, or its colour bytes kept.
enum class AlphaZero { clear, keep };

// One pixel's four bytes, in place; swapRedBlue also exchanges bytes 0 and 2 (straight RGBA
// to premultiplied BGRA).
constexpr void premultiplyPixel(uint8_t* p, bool swapRedBlue = false) {
  const uint8_t r = premultiplyChannel(p[0], p[3]), g = premultiplyChannel(p[1], p[3]),
                b = premultiplyChannel(p[2], p[3]);
  p[0] = swapRedBlue ? b : r;
  p[1] = g;
  p[2] = swapRedBlue ? r : b;
}
// swapRedBlue also exchanges bytes 0 and 2 (premultiplied BGRA to straight RGBA).
constexpr void unpremultiplyPixel(const uint8_t* in, uint8_t* out, bool swapRedBlue = false,
                                  AlphaZero zero = AlphaZero::clear) {
  const unsigned a = in[3];
  const bool keep = a == 0 && zero == AlphaZero::keep;
  const uint8_t r = keep ? in[0] : unpremultiplyChannel(in[0], a), g = keep ? in[1] : unpremultiplyChannel(in[1], a),
                b = keep ? in[2] : unpremultiplyChannel(in[2], a);
  out[0] = swapRedBlue ? b : r;
  out[1] = g;
  out[2] = swapRedBlue ? r : b;
  out[3] = uint8_t(a);
}

namespace detail {

// Packed pixels (one 32-bit lane each) unpremultiplied. The division is in floats and exact:
// every numerator c·255 + ⌊a/2⌋ is below 2²⁴, and a correctly rounded quotient n/a is within
// half an ulp of it, less than the 1/a that separates it from the next integer, so truncating
// it gives the integer quotient.
template <class P>
[[gnu::always_inline]] inline P unpremultiplyWords(P px, bool swap, AlphaZero zero) {
  // Signed lanes convert to and from floats in one instruction; every value here fits.
  using F = Rebind<float, P>;
  using I = Rebind<int32_t, P>;
  const auto toFloat = [](P v) { return convert<F>(bitcast<I>(v)); };
  const P alpha = px >> 24;
  const F a = toFloat(alpha), half = toFloat(alpha >> 1);
  const auto straight = [&](P c) {
    const F q = min((toFloat(c) * 255.f + half) / a, F{} + 255.f);
    return bitcast<P>(convert<I>(q));
  };
  const P r = straight(px & 0xffu), g = straight((px >> 8) & 0xffu), b = straight((px >> 16) & 0xffu);
  const P out = (swap ? b : r) | (g << 8) | ((swap ? r : b) << 16) | (alpha << 24);
  // Alpha 0 divides by zero (an infinity or NaN lane): its pixel is 0, or its own bytes.
  if (zero == AlphaZero::clear) return select(alpha == 0, P{}, out);
  const P kept = swap ? (px & 0xff00ff00u) | ((px & 0xffu) << 16) | ((px >> 16) & 0xffu) : px;
  return select(alpha == 0, kept, out);
}

}  // namespace detail

inline void premultiplyRow(const uint8_t* in, uint8_t* out, size_t count, bool swapRedBlue = false) {
  size_t i = 0;
  using Bytes = Vec<uint8_t, kWidePixels * 4>;
  for (; i + kWidePixels <= count; i += kWidePixels) {
    Bytes b = load<Bytes>(in + 4 * i);
    if (swapRedBlue) b = lanes::swapRedBlue(b);
    if (allOpaque(b)) {
      store(out + 4 * i, b);  // nothing changes
      continue;
    }
    constexpr uint8_t kAlphaLane[4] = {0, 0, 0, 1};
    const U16 w = widen16(b);
    const U16 p = div255(w * spreadAlpha(w));
    // Lane 3 of each pixel is its alpha, kept as it is.
    store(out + 4 * i, narrow8(select(repeatPixel<U16>(kAlphaLane) != 0, w, p)));
  }
  for (; i < count; ++i) {
    uint8_t p[4];
    std::memcpy(p, in + 4 * i, 4);
    premultiplyPixel(p, swapRedBlue);
    std::memcpy(out + 4 * i, p, 4);
  }
}

inline void unpremultiplyRow(const uint8_t* in, uint8_t* out, size_t count, bool swapRedBlue = false,
                             AlphaZero zero = AlphaZero::clear) {
  size_t i = 0;
  for (; i + size_t(kLanesOf<U32>) <= count; i += size_t(kLanesOf<U32>)) {
    const U32 px = load<U32>(in + 4 * i);
    store(out + 4 * i, detail::unpremultiplyWords(px, swapRedBlue, zero));
  }
  for (; i < count; ++i) unpremultiplyPixel(in + 4 * i, out + 4 * i, swapRedBlue, zero);
}

}  // namespace TARVO_LANES_NS
}  // namespace tarvo::lanes
