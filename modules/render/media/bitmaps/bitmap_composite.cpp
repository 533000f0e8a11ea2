/*
 * Blends one bitmap of four-byte premultiplied pixels onto another of the same size and stride, in
 * place. bitmapComposite checks its arguments, then either sends mode 24 through rectangles with
 * coverage or lets blendWholeBitmap pick a loop by mode number. Mode 0 has a loop on whole words;
 * the others pass a per-pixel function to blendLoop as a template argument. These functions use
 * integer, single-precision or double-precision arithmetic, and flag bit 0 selects the more
 * precise variant where a mode has two. Byte 3 of a pixel is its alpha.
 */
#include "media/bitmaps/bitmap_composite.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/bitmaps/bitmap_pixels.h"

// Every stored byte must equal the stated single or double precision evaluated in the order
// written: no fused multiply-adds (the native x86-64 baseline has none to fuse into).
#if defined(__clang__)
#pragma clang fp contract(off)
#endif

namespace tarvo::render::media {
namespace {

using Pixel = std::uint8_t*;
using SourcePixel = const std::uint8_t*;

constexpr float kInv255f = 0.0039215689f;  // the single-precision value nearest 1/255

// Rounds half up: 0.5 becomes floor(127.5 + 0.5) = 128. The range is tested before the cast
// because converting an out-of-range float to an integer is undefined.
std::uint8_t storeFloat(float x) {
  const float v = std::floor(x * 255.0f + 0.5f);
  return static_cast<std::uint8_t>(v <= 0.0f ? 0 : (v >= 255.0f ? 255 : static_cast<std::int32_t>(v)));
}
std::uint8_t storeDouble(double x) {
  const double v = std::floor(x * 255.0 + 0.5);
  return static_cast<std::uint8_t>(v <= 0.0 ? 0 : (v >= 255.0 ? 255 : static_cast<std::int32_t>(v)));
}
float clamp01(float x) { return std::min(1.0f, std::max(0.0f, x)); }

// --- integer modes -------------------------------------------------------------------------

void multiplyInteger(Pixel d, SourcePixel s, std::int32_t) {
  // Both alphas are copied first; the alpha channel then goes through the same formula as the
  // colours. Two opaque pixels with channels of 128 leave only the product term, 16384 / 255,
  // which is 64.
  const std::int32_t sa = s[3], da = d[3];
  for (int c = 0; c < 3; ++c)
    d[c] =
        static_cast<std::uint8_t>(std::min(255, div255((255 - sa) * d[c] + (255 - da) * s[c]) + div255(s[c] * d[c])));
  d[3] = static_cast<std::uint8_t>(std::min(255, div255((255 - sa) * da + (255 - da) * sa) + div255(sa * da)));
}

// The two variants differ in one step: without kPrecise the quotient dc x dc / B is rounded to a
// whole number before it is multiplied.
template <bool kPrecise>
void softLight(Pixel d, SourcePixel s, std::int32_t) {
  const std::int64_t A = s[3], B = d[3];
  // The combined alpha A + B - AB / 255, rounded: 128 and 128 give 192. It also caps the colours
  // below, so that no channel exceeds its alpha.
  const auto R = static_cast<std::int64_t>(
      std::floor(static_cast<double>(A) + static_cast<double>(B) - static_cast<double>(A * B) / 255.0 + 0.5));
  for (int c = 0; c < 3; ++c) {
    const std::int64_t sc = s[c], dc = d[c];
    std::int64_t N;
    if (B != 0) {
      const double ratio = static_cast<double>(dc * dc) / static_cast<double>(B);
      const double scaled = (kPrecise ? ratio : std::nearbyint(ratio)) * static_cast<double>(A - 2 * sc);
      // N is the result times 255. The scaled term is negative when 2 x sc exceeds A, and trunc
      // rounds it toward zero in either case.
      N = dc * (255 - A + 2 * sc) + (255 - B) * sc + static_cast<std::int64_t>(std::trunc(scaled));
    } else {
      // With a clear target the quotient would divide by zero, so it is left out. For dc = 0 the
      // division below then gives back sc exactly.
      N = dc * (255 - A + 2 * sc) + 255 * sc;
    }
    d[c] = static_cast<std::uint8_t>(std::max<std::int64_t>(0, std::min(R, (N + 127) / 255)));
  }
  d[3] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(R, 0, 255));
}

// The non-separable modes: hue 12, saturation 13, color 14, luminosity 15.
struct Rgb {
  // Channels stay in the byte order of the pixel; the indices r, g and b in nonSeparable say which
  // is which.
  std::int32_t v[3];
};

template <std::int32_t kMode>
void nonSeparable(Pixel d, SourcePixel s, std::int32_t format) {
  // The format only decides which byte gets the red and which the blue luminosity weight. The
  // other steps treat the three channels alike.
  const int r = format == 8194 ? 2 : 0;
  const int g = 1;
  const int b = format == 8194 ? 0 : 2;
  const std::int32_t sa = s[3], da = d[3];
  Rgb sc{}, dc{}, P{}, Q{};
  for (int c = 0; c < 3; ++c) {
    // Limits each channel to its own alpha, so that P and Q below cannot exceed m.
    sc.v[c] = std::min<std::int32_t>(s[c], sa);
    dc.v[c] = std::min<std::int32_t>(d[c], da);
    // P and Q bring both colours to one scale, on which a full channel equals m, so that
    // saturation and luminosity can be exchanged between them.
    P.v[c] = div255(sc.v[c] * da);
    Q.v[c] = div255(dc.v[c] * sa);
  }
  const std::int32_t m = div255(sa * da);
  // The weights add up to 256, so a grey keeps its value: 100 gives (25600 + 128) >> 8 = 100.
  const auto lum = [&](const Rgb& x) { return (77 * x.v[r] + 151 * x.v[g] + 28 * x.v[b] + 128) >> 8; };
  const auto sat = [](const Rgb& x) { return std::max({x.v[0], x.v[1], x.v[2]}) - std::min({x.v[0], x.v[1], x.v[2]}); };
  // Stretches the channels so that the lowest becomes 0 and the highest the wanted saturation,
  // with the middle one in proportion. For 10, 60, 110 and a saturation of 50, scale is 32768 and
  // the result is 0, 25, 50. A grey has no spread to stretch and would divide by zero, so it
  // returns black.
  const auto setSaturation = [](Rgb x, std::int32_t saturation) {
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int p, int q) { return x.v[p] < x.v[q]; });
    const std::int32_t lo = x.v[order[0]], mid = x.v[order[1]], hi = x.v[order[2]];
    if (hi - lo < 1) return Rgb{{0, 0, 0}};
    const std::int64_t scale = (static_cast<std::int64_t>(saturation) * 65536) / (hi - lo);
    Rgb out{};
    out.v[order[1]] = static_cast<std::int32_t>((scale * (mid - lo) + 32768) >> 16);
    out.v[order[2]] = saturation;
    out.v[order[0]] = 0;
    return out;
  };
  // C receives the colour to keep and t the one whose luminosity it must take on. Mode 12 keeps
  // the source hue with the target's saturation, 13 the target hue with the source's saturation,
  // 14 the source colour and 15 the target colour.
  Rgb C{}, t{};
  if constexpr (kMode == 12) {
    C = setSaturation(P, sat(Q));
    t = Q;
  } else if constexpr (kMode == 13) {
    C = setSaturation(Q, sat(P));
    t = Q;
  } else if constexpr (kMode == 14) {
    C = P;
    t = Q;
  } else {
    C = Q;
    t = P;
  }
  // The luminosity difference times 256, plus a rounding half. Adding the same amount to all three
  // channels moves the luminosity without changing the spread between them.
  const std::int32_t delta = 28 * (t.v[b] - C.v[b]) + 77 * (t.v[r] - C.v[r]) + 151 * (t.v[g] - C.v[g]) + 128;
  for (int c = 0; c < 3; ++c) C.v[c] += delta >> 8;
  const std::int32_t lowest = std::min({C.v[0], C.v[1], C.v[2]});
  const std::int32_t highest = std::max({C.v[0], C.v[1], C.v[2]});
  // A downward shift can only push channels below 0 and an upward one only above m, so the sign of
  // delta tells which end to repair. Distances from L are scaled until the extreme channel meets
  // the limit: with L = 40 and a lowest of -10, f is about 0.8 in 16.16 fixed point, so -10
  // becomes 0 and 90 becomes 80.
  if (lowest < 0 || highest > m) {
    const std::int32_t L = lum(C);
    const std::int32_t divisor = delta < 0 ? L - lowest : highest - L;
    // A zero divisor means the extreme channel equals L, so there is no distance to scale.
    if (divisor != 0) {
      const std::int64_t f = (static_cast<std::int64_t>(delta < 0 ? L : m - L) * 65536) / divisor;
      for (int c = 0; c < 3; ++c) C.v[c] = L + static_cast<std::int32_t>((f * (C.v[c] - L) + 32768) >> 16);
    }
  }
  // Adds the parts of each colour that the other pixel does not cover to the blended overlap.
  for (int c = 0; c < 3; ++c)
    d[c] = static_cast<std::uint8_t>(std::clamp(C.v[c] + div255(dc.v[c] * (255 - sa) + sc.v[c] * (255 - da)), 0, 255));
  // Both alphas less their overlap: 128 + 128 - 64 = 192.
  d[3] = static_cast<std::uint8_t>(sa + da - m);
}

