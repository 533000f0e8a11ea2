// The row kernels, written once in lane types and compiled per target. Every pixel is
// worked by the same lane arithmetic whatever the register width (kWidePixels pixels in 16-bit
// lanes, kBytes / 16 in float lanes), and the runs a kernel skips or fills are those whose
// arithmetic would give the pixels back unchanged or the colour itself, so every target gives
// the bytes of the one-pixel-at-a-time reference at the end of each kernel.
#include "pixel_row_kernels.h"

#include "clamped_colours_lanes.h"
#include "copy_first.h"
#include "lanes/lanes.h"

namespace tarvo::raster::TARVO_LANES_NS {
namespace {

using namespace lanes;

// A register of pixels in 16-bit lanes, and their bytes.
using Wide = U16;
using WideBytes = Vec<uint8_t, kWidePixels * 4>;
// Pixels a skip test looks at: a quad, or a register when that is wider.
constexpr int kStep = kWidePixels < 4 ? 4 : kWidePixels;
using StepBytes = Vec<uint8_t, kStep * 4>;
using StepCoverage = Vec<uint8_t, kStep>;

// ---- one pixel at a time: what every kernel is checked against, and its tail ----

void uniformPixel(uint8_t* p, const uint8_t c[4], unsigned k, bool src) {
  if (src) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(div255(c[i] * k + p[i] * (255 - k)));
    return;
  }
  const unsigned sa = div255(c[3] * k);
  for (int i = 0; i < 4; ++i) {
    const unsigned v = div255(c[i] * k) + div255(p[i] * (255 - sa));
    p[i] = uint8_t(v < 255 ? v : 255);
  }
}

// ---- one colour under coverage ----

struct UniformBlend {
  Wide color, alpha;
  bool src;
  UniformBlend(const uint8_t color8[4], bool src)
      : color(repeatPixel<Wide>(color8)), alpha(splat<Wide>(color8[3])), src(src) {}
  // kStep pixels at p under coverage cov.
  void operator()(uint8_t* p, const uint8_t* cov) const {
    for (int j = 0; j < kStep; j += kWidePixels) {
      uint8_t* at = p + 4 * j;
      const Wide d = widen16(load<WideBytes>(at));
      const Wide k = spreadBytes<Wide>(cov + j);
      Wide out;
      if (src) {
        out = div255(color * k + d * (255 - k));
      } else {
        const Wide sa = div255(alpha * k);
        out = min(div255(color * k) + div255(d * (255 - sa)), splat<Wide>(255));
      }
      store(at, narrow8(out));
    }
  }
};

// One colour stored over a row: a register of it at a time. A fill is all stores, where
// copying the row's start onward (as memcpy doubling did) read every byte it wrote.
void fillRow(uint8_t* px, const uint8_t color8[4], int count, bool vector) {
  uint32_t packed;
  std::memcpy(&packed, color8, 4);
  int i = 0;
  if (vector) {
    constexpr int n = kLanesOf<U32>;
    const U32 pixels = splat<U32>(packed);
    for (; i + 2 * n <= count; i += 2 * n) {
      store(px + size_t(i) * 4, pixels);
      store(px + size_t(i + n) * 4, pixels);
    }
    for (; i + n <= count; i += n) store(px + size_t(i) * 4, pixels);
    // The rest in one register ending at the row's end, over pixels already stored with
    // the same colour: a row's width is rarely a multiple of the lanes.
    if (i < count && count >= n) {
      store(px + size_t(count - n) * 4, pixels);
      return;
    }
  }
  for (; i < count; ++i) std::memcpy(px + size_t(i) * 4, &packed, 4);
}

void uniformRow(uint8_t* px, const uint8_t color8[4], const uint8_t* coverage, int count, bool src, bool vector) {
  int i = 0;
  if (vector) {
    // Fully covered by an opaque colour (or by source): the colour itself.
    const bool replaces = src || color8[3] == 255;
    const UniformBlend blend(color8, src);
    for (; i + kStep <= count; i += kStep) {
      // Long runs of no coverage or of full coverage, sixteen pixels at a time.
      while (i + 16 <= count) {
        const U8x16 cov = load<U8x16>(coverage + i);
        if (allZero(cov)) {
          i += 16;
        } else if (replaces && allOnes(cov)) {
          // The whole stretch of full coverage in one fill.
          int end = i + 16;
          while (end + 16 <= count && allOnes(load<U8x16>(coverage + end))) end += 16;
          fillRow(px + size_t(i) * 4, color8, end - i, true);
          i = end;
        } else {
          break;
        }
      }
      if (i + kStep > count) break;
      const StepCoverage cov = load<StepCoverage>(coverage + i);
      if (allZero(cov)) continue;  // nothing covered: the pixels stay
      if (replaces && allOnes(cov)) {
        fillRow(px + size_t(i) * 4, color8, kStep, true);
        continue;
      }
      blend(px + size_t(i) * 4, coverage + i);
    }
  }
  for (; i < count; ++i)
    if (coverage[i]) uniformPixel(px + size_t(i) * 4, color8, coverage[i], src);
}

// ---- float colours over pixels ----

using Floats = F32;
constexpr int kFloatPixels = kLanesOf<Floats> / 4;
using FloatPixelBytes = Vec<uint8_t, kFloatPixels * 4>;

// Pixels j… of a step from their float colours: the bytes colorOverPixel gives the covered ones.
template <bool Bgra, int Pixels>
[[gnu::always_inline]] inline auto colorsOverBytes(const float* colors, const uint8_t* coverage,
                                                   const uint8_t* pixels) {
  if constexpr (Pixels > kFloatPixels) {
    return concat(colorsOverBytes<Bgra, Pixels / 2>(colors, coverage, pixels),
                  colorsOverBytes<Bgra, Pixels / 2>(colors + 2 * Pixels, coverage + Pixels / 2, pixels + 2 * Pixels));
  } else {
    using Ints = Rebind<int32_t, Floats>;
    Floats channel = load<Floats>(colors);
    if (Bgra) channel = swapRedBlue(channel);
    const Floats keep = 1.f - spreadAlpha(channel);
    const Floats d = bytesToUnit(load<FloatPixelBytes>(pixels));
    const Floats out = channel + d * keep;
    const Ints k = convert<Ints>(repeatEach4(load<Vec<uint8_t, kFloatPixels>>(coverage)));
    const Floats t = convert<Floats>(k) / 255.f;
    const Floats mixed = d + (out - d) * t;
    return narrow8(unitToBytes32(select(k < 255, mixed, out)));
  }
}

// The same for pixels that are all fully covered: out itself, unmixed. A register of opaque
// colours is the colours (keep is 0, and d·0 + c is c), the pixels under them unread.
template <bool Bgra, int Pixels>
[[gnu::always_inline]] inline auto colorsOverCoveredBytes(const float* colors, const uint8_t* pixels) {
  if constexpr (Pixels > kFloatPixels) {
    return concat(colorsOverCoveredBytes<Bgra, Pixels / 2>(colors, pixels),
                  colorsOverCoveredBytes<Bgra, Pixels / 2>(colors + 2 * Pixels, pixels + 2 * Pixels));
  } else {
    Floats channel = load<Floats>(colors);
    if (Bgra) channel = swapRedBlue(channel);
    const Floats alpha = spreadAlpha(channel);
    if (allOnes(alpha == 1.f)) return narrow8(unitToBytes32(channel));
    const Floats d = bytesToUnit(load<FloatPixelBytes>(pixels));
    return narrow8(unitToBytes32(channel + d * (1.f - alpha)));
  }
}

// kStep pixels at p from their colours under coverage.
template <bool Bgra>
[[gnu::always_inline]] inline void colorsOverStep(uint8_t* p, const float* colors, const uint8_t* coverage) {
  const StepCoverage cov = load<StepCoverage>(coverage);
  if (allZero(cov)) return;  // nothing covered: the pixels stay
  if (allOnes(cov)) {
    store(p, colorsOverCoveredBytes<Bgra, kStep>(colors, p));
    return;
  }
  const StepBytes before = load<StepBytes>(p);
  const StepBytes after = colorsOverBytes<Bgra, kStep>(colors, coverage, p);
  // Uncovered pixels keep their bytes, whatever the colour (not finite ones included).
  store(p, select(repeatEach4(cov) == 0, before, after));
}

// The last n (under kStep) pixels of a row in one step over a copy of them, padded with
// opaque black at full coverage (an opaque run stays opaque, so its pixels go unread): each
// lane's arithmetic is the one-pixel form's, so the bytes are those a pixel at a time would
// give. Short runs (a shape's anti-aliased ends) are then a step, not n pixels.
template <bool Bgra>
[[gnu::always_inline]] inline void colorsOverShortRun(uint8_t* px, const float* colors, const uint8_t* coverage,
                                                      int n) {
  alignas(64) float c[kStep * 4];
  uint8_t cov[kStep], p[kStep * 4] = {};
  for (int j = 0; j < kStep; ++j) {
    c[4 * j] = c[4 * j + 1] = c[4 * j + 2] = 0.f;
    c[4 * j + 3] = 1.f;
    cov[j] = 255;
  }
  few::copyFirst<16, kStep / 2>(c, colors, n);
  few::copyFirst<4, kStep / 2>(p, px, n);
  few::copyFirst<1, kStep / 2>(cov, coverage, n);
  colorsOverStep<Bgra>(p, c, cov);
  few::copyFirst<4, kStep / 2>(px, p, n);
}

template <bool Bgra>
void colorsOverLanes(uint8_t* px, const float* colors, const uint8_t* coverage, int count, int& i) {
  for (; i + kStep <= count; i += kStep) colorsOverStep<Bgra>(px + size_t(i) * 4, colors + size_t(i) * 4, coverage + i);
  if (i < count) {
    colorsOverShortRun<Bgra>(px + size_t(i) * 4, colors + size_t(i) * 4, coverage + i, count - i);
    i = count;
  }
}

void colorsOverRow(uint8_t* px, const float* colors, const uint8_t* coverage, int count, bool bgra, bool vector) {
  int i = 0;
  if (vector) {
    if (bgra) colorsOverLanes<true>(px, colors, coverage, count, i);
    else colorsOverLanes<false>(px, colors, coverage, count, i);
  }
  for (; i < count; ++i)
    if (coverage[i]) clamped::colorOverPixel(px + size_t(i) * 4, colors + size_t(i) * 4, coverage[i], bgra);
}

// ---- a program's colours, clamped, over fully covered pixels (clamped_colours_lanes.h) ----

void clampedColorsOverRow(uint8_t* px, const float* colors, int count, bool bgra, bool src, bool vector) {
  clamped::colorsOverRow(px, colors, count, bgra, src, vector);
}

void clampedChannelsOverRow(uint8_t* px, const float* const channels[4], int count, bool bgra, bool src, bool vector) {
  int i = 0;
  if (vector) {
    constexpr int n = clamped::kLanes;
    const auto at = [&](int c, int from) { return load<Floats>(channels[c] + from); };
    for (; i + n <= count; i += n)
      clamped::channelsOver(px + size_t(i) * 4, at(0, i), at(1, i), at(2, i), at(3, i), bgra, src);
    if (i < count) {
      Floats c[4];
      for (int ch = 0; ch < 4; ++ch)
        for (int k = 0; k < n; ++k) c[ch][k] = channels[ch][i + k < count ? i + k : count - 1];
      clamped::channelsOverRun(px + size_t(i) * 4, count - i, c[0], c[1], c[2], c[3], bgra, src);
    }
    return;
  }
  for (; i < count; ++i) {
    const float v[4] = {channels[0][i], channels[1][i], channels[2][i], channels[3][i]};
    clamped::clampedColourOverPixel(px + size_t(i) * 4, v, bgra, src);
  }
}

// ---- a row's pixel centres through a map ----

// A register holds half as many points as floats, each point's x and y side by side: its
// lanes' px repeat in pairs and the map's terms alternate between x's and y's.
void mappedCentresRow(float* xy, int x, int count, const float* m, float uy, float vy, bool vector) {
  int i = 0;
  if (vector) {
    constexpr int n = kLanesOf<Floats>, points = n / 2;
    using Ints = Rebind<int32_t, Floats>;
    Ints pairs{};
    Floats scale{}, across{}, offset{};
    for (int j = 0; j < n; ++j) {
      pairs[j] = j / 2;
      scale[j] = j % 2 ? m[3] : m[0];
      across[j] = j % 2 ? vy : uy;
      offset[j] = j % 2 ? m[5] : m[2];
    }
    for (; i + 2 * points <= count; i += 2 * points) {
      const Floats px0 = convert<Floats>(pairs + (x + i)) + 0.5f;
      const Floats px1 = convert<Floats>(pairs + (x + i + points)) + 0.5f;
      store(xy + size_t(i) * 2, scale * px0 + across + offset);
      store(xy + size_t(i + points) * 2, scale * px1 + across + offset);
    }
  }
  for (; i < count; ++i) {
    const float px = float(x + i) + 0.5f;
    xy[size_t(i) * 2] = m[0] * px + uy + m[2];
    xy[size_t(i) * 2 + 1] = m[3] * px + vy + m[5];
  }
}

// ---- a tinted shadow under pixels ----

void shadowUnderRow(uint8_t* out, const uint8_t* src, const uint8_t* shadow, const uint8_t tint[4], int count,
                    bool vector) {
  int i = 0;
  if (vector) {
    const Wide colour = repeatPixel<Wide>(tint);
    for (; i + kStep <= count; i += kStep) {
      // Pixels with no shadow, or under an opaque source (255 − 255 keeps none of it), are
      // the source as it is.
      const StepBytes s = src ? load<StepBytes>(src + size_t(i) * 4) : StepBytes{};
      if (!shadow || allZero(load<StepCoverage>(shadow + i)) || allOpaque(s)) {
        store(out + size_t(i) * 4, s);
        continue;
      }
      for (int j = 0; j < kStep; j += kWidePixels) {
        const Wide sw = src ? widen16(load<WideBytes>(src + size_t(i + j) * 4)) : Wide{};
        const Wide sh = spreadBytes<Wide>(shadow + i + j);
        const Wide o = sw + div255(div255(colour * sh) * (255 - spreadAlpha(sw)));
        // A channel above its alpha can pass 255: it wraps, as the pixel's byte does.
        store(out + size_t(i + j) * 4, narrow8(Wide(o & 255)));
      }
    }
  }
  for (; i < count; ++i) {
    const uint8_t* s = src ? src + size_t(i) * 4 : nullptr;
    const unsigned sh = shadow ? shadow[i] : 0u, keep = s ? 255u - s[3] : 255u;
    for (int c = 0; c < 4; ++c) out[size_t(i) * 4 + c] = uint8_t((s ? s[c] : 0u) + div255(div255(tint[c] * sh) * keep));
  }
}

// ---- premultiplied pixels over pixels ----

// Pixels (s, in 16-bit lanes) source-over onto the pixels at p: min(255, s + d·(255 − sa)/255).
template <class W>
[[gnu::always_inline]] inline void wideOver(uint8_t* p, W s) {
  using Bytes = Rebind<uint8_t, W>;
  const W d = widen16(load<Bytes>(p));
  store(p, narrow8(min(s + div255(d * (255 - spreadAlpha(s))), splat<W>(255))));
}

void pixelsOverRow(uint8_t* out, const uint8_t* in, int count, bool vector) {
  int i = 0;
  if (vector) {
    for (; i + kStep <= count; i += kStep) {
      // Transparent sources keep the pixels (s + p·255/255 = p), opaque ones replace them
      // (s + p·0/255 = s).
      const StepBytes s = load<StepBytes>(in + size_t(i) * 4);
      if (allTransparent(s)) continue;
      if (allOpaque(s)) {
        store(out + size_t(i) * 4, s);
        continue;
      }
      for (int j = 0; j < kStep; j += kWidePixels) {
        uint8_t* p = out + size_t(i + j) * 4;
        const Wide sw = widen16(load<WideBytes>(in + size_t(i + j) * 4));
        const Wide d = widen16(load<WideBytes>(p));
        const Wide sa = spreadAlpha(sw);
        const Wide o = min(sw + div255(d * (255 - sa)), splat<Wide>(255));
        // A source alpha of 0 keeps the pixel even where its colour is not 0.
        store(p, narrow8(select(sa == 0, d, o)));
      }
    }
  }
  for (; i < count; ++i) {
    const uint8_t* s = in + size_t(i) * 4;
    uint8_t* d = out + size_t(i) * 4;
    const unsigned sa = s[3];
    if (!sa) continue;
    for (int c = 0; c < 4; ++c) {
      const unsigned v = s[c] + div255(d[c] * (255 - sa));
      d[c] = uint8_t(v < 255 ? v : 255);
    }
  }
}

// ---- texels over pixels ----

template <bool Bgra, bool Contiguous>
void texelsOver(uint8_t* px, const uint8_t* row, const int32_t* offsets, const uint8_t* coverage, int count,
                bool vector) {
  constexpr float k = 1.f / 255.f;
  auto texel = [&](int i) { return Contiguous ? row + size_t(i) * 4 : row + offsets[i]; };
  auto floatPixel = [&](int i) {
    const uint8_t* t = texel(i);
    const float colour[4] = {t[0] * k, t[1] * k, t[2] * k, t[3] * k};
    clamped::colorOverPixel(px + size_t(i) * 4, colour, coverage[i], Bgra);
  };
  // Runs of kStep neighbouring texels a step from i as long as all their pixels are fully
  // covered; returns where that stops.
  const auto fullRuns = [&](int i) {
    for (; i + kStep <= count; i += kStep) {
      if (coverage && !allOnes(load<StepCoverage>(coverage + i))) break;
      StepBytes s = load<StepBytes>(texel(i));
      if (allZero(s)) continue;  // transparent texels keep the pixels
      if (Bgra) s = swapRedBlue(s);
      uint8_t* p = px + size_t(i) * 4;
      if (allOpaque(s)) {
        store(p, s);  // opaque texels replace the pixels
        continue;
      }
      for (int j = 0; j < kStep; j += kWidePixels)
        wideOver(p + 4 * j, widen16(load<WideBytes>(reinterpret_cast<const uint8_t*>(&s) + 4 * j)));
    }
    return i;
  };
  // Two texels a step.
  const auto pair = [&](int i) {
    if (coverage && (coverage[i] != 255 || coverage[i + 1] != 255)) {
      if (coverage[i]) floatPixel(i);
      if (coverage[i + 1]) floatPixel(i + 1);
      return;
    }
    U32x2 words;
    std::memcpy(&words[0], texel(i), 4);
    std::memcpy(&words[1], texel(i + 1), 4);
    if (allZero(words)) return;  // transparent texels keep the pixels
    U8x8 sb = bitcast<U8x8>(words);
    if (Bgra) sb = swapRedBlue(sb);
    if (allOpaque(sb)) {  // opaque texels replace the pixels
      store(px + size_t(i) * 4, sb);
      return;
    }
    wideOver(px + size_t(i) * 4, widen16(sb));
  };
  int i = 0;
  if (vector) {
    // Runs of fully covered texels, and the quads between them (partly covered: an edge of
    // the clip or mask) two pixels at a time.
    while (i + 2 <= count) {
      if (Contiguous) i = fullRuns(i);
      for (const int end = i + 4 < count ? i + 4 : count; i + 2 <= end; i += 2) pair(i);
    }
  }
  for (; i < count; ++i) {
    const unsigned cov = coverage ? coverage[i] : 255u;
    if (!cov) continue;
    if (cov < 255) {
      floatPixel(i);
      continue;
    }
    const uint8_t* t = texel(i);
    uint8_t* d = px + size_t(i) * 4;
    const unsigned keep = 255u - t[3];
    for (int c = 0; c < 4; ++c) {
      const unsigned v = t[Bgra && c != 3 ? 2 - c : c] + div255(d[c] * keep);
      d[c] = uint8_t(v < 255 ? v : 255);
    }
  }
}

void texelsOverRow(uint8_t* px, const uint8_t* row, const int32_t* offsets, const uint8_t* coverage, int count,
                   bool bgra, bool vector) {
  if (offsets) {
    if (bgra) texelsOver<true, false>(px, row, offsets, coverage, count, vector);
    else texelsOver<false, false>(px, row, offsets, coverage, count, vector);
  } else {
    if (bgra) texelsOver<true, true>(px, row, offsets, coverage, count, vector);
    else texelsOver<false, true>(px, row, offsets, coverage, count, vector);
  }
}

}  // namespace

extern const PixelRowKernels kPixelRowKernels = {
    uniformRow,      fillRow,       colorsOverRow,        shadowUnderRow,
    pixelsOverRow,   texelsOverRow, clampedColorsOverRow, clampedChannelsOverRow,
    mappedCentresRow};

}  // namespace tarvo::raster::TARVO_LANES_NS
