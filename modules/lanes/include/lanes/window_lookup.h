// Table lookups in lanes: s[at[i]] for each lane of an index vector, read from a window of
// the table where the indices lie close together and gathered where they do not. Neighbouring
// pixels mostly tap neighbouring texels (or columns of a row of texels mixed once), so a
// window of one or two registers loaded from the least index and permuted holds every lane's
// entry; a gather reads each lane alone and costs several times as much on AVX2.
//
// Every form reads exactly s[at[i]], so which path a step takes changes no value, only time.
// Like lanes.h, everything sits in the target's namespace, and the intrinsics stay here.
#pragma once

#include "lanes/lanes.h"

namespace tarvo::lanes {
inline namespace TARVO_LANES_NS {

// The least and greatest lane of an index vector.
struct LaneRange {
  int lo, hi;
};
[[gnu::always_inline]] inline LaneRange rangeOf(I32 at) {
#if defined(__AVX2__)
  if constexpr (sizeof(I32) == 32) {
    const __m256i v = __m256i(at);
    __m256i least = _mm256_min_epi32(v, _mm256_permute2x128_si256(v, v, 1));
    __m256i most = _mm256_max_epi32(v, _mm256_permute2x128_si256(v, v, 1));
    least = _mm256_min_epi32(least, _mm256_shuffle_epi32(least, 0x4e));
    most = _mm256_max_epi32(most, _mm256_shuffle_epi32(most, 0x4e));
    least = _mm256_min_epi32(least, _mm256_shuffle_epi32(least, 0xb1));
    most = _mm256_max_epi32(most, _mm256_shuffle_epi32(most, 0xb1));
    return {_mm256_cvtsi256_si32(least), _mm256_cvtsi256_si32(most)};
  }
#endif
  LaneRange r{at[0], at[0]};
  for (int i = 1; i < kLanesOf<I32>; ++i) r.lo = at[i] < r.lo ? at[i] : r.lo, r.hi = at[i] > r.hi ? at[i] : r.hi;
  return r;
}

// window[offsets[i]] for offsets from 0 to one less than the lane count, of 32-bit lanes.
template <class V>
[[gnu::always_inline]] inline V permuteWindow(V window, I32 offsets) {
  static_assert(sizeof(LaneOf<V>) == 4 && kLanesOf<V> == kLanesOf<I32>);
#if defined(__AVX2__)
  if constexpr (sizeof(V) == 32 && std::is_floating_point_v<LaneOf<V>>)
    return V(_mm256_permutevar8x32_ps(__m256(window), __m256i(offsets)));
  if constexpr (sizeof(V) == 32 && std::is_integral_v<LaneOf<V>>)
    return V(_mm256_permutevar8x32_epi32(__m256i(window), __m256i(offsets)));
#endif
  V out;
  for (int i = 0; i < kLanesOf<V>; ++i) out[i] = window[offsets[i]];
  return out;
}

// The lanes of low then high (two registers' worth) at offsets below twice the lane count:
// both windows permuted, the offsets past the first register taking the second's.
template <class V>
[[gnu::always_inline]] inline V permuteWindows(V low, V high, I32 offsets) {
  static_assert(sizeof(LaneOf<V>) == 4 && kLanesOf<V> == kLanesOf<I32>);
  constexpr int n = kLanesOf<V>;
#if defined(__AVX2__)
  if constexpr (sizeof(V) == 32) {
    const __m256i o = __m256i(offsets), past = _mm256_cmpgt_epi32(o, _mm256_set1_epi32(n - 1));
    if constexpr (std::is_floating_point_v<LaneOf<V>>)
      return V(_mm256_blendv_ps(_mm256_permutevar8x32_ps(__m256(low), o), _mm256_permutevar8x32_ps(__m256(high), o),
                                _mm256_castsi256_ps(past)));
    else
      return V(_mm256_blendv_epi8(_mm256_permutevar8x32_epi32(__m256i(low), o),
                                  _mm256_permutevar8x32_epi32(__m256i(high), o), past));
  }
#endif
  V out;
  for (int i = 0; i < n; ++i) out[i] = offsets[i] < n ? low[offsets[i]] : high[offsets[i] - n];
  return out;
}

// s[at[i]] for each lane, each read alone: AVX2's gather, else a load a lane.
[[gnu::always_inline]] inline F32 gatherFloats(const float* s, I32 at) {
#if defined(__AVX2__)
  if constexpr (sizeof(F32) == 32) return F32(_mm256_i32gather_ps(s, __m256i(at), 4));
#endif
  F32 out;
  for (int i = 0; i < kLanesOf<F32>; ++i) out[i] = s[at[i]];
  return out;
}

// The 32-bit words (four-byte texels) of rgba at texel indices, each read alone: AVX2's
// gather, else a load a lane.
[[gnu::always_inline]] inline U32 gatherTexels(const uint8_t* rgba, I32 at) {
#if defined(__AVX2__)
  if constexpr (sizeof(U32) == 32)
    return U32(_mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(rgba), __m256i(at),
                                           _mm256_set1_epi32(-1), 4));
#endif
  U32 out;
  for (int i = 0; i < kLanesOf<U32>; ++i) std::memcpy(&out[i], rgba + size_t(uint32_t(at[i])) * 4, 4);
  return out;
}

// Where a WindowLookup's window starts.
enum class WindowStart {
  // At the least lane, found across all of them: the indices in any order.
  kLeast,
  // At the lesser of the first and last lanes: indices that do not fall, or do not rise,
  // across the lanes (taps moving one way along a row), found without a search.
  kEnds,
  // At the first lane: indices that do not fall across the lanes (taps moving right along a
  // row), the first lane's being the least and the last lane's the greatest.
  kRising,
  // As kLeast, but first a test for a run (at[0], at[0] + 1, …), which is the window itself,
  // unpermuted: a row read at one texel a pixel.
  kRunOrLeast,
};

// s[at[i]] for each lane, for several tables s at the same indices: the window's start and
// spread are found once, then each table's entries are one or two loads and permutes, or, where
// the indices spread further than kWindows registers, a gather. Each s must be readable
// kWindows registers' worth of floats past the window's start.
//
// Where registers are narrower than AVX2's the lookup is a load a lane, as there is no
// variable permute of floats to take its place.
template <int kWindows, WindowStart kStart>
class WindowLookup {
  static_assert(kWindows == 1 || kWindows == 2);
  static constexpr int kN = kLanesOf<F32>;
  static constexpr bool kPermutes =
#if defined(__AVX2__)
      sizeof(F32) == 32;
#else
      false;
#endif