// --- single-precision modes ------------------------------------------------------------------

struct Floats {
  float as, ab, ar;
};
Floats floatAlphas(Pixel d, SourcePixel s) {
  const float as = static_cast<float>(s[3]) * kInv255f;
  const float ab = static_cast<float>(d[3]) * kInv255f;
  return {as, ab, as + ab - as * ab};
}

// Most branches add the uncovered parts, (1 - as) x dc + sc x (1 - ab), to a term for the overlap.
// Mode 5 takes the larger weighted colour there and mode 10 the distance between them, while mode
// 25 adds nothing.
template <std::int32_t kMode>
void singlePrecision(Pixel d, SourcePixel s, std::int32_t) {
  const Floats a = floatAlphas(d, s);
  const float as = a.as, ab = a.ab;
  // Replaces a zero or negative divisor in modes 6 and 7. The quotient then becomes huge unless
  // its numerator is 0, and the limits of 0 and a.ar bring the result back into range.
  constexpr float kTiny = 1.17549435e-38f;  // 2^-126
  for (int c = 0; c < 3; ++c) {
    const float sc = static_cast<float>(s[c]) * kInv255f;
    const float dc = static_cast<float>(d[c]) * kInv255f;
    float x;
    if constexpr (kMode == 5) {
      x = clamp01(((1.0f - as) * dc + sc * (1.0f - ab)) + std::max(as * dc, sc * ab));
    } else if constexpr (kMode == 6) {
      x = std::min(std::max(0.0f, (as * as * dc) / std::max(as - sc, kTiny) + ((1.0f - as) * dc + sc * (1.0f - ab))),
                   a.ar);
    } else if constexpr (kMode == 7) {
      x = std::min(std::max(0.0f, ((1.0f - as) * dc + sc * (1.0f - ab)) +
                                      (as * ab - (as * as * (ab - dc)) / std::max(sc, kTiny))),
                   a.ar);
    } else if constexpr (kMode == 10) {
      x = clamp01(((1.0f - as) * dc + sc * (1.0f - ab)) + std::fabs(as * dc - sc * ab));
    } else if constexpr (kMode == 11) {
      x = clamp01((sc + dc) - 2.0f * sc * dc);
    } else if constexpr (kMode == 25) {
      x = clamp01((1.0f - as) * dc + sc * (1.0f - ab));
    } else {
      // Mode 26 subtracts the amount by which the alphas exceed 1: for opaque pixels, 0.75 and 0.5
      // give 0.25.
      x = clamp01((sc + dc) - std::max(as + ab - 1.0f, 0.0f));
    }
    d[c] = storeFloat(x);
  }
  // Mode 25 leaves the overlap out of the alpha as well, so two opaque pixels give 0. Mode 26 adds
  // the alphas up to 1, and the others store the combined alpha.
  if constexpr (kMode == 25) {
    d[3] = storeFloat((1.0f - as) * ab + as * (1.0f - ab));
  } else if constexpr (kMode == 26) {
    d[3] = storeFloat(std::min(as + ab, 1.0f));
  } else {
    d[3] = storeFloat(a.ar);
  }
}

