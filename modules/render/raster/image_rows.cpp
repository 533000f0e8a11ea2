// Compiled once per instruction set (tarvo_lane_kernels): everything here is in the target's
// namespace.
#include "image_rows.h"

#include "lanes/lanes.h"

#include <math.h>
#include <string.h>

#include <type_traits>

namespace tarvo::raster::TARVO_LANES_NS {

namespace {

using lanes::F32;
using lanes::I32;
using lanes::U32;
constexpr int kStep = lanes::kLanesOf<F32>;
static_assert(kStep <= kMaxLanes, "the bilinear rows' column planes are padded to kMaxLanes");

#include "lane_floor.inc"

[[gnu::always_inline]] inline I32 clampTo(I32 v, int lo, int hi) {
  return lanes::min(lanes::max(v, lanes::splat<I32>(lo)), lanes::splat<I32>(hi));
}

// kStep texels (one 32-bit RGBA word a lane) at the given byte offsets.
[[gnu::always_inline]] inline I32 texelsAt(const uint8_t* texels, I32 at) { return lanes::gatherWords(texels, at); }

// Channel ch of texel words as floats of the bytes.
[[gnu::always_inline]] inline F32 byteOf(I32 words, int ch) {
  const lanes::U32 w = lanes::bitcast<lanes::U32>(words);
  return lanes::convert<F32>(lanes::bitcast<I32>(ch == 3 ? w >> 24 : (w >> (8 * ch)) & 255u));
}

// Two neighbouring texel words at each lane's byte offset (first and second): one 8-byte load
// a lane and a transpose instead of two gathers.
template <class V, class Offsets>
[[gnu::always_inline]] inline void twoTexelsAt(const uint8_t* texels, Offsets at, V* first, V* second) {
  using Pair = lanes::Vec<int32_t, 2>;
  constexpr int n = lanes::kLanesOf<V>;
  Pair q[n];
  for (int l = 0; l < n; ++l) q[l] = lanes::load<Pair>(texels + at[l]);
  if constexpr (n == 4) {
    const V p01 = __builtin_shufflevector(q[0], q[1], 0, 1, 2, 3),
            p23 = __builtin_shufflevector(q[2], q[3], 0, 1, 2, 3);
    *first = __builtin_shufflevector(p01, p23, 0, 2, 4, 6);
    *second = __builtin_shufflevector(p01, p23, 1, 3, 5, 7);
  } else if constexpr (n == 8) {
    using Four = lanes::Vec<int32_t, 4>;
    Four p[4];
    for (int k = 0; k < 4; ++k) p[k] = __builtin_shufflevector(q[2 * k], q[2 * k + 1], 0, 1, 2, 3);
    // Pixels 0, 1 beside 4, 5 and 2, 3 beside 6, 7, then the words split within each half.
    const V a = lanes::concat(p[0], p[2]), b = lanes::concat(p[1], p[3]);
    *first = __builtin_shufflevector(a, b, 0, 2, 8, 10, 4, 6, 12, 14);
    *second = __builtin_shufflevector(a, b, 1, 3, 9, 11, 5, 7, 13, 15);
  } else {
    for (int l = 0; l < n; ++l) (*first)[l] = q[l][0], (*second)[l] = q[l][1];
  }
}

// ---- 8-bit bilinear taps in fixed point (texel_lanes.h's fixedBilinear, lane for lane) ----

using lanes::I16;
using lanes::U16;

// fixedTexelPoint() of each lane: u held to [−1, right + 1.5] (NaN to −1), then the 16.16
// fixed point of u − ½.
[[gnu::always_inline]] inline I32 fixedTexelPoints(F32 u, int right) {
  const float hi = float(right) + 1.5f;
  F32 c = lanes::select(u >= -1.f, u, F32{} - 1.f);
  c = lanes::select(c <= hi, c, F32{} + hi);
  return lanes::convert<I32>(floorWithinInts(65536.f * c + 0.5f)) - 32768;
}

// fixedAcross() and fixedDown() of every 16-bit lane.
[[gnu::always_inline]] inline U16 fixedAcross(U16 left, U16 right, I16 t) {
#if defined(__SSE2__) && !defined(__SSSE3__)
  if constexpr (sizeof(U16) == 16) {
    // Without SSSE3's rounded product the same value in fewer steps: with x = t·(right −
    // left), it is ⌊(x + 384) / 512⌋ + 64·(right + left), the floor of x / 512 the high half
    // of t times the width and the 384's carry whether x mod 512, the low half's top nine
    // bits, reaches 128.
    const __m128i width = _mm_slli_epi16(_mm_sub_epi16(__m128i(right), __m128i(left)), 7);
    const __m128i high = _mm_mulhi_epi16(__m128i(t), width), low = _mm_mullo_epi16(__m128i(t), width);
    const __m128i carry = _mm_min_epi16(_mm_srli_epi16(low, 14), _mm_set1_epi16(1));
    const __m128i sum = _mm_slli_epi16(_mm_add_epi16(__m128i(right), __m128i(left)), 6);
    return U16(_mm_add_epi16(_mm_add_epi16(high, carry), sum));
  }
#endif
  const I16 width = lanes::bitcast<I16>(U16((right - left) << 7));
  const U16 middle = (right + left) << 7;
  return (lanes::bitcast<U16>(lanes::mulQ15(t, width)) + middle + 1) >> 1;
}
[[gnu::always_inline]] inline U16 fixedDown(U16 top, U16 bottom, I16 t) {
  const I16 width = lanes::bitcast<I16>(U16(bottom - top));
  return (lanes::bitcast<U16>(lanes::mulQ15(t, width)) + bottom + top + 0x80) >> 8;
}

// kStep pixels' texel words (aa, ba the upper pair, ab, bb the lower) at fractions tx, ty (Q15
// in 32-bit lanes), mixed two channels a 32-bit lane: red and blue where they stand in the
// low bytes of its halves, green and alpha moved down into them; the bytes of the mix as
// texel words again.
[[gnu::always_inline]] inline I32 fixedBilinearWords(I32 aa, I32 ba, I32 ab, I32 bb, I32 tx, I32 ty) {
  const I16 kx = lanes::bitcast<I16>(I32((tx & 0xffff) | (tx << 16))),
            ky = lanes::bitcast<I16>(I32((ty & 0xffff) | (ty << 16)));
  const auto even = [](I32 w) { return lanes::bitcast<U16>(I32(w & 0x00ff00ff)); };
  const auto odd = [](I32 w) { return lanes::bitcast<U16>(I32((w >> 8) & 0x00ff00ff)); };
  const U16 evens = fixedDown(fixedAcross(even(aa), even(ba), kx), fixedAcross(even(ab), even(bb), kx), ky);
  const U16 odds = fixedDown(fixedAcross(odd(aa), odd(ba), kx), fixedAcross(odd(ab), odd(bb), kx), ky);
  return lanes::bitcast<I32>(evens) | (lanes::bitcast<I32>(odds) << 8);
}

// kStep texel words stored as they are, or as unit floats (byte · 1/255), four a pixel in order.
[[gnu::always_inline]] inline void storeStep(I32 words, uint8_t* out) { lanes::store(out, words); }
template <int Step = kStep>  // (a template, so the other width's branch is not compiled)
[[gnu::always_inline]] inline void storeUnits(I32 words, float* out) {
  constexpr float k = 1.f / 255.f;
  if constexpr (Step == 4) {
#if defined(__SSE2__)
    // Widened in the register, bytes to words to ints a pixel each: through memory, or a
    // word at a time through a general register, SSE2 code stalled on every pixel.
    const __m128i w = __m128i(words), zero = _mm_setzero_si128();
    const __m128i low = _mm_unpacklo_epi8(w, zero), high = _mm_unpackhi_epi8(w, zero);
    const __m128i pixels[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                               _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
    for (int p = 0; p < 4; ++p) _mm_storeu_ps(out + 4 * p, _mm_mul_ps(_mm_cvtepi32_ps(pixels[p]), _mm_set1_ps(k)));
#else
    for (int p = 0; p < 4; ++p) lanes::store(out + 4 * p, lanes::bytesToUnit(lanes::bitcast<lanes::U8x4>(words[p])));
#endif
    return;
  }
  using Bytes = lanes::Vec<uint8_t, kStep>;
  uint8_t bytes[4 * kStep];
  lanes::store(bytes, words);
  for (int j = 0; j < 4; ++j)
    lanes::store(out + kStep * j, F32(lanes::bytesToUnit(lanes::load<Bytes>(bytes + kStep * j))));
}
[[gnu::always_inline]] inline void storeStep(I32 words, float* out) { storeUnits(words, out); }

// The step's colours stored as unit floats (Out = float) or as the texel words themselves
// (Out = uint8_t, RGBA bytes).
template <class Out>
[[gnu::always_inline]] inline void fixedBilinearStep(I32 aa, I32 ba, I32 ab, I32 bb, I32 tx, I32 ty, Out* out) {
  storeStep(fixedBilinearWords(aa, ba, ab, bb, tx, ty), out);
}

// The fixed points of kStep pixel centres under ImageSampler's map, in its order:
// u = m0·px + m1·py + m2.
[[gnu::always_inline]] inline void affinePoints(const AffineImageRow& im, F32 px, float uy, float vy, int32_t* qx,
                                                int32_t* qy) {
  const float* m = im.m;
  lanes::store(qx, fixedTexelPoints(m[0] * px + uy + m[2], im.right));
  lanes::store(qy, fixedTexelPoints(m[3] * px + vy + m[5], im.bottom));
}

// kStep pixels from their fixed points: the texels clamped to the limits, read and weighed.
template <class Out>
[[gnu::always_inline]] inline void affineTexels(const AffineImageRow& im, I32 qx, I32 qy, Out* out) {
  const I32 x0 = qx >> 16, y0 = qy >> 16;
  const I32 tx = (qx & 0xffff) - 32768, ty = (qy & 0xffff) - 32768;
  const I32 xa = clampTo(x0, im.left, im.right), xb = clampTo(x0 + 1, im.left, im.right);
  const I32 ya = clampTo(y0, im.top, im.bottom), yb = clampTo(y0 + 1, im.top, im.bottom);
  const I32 stride = lanes::splat<I32>(im.width);
  I32 aa, ba, ab, bb;
  if (lanes::allZero((x0 < im.left) | (x0 >= im.right))) {
    // Every lane's two columns x0, x0 + 1 lie within the limits, so they are neighbours:
    // a row's two texels are one load.
    twoTexelsAt(im.texels, (ya * stride + xa) * 4, &aa, &ba);
    twoTexelsAt(im.texels, (yb * stride + xa) * 4, &ab, &bb);
  } else {
    aa = texelsAt(im.texels, (ya * stride + xa) * 4), ba = texelsAt(im.texels, (ya * stride + xb) * 4);
    ab = texelsAt(im.texels, (yb * stride + xa) * 4), bb = texelsAt(im.texels, (yb * stride + xb) * 4);
  }
  fixedBilinearStep(aa, ba, ab, bb, tx, ty, out);
}

// A row a chunk at a time: the chunk's fixed points first, then its texels. Apart, each pass
// is short enough that the processor overlaps many steps; as one, the chain from the map to
// the loads' offsets to the mixes left it waiting.
constexpr int kAffineChunk = 8 * kStep;

template <class Out>
void affineLinearRow(const AffineImageRow& from, int x, int y, int count, Out* out) {
  const AffineImageRow image = from;  // a copy the colours written cannot alias
  const float py = float(y) + 0.5f;
  const float uy = image.m[1] * py, vy = image.m[4] * py;
  // float(x + i + l) + 0.5f, as the one-pixel map takes each centre: the columns a register
  // of consecutive integers stepped by kStep (inserting them lane by lane cost a tenth of
  // the step).
  I32 lane;
  for (int l = 0; l < kStep; ++l) lane[l] = l;
  I32 column = x + lane;
  int32_t qx[kAffineChunk], qy[kAffineChunk];
  for (int start = 0; start < count; start += kAffineChunk) {
    const int n = count - start < kAffineChunk ? count - start : kAffineChunk;
    for (int i = 0; i < n; i += kStep, column += kStep)
      affinePoints(image, lanes::convert<F32>(column) + 0.5f, uy, vy, qx + i, qy + i);
    Out* o = out + 4 * size_t(start);
    int i = 0;
    for (; i + kStep <= n; i += kStep)
      affineTexels(image, lanes::load<I32>(qx + i), lanes::load<I32>(qy + i), o + 4 * i);
    if (i >= n) continue;
    Out colors[4 * kStep];
    affineTexels(image, lanes::load<I32>(qx + i), lanes::load<I32>(qy + i), colors);
    memcpy(o + 4 * i, colors, sizeof(Out) * 4 * size_t(n - i));
  }
}

void affineLinear(const AffineImageRow& image, int x, int y, int count, float* out) {
  affineLinearRow(image, x, y, count, out);
}
void affineLinearBytes(const AffineImageRow& image, int x, int y, int count, uint8_t* out) {
  affineLinearRow(image, x, y, count, out);
}

// Cubic rows put whole pixels in a register (four channels a pixel): one pixel on 16-byte
// targets, two on wider ones, so every texel is one four-lane load and every tap one multiply
// and one add for all the register's pixels.
using Pixels = lanes::Vec<float, kStep >= 8 ? 8 : 4>;
constexpr int kPixelsPer = lanes::kLanesOf<Pixels> / 4;
using lanes::F32x4;

template <int P = kPixelsPer>
[[gnu::always_inline]] inline lanes::Vec<float, 4 * P> joined(const F32x4* pixel) {
  if constexpr (P == 1) return pixel[0];
  else return lanes::concat(pixel[0], pixel[1]);
}

// Lane k of each pixel's four, across that pixel's lanes.
template <int K, int P = kPixelsPer>
[[gnu::always_inline]] inline lanes::Vec<float, 4 * P> spreadLane(lanes::Vec<float, 4 * P> v) {
  if constexpr (P == 1) return __builtin_shufflevector(v, v, K, K, K, K);
  else return __builtin_shufflevector(v, v, K, K, K, K, 4 + K, 4 + K, 4 + K, 4 + K);
}

// A texel column's four rows weighed by the row's weights, from 0 in cubicAt()'s order: the
// column's share of every pixel that reads it.
// (The bytes themselves, as ImageSampler::cubicAt sums 8-bit texels.)
[[gnu::always_inline]] inline F32x4 verticalOf(const ScaledCubicRow& row, int texel) {
  F32x4 v = lanes::convert<F32x4>(lanes::load<lanes::U8x4>(row.rows[0] + 4 * texel)) * row.weight[0];
  for (int j = 1; j < 4; ++j)
    v += lanes::convert<F32x4>(lanes::load<lanes::U8x4>(row.rows[j] + 4 * texel)) * row.weight[j];
  return v;
}

// A chunk's texel columns' vertical sums, made once for all its pixels where the columns they
// read span at most kVerticals (every upscale, most downscales); else each pixel makes its own.
constexpr int kCubicChunk = 64, kVerticals = 4 * kCubicChunk;
struct Verticals {
  F32x4 sums[kVerticals];
  int first = 0;
  bool shared = false;
};

template <int P = kPixelsPer>
[[gnu::always_inline]] inline lanes::Vec<float, 4 * P> clampedPixels(lanes::Vec<float, 4 * P> sum);

[[gnu::always_inline]] inline Pixels cubicStep(const ScaledCubicRow& row, const CubicColumn* c, const Verticals& v) {
  F32x4 columnWeights[kPixelsPer], taps[4][kPixelsPer];
  for (int p = 0; p < kPixelsPer; ++p) {
    columnWeights[p] = lanes::load<F32x4>(c[p].weight);
    for (int k = 0; k < 4; ++k)
      taps[k][p] = v.shared ? v.sums[c[p].texel[k] - v.first] : verticalOf(row, c[p].texel[k]);
  }
  const Pixels wx = joined(columnWeights);
  Pixels sum = joined(taps[0]) * spreadLane<0>(wx);
  sum += joined(taps[1]) * spreadLane<1>(wx);
  sum += joined(taps[2]) * spreadLane<2>(wx);
  sum += joined(taps[3]) * spreadLane<3>(wx);
  return clampedPixels(sum * (1.f / 255.f));
}

// Negative lobes can overshoot: std::clamp of alpha to 0…1 and of each colour to 0…alpha, for
// whole pixels in a register. As lanes::max(0, lanes::min(hi, v)), the float min and max
// instructions, which give std::clamp's value for every input (a NaN sum stays NaN, −0 stays
// −0) in two instructions where the comparisons and blends took four.
template <int P>
[[gnu::always_inline]] inline lanes::Vec<float, 4 * P> clampedPixels(lanes::Vec<float, 4 * P> sum) {
  using V = lanes::Vec<float, 4 * P>;
  const V zero = {}, one = zero + 1.f;
  const V alpha = lanes::max(zero, lanes::min(one, spreadLane<3>(sum)));
  const V colour = lanes::max(zero, lanes::min(alpha, sum));
  if constexpr (P == 1) return __builtin_shufflevector(colour, alpha, 0, 1, 2, 7);
  else return __builtin_shufflevector(colour, alpha, 0, 1, 2, 11, 4, 5, 6, 15);
}

// A row's pixels a step at a time, `step(columns, state)` giving one register of colours; the
// last pixels take a step whose other slots repeat the last column.
template <typename Column, typename State, typename Step>
[[gnu::always_inline]] inline void stepAlongRow(const Column* columns, int count, float* out, State& state, Step step) {
  int i = 0;
  for (; i + kPixelsPer <= count; i += kPixelsPer) lanes::store(out + 4 * i, step(columns + i, state));
  if (i >= count) return;
  Column last[kPixelsPer];
  for (int p = 0; p < kPixelsPer; ++p) last[p] = columns[i + p < count ? i + p : count - 1];
  float colors[4 * kPixelsPer];
  lanes::store(colors, step(last, state));
  memcpy(out + 4 * i, colors, sizeof(float) * 4 * size_t(count - i));
}

void scaledCubic(const ScaledCubicRow& from, int count, float* out) {
  const ScaledCubicRow row = from;  // a copy the colours written cannot alias
  Verticals verticals;
  for (int start = 0; start < count; start += kCubicChunk) {
    const int n = count - start < kCubicChunk ? count - start : kCubicChunk;
    const CubicColumn* c = row.columns + start;
    // A pixel's columns rise from texel[0] to texel[3] (clamped neighbours).
    int lo = c[0].texel[0], hi = c[0].texel[3];
    for (int i = 1; i < n; ++i)
      lo = c[i].texel[0] < lo ? c[i].texel[0] : lo, hi = c[i].texel[3] > hi ? c[i].texel[3] : hi;
    verticals.first = lo;
    verticals.shared = hi - lo < kVerticals;
    if (verticals.shared)
      for (int t = lo; t <= hi; ++t) verticals.sums[t - lo] = verticalOf(row, t);
    stepAlongRow(c, n, out + 4 * size_t(start), verticals,
                 [&](const CubicColumn* columns, const Verticals& v) { return cubicStep(row, columns, v); });
  }
}

// kStep pixels of a bilinear row from column i: each column's two texels in both rows, mixed
// in fixed point. Where every column's pair are neighbours (all but the image's clamped edges)
// a row's pair is one load.
template <class Out>
[[gnu::always_inline]] inline void scaledLinearStep(const ScaledLinearRow& row, int i, I32 ty, Out* out) {
  const I32 left = lanes::load<I32>(row.left + i), right = lanes::load<I32>(row.right + i);
  I32 aa, ba, ab, bb;
  if (lanes::allZero(right - left - 4)) {
    twoTexelsAt(row.rowA, row.left + i, &aa, &ba);
    twoTexelsAt(row.rowB, row.left + i, &ab, &bb);
  } else {
    aa = texelsAt(row.rowA, left), ba = texelsAt(row.rowA, right);
    ab = texelsAt(row.rowB, left), bb = texelsAt(row.rowB, right);
  }
  fixedBilinearStep(aa, ba, ab, bb, lanes::load<I32>(row.t + i), ty, out);
}

template <class Out>
void scaledLinearRow(const ScaledLinearRow& from, int count, Out* out) {
  const ScaledLinearRow row = from;  // a copy the colours written cannot alias
  const I32 ty = lanes::splat<I32>(row.ty);
  int i = 0;
  for (; i + kStep <= count; i += kStep) scaledLinearStep(row, i, ty, out + 4 * i);
  if (i >= count) return;
  // The last pixels: a whole step (the columns are padded), of which count − i are kept.
  Out colors[4 * kStep];
  scaledLinearStep(row, i, ty, colors);
  memcpy(out + 4 * i, colors, sizeof(Out) * 4 * size_t(count - i));
}

void scaledLinear(const ScaledLinearRow& row, int count, float* out) { scaledLinearRow(row, count, out); }
void scaledLinearBytes(const ScaledLinearRow& row, int count, uint8_t* out) { scaledLinearRow(row, count, out); }

// One level's floatLinearAt() of kStep pixels from column i, a channel a register: each byte
// times 1/255, then mix(mix(aa, ba, t), mix(ab, bb, t), ty) in that order, lane for lane. A mix
// by 0 is its first term (a + (b − a)·0 is a for the finite, non-negative units), so a level
// whose texel centres the pixels land on (an eighth of the image on a 1:8 draw's third level)
// takes no second column where every t is 0 and no second row where ty is.
[[gnu::always_inline]] inline void mipLevelStep(const MipLevelRow& level, int i, F32 out[4]) {
  const I32 left = lanes::load<I32>(level.left + i), right = lanes::load<I32>(level.right + i);
  const F32 t = lanes::load<F32>(level.t + i);
  const bool across = !lanes::allOnes(t == 0.f), down = level.ty != 0;
  I32 aa{}, ba{}, ab{}, bb{};
  if (!across) {
    aa = texelsAt(level.rowA, left);
    if (down) ab = texelsAt(level.rowB, left);
  } else if (lanes::allZero(right - left - 4)) {
    twoTexelsAt(level.rowA, level.left + i, &aa, &ba);
    if (down) twoTexelsAt(level.rowB, level.left + i, &ab, &bb);
  } else {
    aa = texelsAt(level.rowA, left), ba = texelsAt(level.rowA, right);
    if (down) ab = texelsAt(level.rowB, left), bb = texelsAt(level.rowB, right);
  }
  constexpr float k = 1.f / 255.f;
  for (int ch = 0; ch < 4; ++ch) {
    const F32 upper = across ? lanes::mix(byteOf(aa, ch) * k, byteOf(ba, ch) * k, t) : byteOf(aa, ch) * k;
    if (!down) {
      out[ch] = upper;
      continue;
    }
    const F32 lower = across ? lanes::mix(byteOf(ab, ch) * k, byteOf(bb, ch) * k, t) : byteOf(ab, ch) * k;
    out[ch] = lanes::mix(upper, lower, level.ty);
  }
}

// Four channel registers stored as kStep pixels of four floats each, in order.
template <class V = F32>  // (a template, so the other width's branch is not compiled)
[[gnu::always_inline]] inline void storePixels(const V c[4], float* out) {
  constexpr int n = lanes::kLanesOf<V>;
  if constexpr (n == 4) {
    const V rgLow = __builtin_shufflevector(c[0], c[1], 0, 4, 1, 5),
            rgHigh = __builtin_shufflevector(c[0], c[1], 2, 6, 3, 7);
    const V baLow = __builtin_shufflevector(c[2], c[3], 0, 4, 1, 5),
            baHigh = __builtin_shufflevector(c[2], c[3], 2, 6, 3, 7);
    lanes::store(out, V(__builtin_shufflevector(rgLow, baLow, 0, 1, 4, 5)));
    lanes::store(out + 4, V(__builtin_shufflevector(rgLow, baLow, 2, 3, 6, 7)));
    lanes::store(out + 8, V(__builtin_shufflevector(rgHigh, baHigh, 0, 1, 4, 5)));
    lanes::store(out + 12, V(__builtin_shufflevector(rgHigh, baHigh, 2, 3, 6, 7)));
  } else if constexpr (n == 8) {
    const V rgLow = __builtin_shufflevector(c[0], c[1], 0, 8, 1, 9, 2, 10, 3, 11);
    const V rgHigh = __builtin_shufflevector(c[0], c[1], 4, 12, 5, 13, 6, 14, 7, 15);
    const V baLow = __builtin_shufflevector(c[2], c[3], 0, 8, 1, 9, 2, 10, 3, 11);
    const V baHigh = __builtin_shufflevector(c[2], c[3], 4, 12, 5, 13, 6, 14, 7, 15);
    lanes::store(out, V(__builtin_shufflevector(rgLow, baLow, 0, 1, 8, 9, 2, 3, 10, 11)));
    lanes::store(out + 8, V(__builtin_shufflevector(rgLow, baLow, 4, 5, 12, 13, 6, 7, 14, 15)));
    lanes::store(out + 16, V(__builtin_shufflevector(rgHigh, baHigh, 0, 1, 8, 9, 2, 3, 10, 11)));
    lanes::store(out + 24, V(__builtin_shufflevector(rgHigh, baHigh, 4, 5, 12, 13, 6, 7, 14, 15)));
  } else {
    for (int l = 0; l < n; ++l)
      for (int ch = 0; ch < 4; ++ch) out[4 * l + ch] = c[ch][l];
  }
}

[[gnu::always_inline]] inline void scaledMipmapStep(const ScaledMipmapRow& row, int i, float* out) {
  F32 colors[4];
  mipLevelStep(row.levels[0], i, colors);
  if (row.twoLevels) {
    F32 upper[4];
    mipLevelStep(row.levels[1], i, upper);
    for (int ch = 0; ch < 4; ++ch) colors[ch] = lanes::mix(colors[ch], upper[ch], row.mix);
  }
  storePixels(colors, out);
}

#include "planar_over.inc"

// scaledMipmapStep()'s colours source-over kStep pixels at px under coverage k (null: all
// fully covered; 0 keeps a pixel): colorOverPixel's arithmetic a pixel a lane, the colours
// kept planar in registers from the texels to the store. bgra: red goes to byte 2.
[[gnu::always_inline]] inline void scaledMipmapOverStep(const ScaledMipmapRow& row, int i, const I32* k, bool bgra,
                                                        uint8_t* at) {
  F32 c[4];
  mipLevelStep(row.levels[0], i, c);
  if (row.twoLevels) {
    F32 upper[4];
    mipLevelStep(row.levels[1], i, upper);
    for (int ch = 0; ch < 4; ++ch) c[ch] = lanes::mix(c[ch], upper[ch], row.mix);
  }
  storePlanarOver(c, k, bgra, at);
}

void scaledMipmapOver8888(const ScaledMipmapRow& from, int count, const uint8_t* coverage, bool bgra, uint8_t* px) {
  const ScaledMipmapRow row = from;  // a copy the pixels written cannot alias
  using StepCoverage = lanes::Vec<uint8_t, kStep>;
  int i = 0;
  for (; i + kStep <= count; i += kStep) {
    uint8_t* const at = px + size_t(i) * 4;
    if (!coverage) {
      scaledMipmapOverStep(row, i, nullptr, bgra, at);
      continue;
    }
    const StepCoverage c = lanes::load<StepCoverage>(coverage + i);
    if (lanes::allZero(c)) continue;  // nothing covered: the pixels stay
    if (lanes::allOnes(c)) {
      scaledMipmapOverStep(row, i, nullptr, bgra, at);
      continue;
    }
    const I32 k = lanes::convert<I32>(c);
    scaledMipmapOverStep(row, i, &k, bgra, at);
  }
  if (i >= count) return;
  // The last pixels on copies (the columns are padded): lanes past the row are uncovered.
  const int rest = count - i;
  uint8_t pixels[4 * kStep] = {};
  StepCoverage c = {};
  for (int l = 0; l < rest; ++l) c[l] = coverage ? coverage[i + l] : 255;
  memcpy(pixels, px + size_t(i) * 4, size_t(rest) * 4);
  const I32 k = lanes::convert<I32>(c);
  scaledMipmapOverStep(row, i, &k, bgra, pixels);
  memcpy(px + size_t(i) * 4, pixels, size_t(rest) * 4);
}

void scaledMipmapLinear(const ScaledMipmapRow& from, int count, float* out) {
  const ScaledMipmapRow row = from;  // a copy the colours written cannot alias
  int i = 0;
  for (; i + kStep <= count; i += kStep) scaledMipmapStep(row, i, out + 4 * i);
  if (i >= count) return;
  // The last pixels: a whole step (the columns are padded), of which count − i are kept.
  float colors[4 * kStep];
  scaledMipmapStep(row, i, colors);
  memcpy(out + 4 * i, colors, sizeof(float) * 4 * size_t(count - i));
}

// The Mitchell-Netravali family's weight at distance d (|d| < 1, < 2, else 0), in the one-
// pixel code's operations: the coefficients as it forms them, Horner-free, then times the
// float nearest 1/6 (ImageSampler's kSixth: a multiply where a division took eight of a
// step's slowest instructions).
constexpr float kSixth = 1.f / 6;
struct CubicCoefficients {
  float near3, near2, near0;     // |d| < 1
  float far3, far2, far1, far0;  // 1 ≤ |d| < 2
  CubicCoefficients(float B, float C)
      : near3(12 - 9 * B - 6 * C),
        near2(-18 + 12 * B + 6 * C),
        near0(6 - 2 * B),
        far3(-B - 6 * C),
        far2(6 * B + 30 * C),
        far1(-12 * B - 48 * C),
        far0(8 * B + 24 * C) {}
};

[[gnu::always_inline]] inline F32 absOf(F32 d) {
  return lanes::select(d < 0.f, -d, d);
}  // fabs (d is never −0 here: tx − (k − 1) of a fraction)
[[gnu::always_inline]] inline F32 nearSumOf(const CubicCoefficients& k, F32 d) {
  return k.near3 * d * d * d + k.near2 * d * d + k.near0;
}
[[gnu::always_inline]] inline F32 farSumOf(const CubicCoefficients& k, F32 d) {
  return k.far3 * d * d * d + k.far2 * d * d + k.far1 * d + k.far0;
}

[[gnu::always_inline]] inline F32 cubicWeightOf(const CubicCoefficients& k, F32 d) {
  d = absOf(d);
  // One scaling of the branch's sum (0 · ⅙ is the 0 beyond 2).
  return lanes::select(d < 1.f, nearSumOf(k, d), lanes::select(d < 2.f, farSumOf(k, d), F32{})) * kSixth;
}

// The four weights of a fraction t in [0, 1] (the taps at t + 1, t, t − 1 and t − 2), the same
// floats as cubicWeightOf's but with only the branch each tap can take: the middle taps lie
// within 1 (exactly 1 only at t = 0 or 1, the far branch's sum at 1, `farAtOne`), the outer
// ones from 1 to 2 (exactly 2 only at t = 0 or 1, the 0 beyond).
[[gnu::always_inline]] inline void unitCubicWeights(const CubicCoefficients& k, F32 farAtOne, F32 t, F32* w) {
  for (int i : {1, 2}) {
    const F32 d = absOf(t - float(i - 1));
    w[i] = lanes::select(d < 1.f, nearSumOf(k, d), farAtOne) * kSixth;
  }
  for (int i : {0, 3}) {
    const F32 d = absOf(t - float(i - 1));
    w[i] = lanes::select(d < 2.f, farSumOf(k, d), F32{}) * kSixth;
  }
}

// Whether fractions t keep each tap's distance strictly inside its branch as floats: 0 < t < 1,
// t + 1 < 2, 1 − t < 1 and 2 − t < 2. Rounded to nearest, 2 − t reaches 2 up to t = 2^-24 and
// t + 1 from t = 1 − 2^-24 on, the tightest of the bounds; NaN fails both.
[[gnu::always_inline]] inline I32 interiorFractions(F32 t) { return (t > 0x1p-24f) & (t < 0x1.fffffep-1f); }

// unitCubicWeights() of fractions within interiorFractions(): no branch is chosen, and the
// distances' signs are known, so |t − 1| is 1 − t and |t − 2| is 2 − t (the same floats, as
// rounding to nearest is symmetric) and |t + 1| is t + 1 (t − (−1) exactly).
[[gnu::always_inline]] inline void interiorCubicWeights(const CubicCoefficients& k, F32 t, F32* w) {
  w[0] = farSumOf(k, t + 1.f) * kSixth;
  w[1] = nearSumOf(k, t) * kSixth;
  w[2] = nearSumOf(k, 1.f - t) * kSixth;
  w[3] = farSumOf(k, 2.f - t) * kSixth;
}

// Four neighbouring texel words at each lane's byte offset, tap i's words in fours[i]: one
// 16-byte load a lane and a transpose instead of four gathers.
template <class V>
[[gnu::always_inline]] inline void fourTexelsAt(const uint8_t* texels, V at, V* fours) {
  using lanes::I32x4;
  constexpr int n = lanes::kLanesOf<V>;
  I32x4 q[n];
  for (int l = 0; l < n; ++l) q[l] = lanes::load<I32x4>(texels + at[l]);
  if constexpr (n == 4) {
    // A 4 × 4 transpose of words: pixel rows to tap columns.
    const V low01 = __builtin_shufflevector(q[0], q[1], 0, 4, 1, 5),
            low23 = __builtin_shufflevector(q[2], q[3], 0, 4, 1, 5);
    const V high01 = __builtin_shufflevector(q[0], q[1], 2, 6, 3, 7),
            high23 = __builtin_shufflevector(q[2], q[3], 2, 6, 3, 7);
    fours[0] = __builtin_shufflevector(low01, low23, 0, 1, 4, 5);
    fours[1] = __builtin_shufflevector(low01, low23, 2, 3, 6, 7);
    fours[2] = __builtin_shufflevector(high01, high23, 0, 1, 4, 5);
    fours[3] = __builtin_shufflevector(high01, high23, 2, 3, 6, 7);
  } else if constexpr (n == 8) {
    // Pixels r and r + 4 side by side, then the same transpose within each 128-bit half.
    V v[4];
    for (int r = 0; r < 4; ++r) v[r] = lanes::concat(q[r], q[r + 4]);
    const V low01 = __builtin_shufflevector(v[0], v[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const V low23 = __builtin_shufflevector(v[2], v[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const V high01 = __builtin_shufflevector(v[0], v[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const V high23 = __builtin_shufflevector(v[2], v[3], 2, 10, 3, 11, 6, 14, 7, 15);
    fours[0] = __builtin_shufflevector(low01, low23, 0, 1, 8, 9, 4, 5, 12, 13);
    fours[1] = __builtin_shufflevector(low01, low23, 2, 3, 10, 11, 6, 7, 14, 15);
    fours[2] = __builtin_shufflevector(high01, high23, 0, 1, 8, 9, 4, 5, 12, 13);
    fours[3] = __builtin_shufflevector(high01, high23, 2, 3, 10, 11, 6, 7, 14, 15);
  } else {
    for (int l = 0; l < n; ++l)
      for (int i = 0; i < 4; ++i) fours[i][l] = q[l][i];
  }
}

#if defined(__AVX2__)
// The sixteen texels of the last pixel that affineCubicPixels read, as floats: under an upscale
// neighbouring pixels mostly read the same window, which then is neither loaded nor converted
// again. Kept across a row's steps.
struct CubicWindow {
  const uint8_t* texel = nullptr;  // the window's first texel; null before the first pixel
  __m256 columns[2][4] = {};       // texel columns 0 and 1, then 2 and 3, of rows 0 … 3
};

// A step of pixels whose sixteen texels all lie inside the limits, a pixel at a time: each row's
// four texels one 16-byte load, widened two texels (eight channels) to a register, weighed down
// the rows; then a pair of pixels across at once, the pair's same texel column side by side
// against the two pixels' weights, in the lane form's order, so no transpose of the texel words
// and every channel's floats the same.
[[gnu::always_inline]] inline void affineCubicPixels(const AffineImageRow& im, I32 offsets, const F32* wx,
                                                     const F32* wy, CubicWindow& window, float* out) {
  alignas(32) int32_t at[kStep];
  alignas(32) float down[4][kStep];
  lanes::store(at, offsets);
  for (int j = 0; j < 4; ++j) lanes::store(down[j], wy[j]);
  const size_t rowBytes = size_t(im.width) * 4;
  const __m256 scale = _mm256_set1_ps(1.f / 255.f);
  for (int p = 0; p < kStep; p += 2) {
    __m256 columns[2][2];  // pixel q's texel columns 0 and 1, then 2 and 3, weighed down
    for (int q = 0; q < 2; ++q) {
      const uint8_t* texel = im.texels + at[p + q];
      if (texel != window.texel) {
        window.texel = texel;
        for (int h = 0; h < 2; ++h)
          for (int j = 0; j < 4; ++j) {
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(texel + j * rowBytes + 8 * h));
            window.columns[h][j] = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
          }
      }
      for (int h = 0; h < 2; ++h) {
        __m256 sum = _mm256_mul_ps(window.columns[h][0], _mm256_broadcast_ss(&down[0][p + q]));
        for (int j = 1; j < 4; ++j)
          sum = _mm256_add_ps(sum, _mm256_mul_ps(window.columns[h][j], _mm256_broadcast_ss(&down[j][p + q])));
        columns[q][h] = sum;
      }
    }
    // Texel column i of both pixels, and its weight for each: pixel p's four lanes, then p + 1's.
    const __m256i pair = _mm256_setr_epi32(p, p, p, p, p + 1, p + 1, p + 1, p + 1);
    const auto across = [&](int i) {
      const __m256 both = _mm256_permute2f128_ps(columns[0][i / 2], columns[1][i / 2], i % 2 ? 0x31 : 0x20);
      return _mm256_mul_ps(both, _mm256_permutevar8x32_ps(__m256(wx[i]), pair));
    };
    __m256 sum = _mm256_add_ps(across(0), across(1));
    sum = _mm256_add_ps(sum, across(2));
    sum = _mm256_add_ps(sum, across(3));
    lanes::store(out + 4 * p, clampedPixels(Pixels(_mm256_mul_ps(sum, scale))));
  }
}
#else
struct CubicWindow {};
#endif

[[gnu::always_inline]] inline void affineCubicStep(const AffineImageRow& im, const CubicCoefficients& k, F32 px,
                                                   float py, CubicWindow& window, float* out) {
  const float* m = im.m;
  const float uy = m[1] * py, vy = m[4] * py;
  const F32 fx = m[0] * px + uy + m[2] - 0.5f, fy = m[3] * px + vy + m[5] - 0.5f;
  const F32 x0f = floorOf(fx), y0f = floorOf(fy);
  const F32 tx = fx - x0f, ty = fy - y0f;
  const I32 x0 = lanes::convert<I32>(x0f), y0 = lanes::convert<I32>(y0f);
  F32 wx[4], wy[4];
  if (lanes::allOnes(interiorFractions(tx) & interiorFractions(ty))) {
    interiorCubicWeights(k, tx, wx);
    interiorCubicWeights(k, ty, wy);
  } else if (lanes::allZero((tx < 0.f) | (tx > 1.f) | (ty < 0.f) | (ty > 1.f) | (tx != tx) | (ty != ty))) {
    // Fractions at a texel (0 or 1) choose each tap's branch; those outside [0, 1]
    // (coordinates beyond an int's range, NaN) take the general form.
    const F32 farAtOne = farSumOf(k, F32{} + 1.f);
    unitCubicWeights(k, farAtOne, tx, wx);
    unitCubicWeights(k, farAtOne, ty, wy);
  } else {
    for (int i = 0; i < 4; ++i)
      wx[i] = cubicWeightOf(k, tx - float(i - 1)), wy[i] = cubicWeightOf(k, ty - float(i - 1));
  }
  // Where every lane's four columns x0 − 1 … x0 + 2 lie within the limits they are
  // neighbours: a row's four texels are one load. (Compared without arithmetic on x0, which
  // is INT_MIN for coordinates beyond an int's range.)
  const bool inside = lanes::allZero((x0 <= im.left) | (x0 >= im.right - 1));
  // Likewise rows y0 − 1 … y0 + 2 a row apart: the lanes' offsets are taken out of the
  // register once for all four rows instead of once a row.
  const bool rowsInside = lanes::allZero((y0 <= im.top) | (y0 >= im.bottom - 1));
#if defined(__AVX2__)
  if constexpr (kStep == 8) {
    // Inside the limits the first texel needs no clamping.
    if (inside && rowsInside) {
      affineCubicPixels(im, (y0 - 1) * (im.width * 4) + (x0 - 1) * 4, wx, wy, window, out);
      return;
    }
  }
#endif
  I32 column[4], row[4];
  for (int i = 0; i < 4; ++i) {
    column[i] = clampTo(x0 + (i - 1), im.left, im.right) * 4;
    row[i] = clampTo(y0 + (i - 1), im.top, im.bottom) * (im.width * 4);
  }
  I32 texels[4][4];  // row j, column i
  if (inside && rowsInside) {
    const I32 at = row[0] + column[0];
    const size_t rowBytes = size_t(im.width) * 4;
    for (int j = 0; j < 4; ++j) fourTexelsAt(im.texels + j * rowBytes, at, texels[j]);
  } else {
    for (int j = 0; j < 4; ++j) {
      if (inside) fourTexelsAt(im.texels, row[j] + column[0], texels[j]);
      else
        for (int i = 0; i < 4; ++i) texels[j][i] = texelsAt(im.texels, row[j] + column[i]);
    }
  }
  // cubicAt()'s separable sums: each texel column's rows weighed down it, then the columns;
  // a column at a time for all four channels, so only its four texel words, the row weights
  // and the channels' sums are held at once (each channel's sums in the same order as one
  // channel alone). The bytes themselves are summed, the sums scaled to unit floats once.
  F32 sum[4];
  const auto sumChannels = [&](auto inPlace) {
    // Green and blue may be converted where they stand in the word: each of their products
    // and sums is then exactly 2^8 or 2^16 times its own, while the products stay normal,
    // and one multiply scales each channel's sum back.
    const auto term = [&](I32 word, int ch, int j) {
      if constexpr (inPlace.value) {
        if (ch == 1 || ch == 2) return lanes::convert<F32>(I32(word & (255 << (8 * ch)))) * wy[j];
      }
      return byteOf(word, ch) * wy[j];
    };
    for (int i = 0; i < 4; ++i)
      for (int ch = 0; ch < 4; ++ch) {
        F32 down = term(texels[0][i], ch, 0);
        for (int j = 1; j < 4; ++j) down += term(texels[j][i], ch, j);
        sum[ch] = i == 0 ? down * wx[0] : sum[ch] + down * wx[i];
      }
    if constexpr (inPlace.value) sum[1] = sum[1] * (1.f / 256), sum[2] = sum[2] * (1.f / 65536);
  };
  // Weights below 2^−50 (none of the usual filters': only odd B and C give them) could make
  // a column's product subnormal, which rounds apart from the unscaled one; sums that small
  // are exact, so the weights alone decide.
  I32 tiny = {};
  for (const F32* w : {wx, wy})
    for (int j = 0; j < 4; ++j) {
      const F32 magnitude = lanes::select(w[j] < 0.f, -w[j], w[j]);
      tiny |= (magnitude < 0x1p-50f) & (magnitude != 0.f);
    }
  if (lanes::allZero(tiny)) sumChannels(std::true_type{});
  else sumChannels(std::false_type{});
  for (int ch = 0; ch < 4; ++ch) sum[ch] = sum[ch] * (1.f / 255.f);
  // Negative lobes can overshoot: std::clamp of alpha to 0…1 and of each colour to 0…alpha,
  // in the min and max form of clampedPixels().
  const F32 zero = {}, one = zero + 1.f;
  const F32 a = lanes::max(zero, lanes::min(one, sum[3]));
  for (int ch = 0; ch < 3; ++ch) sum[ch] = lanes::max(zero, lanes::min(a, sum[ch]));
  lanes::storeChannels4(out, sum[0], sum[1], sum[2], a);
}

void affineCubic(const AffineImageRow& from, float B, float C, int x, int y, int count, float* out) {
  const AffineImageRow image = from;  // a copy the colours written cannot alias
  const CubicCoefficients k(B, C);
  const float py = float(y) + 0.5f;
  I32 lane;
  for (int l = 0; l < kStep; ++l) lane[l] = l;
  CubicWindow window;
  int i = 0;
  for (; i + kStep <= count; i += kStep)
    affineCubicStep(image, k, lanes::convert<F32>(x + i + lane) + 0.5f, py, window, out + 4 * i);
  if (i >= count) return;
  float colors[4 * kStep];
  affineCubicStep(image, k, lanes::convert<F32>(x + i + lane) + 0.5f, py, window, colors);
  memcpy(out + 4 * i, colors, sizeof(float) * 4 * size_t(count - i));
}

}  // namespace

extern const ImageRowKernels kImageRowKernels = {affineLinear,       scaledCubic,         scaledLinear,
                                                 affineCubic,        affineLinearBytes,   scaledLinearBytes,
                                                 scaledMipmapLinear, scaledMipmapOver8888};

}  // namespace tarvo::raster::TARVO_LANES_NS
