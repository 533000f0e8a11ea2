// Glyph rows in lanes, compiled per target. Each lane does its pixel's scalar arithmetic of
// glyph_rows.h in the same order, so every target gives the scalar code's bytes.
//
// Glyph rows are short (a few to a few dozen pixels), so a row is not finished a pixel at a
// time: its last register's worth is taken from the row's end, overlapping the one before.
// That step is worked out from the bytes as they were before the row was touched and stored
// last, so the pixels both steps cover get the same bytes from each. Rows narrower than a
// register take narrower vectors.
#include "text/glyph_row_kernels.h"

#include "lanes/lanes.h"

namespace tarvo::render::text::TARVO_LANES_NS {

namespace {

namespace L = lanes;

// The widest of the register's 16-bit lanes, 16 and 8 lanes that a row of count items fills,
// with items per lane (1 for coverage bytes, 4 for the channels of a pixel); 0 when none does.
template <int PerItem, class Body>
[[gnu::always_inline]] inline bool withVectorFor(int count, Body&& body) {
  if (count * PerItem >= L::kLanesOf<L::U16>) {
    body(L::U16{});
  } else if constexpr (L::kLanesOf<L::U16> > 16) {
    if (count * PerItem >= 16) body(L::U16x16{});
    else if (count * PerItem >= 8) body(L::U16x8{});
    else return false;
  } else if constexpr (L::kLanesOf<L::U16> > 8) {
    if (count * PerItem >= 8) body(L::U16x8{});
    else return false;
  } else {
    return false;
  }
  return true;
}

template <class V>
[[gnu::always_inline]] inline L::Rebind<uint8_t, V> coverageStep(const uint8_t* dst, const uint8_t* src) {
  using Bytes = L::Rebind<uint8_t, V>;
  const Bytes under = L::load<Bytes>(dst), over = L::load<Bytes>(src);
  // Nothing under (glyphs mostly do not overlap): the glyph's own coverage.
  if (L::allZero(under)) return over;
  const V a = L::widen16(under), b = L::widen16(over);
  return L::narrow8(a + b - L::div255(a * b));
}

void coverageOver(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, int width, int height) {
  for (int y = 0; y < height; ++y, dst += dstStride, src += srcStride) {
    const bool vector = withVectorFor<1>(width, [&](auto v) {
      using V = decltype(v);
      constexpr int n = L::kLanesOf<V>;
      const auto last = coverageStep<V>(dst + width - n, src + width - n);
      for (int i = 0; i < width - n; i += n) L::store(dst + i, coverageStep<V>(dst + i, src + i));
      L::store(dst + width - n, last);
    });
    if (vector) continue;
    for (int i = 0; i < width; ++i) {
      const unsigned a = dst[i], b = src[i];
      dst[i] = uint8_t(a + b - L::div255(a * b));
    }
  }
}

// Opaque: the colour's alpha times the coverage is the coverage itself (255·k/255 = k).
// Black (opaque, no red, green or blue: most text): c·k/255 is that k in the alpha lanes and
// 0 in the others, which is k masked by the colour's own lanes (0 or 255).
template <bool Opaque, bool Black, class V>
[[gnu::always_inline]] inline V colorStep(const uint8_t* p, const uint8_t* coverage, V color) {
  static_assert(Opaque || !Black);
  using Bytes = L::Rebind<uint8_t, V>;
  const V k = L::spreadBytes<V>(coverage);
  const V ck = Black ? V(k & color) : L::div255(color * k);
  const V keep = L::splat<V>(255) - (Opaque ? k : L::spreadAlpha(ck));
  const V d = L::widen16(L::load<Bytes>(p));
  return ck + L::div255(d * keep);
}

// The colour's four channels repeated across a vector of 16-bit lanes.
template <class V>
[[gnu::always_inline]] inline V colorLanes(const uint8_t color[4]) {
  const uint64_t pixel =
      uint64_t(color[0]) | uint64_t(color[1]) << 16 | uint64_t(color[2]) << 32 | uint64_t(color[3]) << 48;
  return L::bitcast<V>(L::splat<L::Vec<uint64_t, int(sizeof(V)) / 8>>(pixel));
}

template <bool Opaque, bool Black>
void colorOverRows(uint8_t* pixels, size_t rowBytes, const uint8_t color[4], const uint8_t* coverage,
                   size_t coverageStride, int width, int height, bool* vector) {
  *vector = withVectorFor<4>(width, [&](auto v) {
    using V = decltype(v);
    constexpr int n = L::kLanesOf<V> / 4;  // pixels a step
    const V c = colorLanes<V>(color);
    // Every step is worked out, with no test for steps without coverage or under full
    // coverage: a glyph's rows mix both with partial coverage at random, and the branches'
    // mispredictions cost more than the steps (coverage 0 gives the pixel's own bytes,
    // c·0 + p·255/255, and full coverage of an opaque colour the colour, c + p·0).
    // An opaque colour's sum needs no clamp: c·k/255 + p·(255 − k)/255 is at most 255 exactly,
    // and below 255 by at least 1/255 unless c and p are both 255 (then each term is whole), so
    // its two roundings to nearest cannot reach 256.
    const auto step = [&](const uint8_t* p, const uint8_t* k) {
      if constexpr (Opaque) return L::narrow8(colorStep<Opaque, Black, V>(p, k, c));
      else return L::saturate8(colorStep<Opaque, Black, V>(p, k, c));
    };
    for (int y = 0; y < height; ++y, pixels += rowBytes, coverage += coverageStride) {
      const auto last = step(pixels + 4 * (width - n), coverage + width - n);
      for (int i = 0; i < width - n; i += n) L::store(pixels + 4 * i, step(pixels + 4 * i, coverage + i));
      L::store(pixels + 4 * (width - n), last);
    }
  });
}

// Blocks narrower than the narrowest vector: a pixel at a time.
void colorOverNarrow(uint8_t* pixels, size_t rowBytes, const uint8_t color[4], const uint8_t* coverage,
                     size_t coverageStride, int width, int height) {
  for (int y = 0; y < height; ++y, pixels += rowBytes, coverage += coverageStride) {
    for (int i = 0; i < width; ++i) {
      const unsigned k = coverage[i];
      if (!k) continue;
      uint8_t* p = pixels + 4 * i;
      const unsigned keep = 255 - L::div255(color[3] * k);
      for (int ch = 0; ch < 4; ++ch) {
        const unsigned v = L::div255(color[ch] * k) + L::div255(p[ch] * keep);
        p[ch] = uint8_t(v < 255 ? v : 255);
      }
    }
  }
}

template <bool Opaque, bool Black>
void colorOverEach(uint8_t* pixels, size_t rowBytes, const uint8_t color[4], const CoverageBlock* blocks,
                   size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const CoverageBlock& b = blocks[i];
    if (b.width <= 0 || b.height <= 0) continue;
    uint8_t* at = pixels + size_t(b.top) * rowBytes + size_t(b.left) * 4;
    bool vector = false;
    colorOverRows<Opaque, Black>(at, rowBytes, color, b.bytes, b.stride, b.width, b.height, &vector);
    if (!vector) colorOverNarrow(at, rowBytes, color, b.bytes, b.stride, b.width, b.height);
  }
}

// The colour's case is picked once for all the blocks: opaque black (most text), opaque, or
// translucent.
void blocksOver(uint8_t* pixels, size_t rowBytes, const uint8_t color[4], const CoverageBlock* blocks, size_t count) {
  if (color[3] == 255 && (color[0] | color[1] | color[2]) == 0)
    colorOverEach<true, true>(pixels, rowBytes, color, blocks, count);
  else if (color[3] == 255) colorOverEach<true, false>(pixels, rowBytes, color, blocks, count);
  else colorOverEach<false, false>(pixels, rowBytes, color, blocks, count);
}

void colorOver(uint8_t* pixels, size_t rowBytes, const uint8_t color[4], const uint8_t* coverage, size_t coverageStride,
               int width, int height) {
  const CoverageBlock block{0, 0, width, height, coverage, coverageStride};
  blocksOver(pixels, rowBytes, color, &block, 1);
}

}  // namespace

extern const GlyphRowKernels kGlyphRowKernels = {coverageOver, colorOver, blocksOver};

}  // namespace tarvo::render::text::TARVO_LANES_NS