// Leaves d[3] unwritten, so the target keeps its alpha.
void sourceAtopSingle(Pixel d, SourcePixel s, std::int32_t) {
  const float as = static_cast<float>(s[3]) * kInv255f;
  const float ab = static_cast<float>(d[3]) * kInv255f;
  for (int c = 0; c < 3; ++c) {
    const float sc = static_cast<float>(s[c]) * kInv255f;
    const float dc = static_cast<float>(d[c]) * kInv255f;
    // Each product is rounded to a whole byte value before the sum. Two terms of 10.5 give 11 + 11
    // = 22, where the single rounding in sourceAtopDouble gives 21.
    const float p = std::floor(ab * sc * 255.0f + 0.5f);
    const float q = std::floor(dc * (1.0f - as) * 255.0f + 0.5f);
    d[c] = storeFloat(clamp01((p + q) * kInv255f));
  }
}

// --- double-precision modes ------------------------------------------------------------------

template <std::int32_t kMode>
void doublePrecision(Pixel d, SourcePixel s, std::int32_t) {
  const double as = s[3] / 255.0, ab = d[3] / 255.0;
  const double ar = as + ab - as * ab;
  const bool targetClear = d[3] == 0;
  for (int c = 0; c < 3; ++c) {
    const double sc = s[c] / 255.0, dc = d[c] / 255.0;
    // The division needs a nonzero source alpha, which blendLoop ensures by skipping transparent
    // source pixels. A clear target has no such filter, hence targetClear.
    const double us = sc / as;
    const double ud = targetClear ? 0.0 : dc / ab;
    double x;
    if constexpr (kMode == 1) {
      x = (1 - as) * dc + (1 - ab) * sc + (targetClear ? 0.0 : as * ab * ud * us);
    } else if constexpr (kMode == 3) {
      double X = 0.0;
      // The target decides between doubling the product and the screen formula: us = 0.5 with ud =
      // 0.75 gives 0.5 + 0.5 - 0.25 = 0.75.
      if (!targetClear) X = ud <= 0.5 ? 2 * us * ud : us + (2 * ud - 1) - us * (2 * ud - 1);
      x = (1 - as) * dc + (1 - ab) * sc + as * ab * X;
    } else if constexpr (kMode == 4) {
      x = (1 - ab) * sc + (1 - as) * dc + (targetClear ? 0.0 : as * ab * std::min(us, ud));
    } else {
      // The same two formulas with the roles swapped, so here the source decides. The test is made
      // on bytes: with an opaque source, 128 still multiplies and 129 is the first to screen.
      const double X = s[3] + 1 < 2 * s[c] ? ud + (2 * us - 1) - ud * (2 * us - 1) : 2 * ud * us;
      x = (1 - ab) * sc + (1 - as) * dc + as * ab * X;
    }
    d[c] = storeDouble(std::clamp(x, 0.0, ar));
  }
  d[3] = storeDouble(ar);
}