 public:
  [[gnu::always_inline]] explicit WindowLookup(I32 at) : at_(at) {
    if constexpr (!kPermutes) return;
    if constexpr (kStart == WindowStart::kRunOrLeast) {
      if (allOnes(at == at[0] + iota())) {
        lo_ = at[0];
        run_ = true;
        return;
      }
    }
    if constexpr (kStart == WindowStart::kEnds) {
      const int first = at[0], last = at[kN - 1];
      lo_ = first < last ? first : last;
      span_ = (first < last ? last : first) - lo_;
    } else if constexpr (kStart == WindowStart::kRising) {
      lo_ = at[0];
      span_ = at[kN - 1] - lo_;
    } else {
      const LaneRange r = rangeOf(at);
      lo_ = r.lo;
      span_ = r.hi - r.lo;
    }
    offsets_ = at - lo_;
  }

  [[gnu::always_inline]] F32 operator()(const float* s) const {
    if constexpr (kPermutes) {
      if constexpr (kStart == WindowStart::kRunOrLeast)
        if (run_) return load<F32>(s + lo_);
      if (span_ < kN) return permuteWindow(load<F32>(s + lo_), offsets_);
      if constexpr (kWindows == 2)
        if (span_ < 2 * kN) return permuteWindows(load<F32>(s + lo_), load<F32>(s + lo_ + kN), offsets_);
    }
    return gatherFloats(s, at_);
  }

 private:
  // 0, 1, 2, … across the lanes.
  [[gnu::always_inline]] static I32 iota() {
    I32 v{};
    for (int i = 0; i < kN; ++i) v[i] = i;
    return v;
  }

  I32 at_;
  I32 offsets_{};
  int lo_ = 0, span_ = 0;
  bool run_ = false;
};

}  // namespace TARVO_LANES_NS
}  // namespace tarvo::lanes
