// Two taps of one level along a run, at u + offset on one mixed row and at u − offset on
// another (or the same), summed as one mix: the right tap's column c and weight k give the left
// tap's column as c − n or c − n − 1 (n the whole texels of the taps' distance) and its weight
// as k − δ or k − δ + 1 (δ the distance's fraction), so the pair is A + B·k with A and B made
// once per column for either case. A lane reads two values of a channel where the two taps read
// four. Included only by files built once per instruction set.
#pragma once

#include "raster/effects/image_row_taps_lanes.h"

namespace tarvo::raster::effects::glass::lanes_of {
inline namespace TARVO_LANES_NS {

// Entries 2i and 2i + 1 are column first + i's terms where the left tap's column is c − n − 1
// and where it is c − n: the order in which they follow each other as k grows.
template <int kMaxColumns>
struct PairedRow {
  PairedRow() {}
  int first, n;
  float a[4][2 * kMaxColumns + 2 * kN], b[4][2 * kMaxColumns + 2 * kN];
};

// Two registers' lanes interleaved, x0 y0 x1 y1 …, as the low and the high half.
template <class V>
[[gnu::always_inline]] inline void interleave(V x, V y, V& low, V& high) {
  constexpr int n = ::tarvo::lanes::kLanesOf<V>;
  if constexpr (n == 8) {
    low = __builtin_shufflevector(x, y, 0, 8, 1, 9, 2, 10, 3, 11);
    high = __builtin_shufflevector(x, y, 4, 12, 5, 13, 6, 14, 7, 15);
  } else if constexpr (n == 4) {
    low = __builtin_shufflevector(x, y, 0, 4, 1, 5);
    high = __builtin_shufflevector(x, y, 2, 6, 3, 7);
  } else {
    for (int i = 0; i < n; ++i) {
      const int at = 2 * i;
      (at < n ? low : high)[at % n] = x[i];
      (at + 1 < n ? low : high)[(at + 1) % n] = y[i];
    }
  }
}

// The pair's terms, times weight, for the columns of `plus` and `less` (mixed over the same
// columns), where the left tap stands `shift` texels of the image left of the right one. False
// where the rows' columns differ or the shift is not a distance a row spans.
template <class Row, int kMaxColumns>
bool pairRows(const Row& plus, const Row& less, float shift, float weight, PairedRow<kMaxColumns>& out) {
  static_assert(Row::kColumns <= kMaxColumns);
  if (plus.first != less.first || plus.count != less.count || plus.count < 2 || !(shift >= 0) ||
      !(shift < float(plus.count)))
    return false;
  const int n = int(std::floor(shift));
  const float d = shift - float(n);
  out.first = plus.first, out.n = n;
  // Columns i from 0 to last − 1 (relative to first) have a right neighbour.
  const int last = plus.count - 1;
  const auto column = [&](int i) {
    // A left column outside the rows is one no tap inside them reads but where the rounding of
    // a shift a hair from whole texels picks it: the nearest column's terms are continuous there.
    const int j0 = std::clamp(i - n, 0, last - 1), j1 = std::clamp(i - n - 1, 0, last - 1);
    for (int ch = 0; ch < 4; ++ch) {
      const float p = plus.c[ch][i], dp = plus.c[ch][i + 1] - p;
      const float l0 = less.c[ch][j0], dl0 = less.c[ch][j0 + 1] - l0;
      const float l1 = less.c[ch][j1], dl1 = less.c[ch][j1 + 1] - l1;
      out.a[ch][2 * i] = (p + l1 + (1 - d) * dl1) * weight, out.b[ch][2 * i] = (dp + dl1) * weight;
      out.a[ch][2 * i + 1] = (p + l0 - d * dl0) * weight, out.b[ch][2 * i + 1] = (dp + dl0) * weight;
    }
  };
  // kN columns from i, whose left columns all lie inside the rows.
  const auto columns = [&](int i) {
    for (int ch = 0; ch < 4; ++ch) {
      F p, pNext, l0, l0Next, l1;
      std::memcpy(&p, plus.c[ch] + i, sizeof p);
      std::memcpy(&pNext, plus.c[ch] + i + 1, sizeof pNext);
      std::memcpy(&l1, less.c[ch] + i - n - 1, sizeof l1);
      std::memcpy(&l0, less.c[ch] + i - n, sizeof l0);
      std::memcpy(&l0Next, less.c[ch] + i - n + 1, sizeof l0Next);
      const F dp = pNext - p, dl0 = l0Next - l0, dl1 = l0 - l1;
      F low, high;
      interleave((p + l1 + (1 - d) * dl1) * weight, (p + l0 - d * dl0) * weight, low, high);
      std::memcpy(out.a[ch] + 2 * i, &low, sizeof low);
      std::memcpy(out.a[ch] + 2 * i + kN, &high, sizeof high);
      interleave((dp + dl1) * weight, (dp + dl0) * weight, low, high);
      std::memcpy(out.b[ch] + 2 * i, &low, sizeof low);
      std::memcpy(out.b[ch] + 2 * i + kN, &high, sizeof high);
    }
  };
  const int firstFull = std::min(n + 1, last);
  for (int i = 0; i < firstFull; ++i) column(i);
  int i = firstFull;
  for (; i + kN <= last; i += kN) columns(i);
  // The last few columns as a step ending at the last one, again over some already made (the
  // same values), where that step's left columns lie inside the rows.
  if (i < last && last - kN >= firstFull) i = last - kN, columns(i), i = last;
  for (; i < last; ++i) column(i);
  return true;
}

// A channel's values at lanes of entries that do not decrease across the lanes: where they lie
// within two registers' width, two permutes of windows from the first lane's entry (no search
// for the least and greatest lane), else a gather. Each channel must be readable 2·kN floats
// past the first lane's entry.
class RisingLookup {
 public:
  [[gnu::always_inline]] explicit RisingLookup(I at) : at_(at), lo_(at[0]), span_(at[kN - 1] - at[0]) {
    offsets_ = at - lo_;
  }
  [[gnu::always_inline]] F operator()(const float* s) const {
#if defined(__AVX2__)
    F low;
    std::memcpy(&low, s + lo_, sizeof low);
    const __m256i o = __m256i(offsets_);
    if (span_ < kN) return F(_mm256_permutevar8x32_ps(__m256(low), o));
    if (span_ < 2 * kN) {
      F high;
      std::memcpy(&high, s + lo_ + kN, sizeof high);
      return F(_mm256_blendv_ps(_mm256_permutevar8x32_ps(__m256(low), o), _mm256_permutevar8x32_ps(__m256(high), o),
                                _mm256_castsi256_ps(_mm256_cmpgt_epi32(o, _mm256_set1_epi32(kN - 1)))));
    }
    return F(_mm256_i32gather_ps(s, __m256i(at_), 4));
#else
    F out;
    for (int i = 0; i < kN; ++i) out[i] = s[at_[i]];
    return out;
#endif
  }

 private:
  I at_, offsets_;
  int lo_, span_;
};

// The pair's sum at lanes whose right taps stand at uPlus and left taps at uLess (the image's
// texel space, increasing across the lanes), every column they read inside the rows and so at
// or right of column 0, where truncation is the floor: the right tap's column and weight as
// ChildTaps finds them, the left tap's column picking the entry. Entries rise with the lanes:
// along one right column the left column does not fall, so its entry does not either.
template <int kMaxColumns>
[[gnu::always_inline]] inline ChildTaps::Colour tapPair(const PairedRow<kMaxColumns>& row, F uPlus, F uLess) {
  const F f = uPlus - 0.5f;
  const I right = __builtin_convertvector(f, I);
  const F k = f - __builtin_convertvector(right, F);
  const I gap = right - __builtin_convertvector(uLess - 0.5f, I) - row.n;
  const I entry = (right - row.first) * 2 + (gap > 0 ? I{} : I{} + 1);
  const RisingLookup at(entry);
  ChildTaps::Colour out;
  F* channels[4] = {&out.r, &out.g, &out.b, &out.a};
  for (int ch = 0; ch < 4; ++ch) *channels[ch] = at(row.a[ch]) + at(row.b[ch]) * k;
  return out;
}

}  // namespace TARVO_LANES_NS
}  // namespace tarvo::raster::effects::glass::lanes_of