void sourceAtopDouble(Pixel d, SourcePixel s, std::int32_t) {
  const double as = s[3] / 255.0, ab = d[3] / 255.0;
  for (int c = 0; c < 3; ++c) d[c] = storeDouble((s[c] / 255.0) * ab + (1 - as) * (d[c] / 255.0));
}

void destinationAtop(Pixel d, SourcePixel s, std::int32_t) {
  const double as = s[3] / 255.0, ab = d[3] / 255.0;
  for (int c = 0; c < 3; ++c) d[c] = storeDouble((1 - ab) * (s[c] / 255.0) + as * (d[c] / 255.0));
  // The result takes the source's alpha. The target's old alpha is already in ab by now, as the
  // colours above need it.
  d[3] = s[3];
}

using PixelBlend = void (*)(Pixel, SourcePixel, std::int32_t);

// Each mode is its own loop over the bitmap; a transparent source pixel leaves the target alone.
template <PixelBlend kBlend>
void blendLoop(std::uint8_t* target, const std::uint8_t* source, std::int32_t width, std::int32_t height,
               std::int32_t stride, std::int32_t format) {
  for (std::int32_t y = 0; y < height; ++y) {
    Pixel d = pixelAt(target, stride, 0, y);
    SourcePixel s = source + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    for (std::int32_t x = 0; x < width; ++x, d += 4, s += 4)
      if (s[3] != 0) kBlend(d, s, format);
  }
}

// Mode 0 on whole words, four pixels per step: every channel c = 0..3 becomes
// min(255, S_c + div255(D_c x (255 - S_a))).
void sourceOverLoop(std::uint8_t* target, const std::uint8_t* source, std::int32_t width, std::int32_t height,
                    std::int32_t stride, std::int32_t) {
  for (std::int32_t y = 0; y < height; ++y) {
    std::uint8_t* d = pixelAt(target, stride, 0, y);
    const std::uint8_t* s = source + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    std::int32_t x = 0;
    const auto one = [&](std::int32_t at) {
      std::uint32_t sp, dp;
      std::memcpy(&sp, s + at * 4, 4);
      // Alpha is byte 3 in memory, which is the top byte of the word on a little-endian machine.
      const std::uint32_t alpha = sp >> 24;
      if (alpha == 0) return;
      std::memcpy(&dp, d + at * 4, 4);
      dp = sourceOverPacked(dp, sp, 255 - alpha);
      std::memcpy(d + at * 4, &dp, 4);
    };
    // Whole groups of four come first, then the remainder: a width of 10 takes two groups and then
    // pixels 8 and 9.
    for (; x + 4 <= width; x += 4) one(x), one(x + 1), one(x + 2), one(x + 3);
    for (; x < width; ++x) one(x);
  }
}

// Runs the mode's own loop; false for a refused mode.
bool blendWholeBitmap(std::int32_t mode, bool precise, std::uint8_t* target, const std::uint8_t* source,
                      std::int32_t width, std::int32_t height, std::int32_t stride, std::int32_t format) {
  const auto run = [&](auto blend) {
    blend(target, source, width, height, stride, format);
    return true;
  };
  // The precise flag matters only to modes 1, 8 and 20 here. A mode added to this switch must also
  // be added to compositeModeIsSupported, or bitmapComposite refuses it before it gets here.
  switch (mode) {
    case 0: return run(sourceOverLoop);
    case 1: return precise ? run(blendLoop<doublePrecision<1>>) : run(blendLoop<multiplyInteger>);
    case 3: return run(blendLoop<doublePrecision<3>>);
    case 4: return run(blendLoop<doublePrecision<4>>);
    case 5: return run(blendLoop<singlePrecision<5>>);
    case 6: return run(blendLoop<singlePrecision<6>>);
    case 7: return run(blendLoop<singlePrecision<7>>);
    case 8: return precise ? run(blendLoop<softLight<true>>) : run(blendLoop<softLight<false>>);
    case 9: return run(blendLoop<doublePrecision<9>>);
    case 10: return run(blendLoop<singlePrecision<10>>);
    case 11: return run(blendLoop<singlePrecision<11>>);
    case 12: return run(blendLoop<nonSeparable<12>>);
    case 13: return run(blendLoop<nonSeparable<13>>);
    case 14: return run(blendLoop<nonSeparable<14>>);
    case 15: return run(blendLoop<nonSeparable<15>>);
    case 20: return precise ? run(blendLoop<sourceAtopDouble>) : run(blendLoop<sourceAtopSingle>);
    case 24: return run(blendLoop<destinationAtop>);
    case 25: return run(blendLoop<singlePrecision<25>>);
    case 26: return run(blendLoop<singlePrecision<26>>);
    default: return false;
  }
}

// Mode 24 through rectangles and an optional coverage mask.
std::int32_t destinationAtopThroughRects(std::uint8_t* target, const std::uint8_t* source, std::int32_t width,
                                         std::int32_t height, std::int32_t stride, bool precise,
                                         const std::uint8_t* rects, std::int32_t count, const std::uint8_t* mask) {
  for (std::int32_t n = 0; n < count; ++n) {
    const BitmapRect rect = readRect(rects, n);
    // Rectangles are checked one by one as they are reached, so a bad one returns 0 after earlier
    // ones have been painted.
    if (!rectIsValid(rect, width, height)) return 0;
    for (std::int32_t y = rect.y; y < rect.y + rect.h; ++y) {
      Pixel d = pixelAt(target, stride, rect.x, y);
      SourcePixel s = source + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) +
                      static_cast<std::size_t>(rect.x) * 4;
      for (std::int32_t x = rect.x; x < rect.x + rect.w; ++x, d += 4, s += 4) {
        // The mask has one byte per pixel and width bytes per row, and is indexed by bitmap
        // position, not by position within the rectangle.
        const std::int32_t k =
            mask == nullptr
                ? rect.alpha
                : div255(rect.alpha * mask[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x]);
        if (k == 0) continue;
        // kk and j always add up to 256, which lets a shift by 8 replace a division. k = 255 gives
        // weights 256 and 0, so the blended value is stored exactly; k = 127 gives 128 and 128, an
        // even mix.
        const std::int32_t kk = k + 1;
        const std::int32_t j = 255 - k;
        const double as = s[3] / 255.0, ab = d[3] / 255.0;
        for (int c = 0; c < 3; ++c) {
          std::int32_t v;
          if (precise) {
            const double value = std::floor((as * (d[c] / 255.0) + (1 - ab) * (s[c] / 255.0)) * 255.0 + 0.5);
            v = value <= 0.0 ? 0 : (value >= 255.0 ? 255 : static_cast<std::int32_t>(value));
          } else {
            v = div255((255 - d[3]) * s[c]) + div255(d[c] * s[3]);
          }
          d[c] = static_cast<std::uint8_t>(std::min(255, ((j * d[c] + 128) >> 8) + ((v * kk + 128) >> 8)));
        }
        // Written last, because the integer branch above reads d[3] for each colour channel.
        // Transparent source pixels are not skipped on this path, so at full coverage they clear
        // the target.
        d[3] = static_cast<std::uint8_t>(std::min(255, ((j * d[3] + 128) >> 8) + ((kk * s[3] + 128) >> 8)));
      }
    }
  }
  return 1;
}

}  // namespace

bool compositeModeIsSupported(std::int32_t mode) {
  return mode == 0 || mode == 1 || (mode >= 3 && mode <= 15) || mode == 20 || (mode >= 24 && mode <= 26);
}

std::int32_t bitmapComposite(std::uint8_t* target, const std::uint8_t* source, std::int32_t width, std::int32_t height,
                             std::int32_t stride, std::int32_t mode, std::int32_t format, std::int32_t flags,
                             const std::uint8_t* rects, std::int32_t count, const std::uint8_t* mask) {
  const bool precise = (flags & 1) != 0;
  // Flag bit 1 has an effect only with mode 24; otherwise rects, count and mask are ignored. A
  // null rects is accepted when count is 0, and the call then returns 1 without painting.
  if (mode == 24 && (flags & 2) != 0) {
    if (target == nullptr || source == nullptr || !rowsAreValid(width, height, stride) || count < 0 ||
        (rects == nullptr && count != 0))
      return 0;
    return destinationAtopThroughRects(target, source, width, height, stride, precise, rects, count, mask);
  }
  if (target == nullptr || source == nullptr || !rowsAreValid(width, height, stride)) return 0;
  if (!compositeModeIsSupported(mode)) return 0;
  return blendWholeBitmap(mode, precise, target, source, width, height, stride, format) ? 1 : 0;
}

}  // namespace tarvo::render::media
