// Two taps of one level along a run, at u + offset on one mixed row and at u − offset on
// another (or the same), summed: the right tap's column c gives the left tap's as c − n or
// c − n − 1 (n the whole texels of the taps' distance), so the pair is A + Bp·k + Bl·k' (k and
// k' the two taps' weights) with A, the two columns' sum, and Bp and Bl, their differences to
// the next column, made once per column for either case. A lane reads three values of a channel
// through one index where the two taps read four through two. Included only by files built
// once per instruction set.
#pragma once

#include "lanes/window_lookup.h"
#include "raster/effects/image_row_taps_lanes.h"

namespace tarvo::raster::effects::glass::lanes_of {
inline namespace TARVO_LANES_NS {

// Entries 2i and 2i + 1 are column first + i's terms where the left tap's column is c − n − 1
// and where it is c − n: the order in which they follow each other as the taps move right.
template <int kMaxColumns>
struct PairedRow {
  PairedRow() {}
  static constexpr int kEntries = 2 * kMaxColumns + 2 * kN;
  int first, n;
  float a[4][kEntries], right[4][kEntries], left[4][kEntries];
};

// The pair's terms, times weight, for the columns of `plus` and `less` (mixed over the same
// columns), where the left tap stands about `shift` texels of the image left of the right one.
// False where the rows' columns differ or are more than `out` holds, or the shift is not a
// distance a row spans.
template <class Row, int kMaxColumns>
bool pairRows(const Row& plus, const Row& less, float shift, float weight, PairedRow<kMaxColumns>& out) {
  if (plus.first != less.first || plus.count != less.count || plus.count < 2 || plus.count > kMaxColumns ||
      !(shift >= 0) || !(shift < float(plus.count)))
    return false;
  const int n = int(std::floor(shift));
  out.first = plus.first, out.n = n;
  // Columns i from 0 to last − 1 (relative to first) have a right neighbour.
  const int last = plus.count - 1;
  const auto column = [&](int i) {
    // A left column outside the rows is one no tap inside them reads (tapPair takes the entry
    // of the left tap's own column): its terms are the nearest column's, to be defined.
    const int j0 = std::clamp(i - n, 0, last - 1), j1 = std::clamp(i - n - 1, 0, last - 1);
    for (int ch = 0; ch < 4; ++ch) {
      const float p = plus.c[ch][i], dp = (plus.c[ch][i + 1] - p) * weight;
      const float l0 = less.c[ch][j0], l1 = less.c[ch][j1];
      out.a[ch][2 * i] = (p + l1) * weight, out.a[ch][2 * i + 1] = (p + l0) * weight;
      out.right[ch][2 * i] = out.right[ch][2 * i + 1] = dp;
      out.left[ch][2 * i] = (less.c[ch][j1 + 1] - l1) * weight,
                       out.left[ch][2 * i + 1] = (less.c[ch][j0 + 1] - l0) * weight;
    }
  };
  // kN columns from i, whose left columns all lie inside the rows.
  const auto columns = [&](int i) {
    const auto store = [&](float* to, F x, F y) {
      F low, high;
      ::tarvo::lanes::interleave(x, y, low, high);
      std::memcpy(to + 2 * i, &low, sizeof low);
      std::memcpy(to + 2 * i + kN, &high, sizeof high);
    };
    for (int ch = 0; ch < 4; ++ch) {
      F p, pNext, l0, l0Next, l1;
      std::memcpy(&p, plus.c[ch] + i, sizeof p);
      std::memcpy(&pNext, plus.c[ch] + i + 1, sizeof pNext);
      std::memcpy(&l1, less.c[ch] + i - n - 1, sizeof l1);
      std::memcpy(&l0, less.c[ch] + i - n, sizeof l0);
      std::memcpy(&l0Next, less.c[ch] + i - n + 1, sizeof l0Next);
      const F dp = (pNext - p) * weight;
      store(out.a[ch], (p + l1) * weight, (p + l0) * weight);
      store(out.right[ch], dp, dp);
      store(out.left[ch], (l0 - l1) * weight, (l0Next - l0) * weight);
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

// The pair's sum at lanes whose right taps stand at uPlus and left taps at uLess (the image's
// texel space, increasing across the lanes), every column they read inside the rows and so at
// or right of column 0, where truncation is the floor: each tap's column and weight as ChildTaps
// finds them, the left tap's column picking the entry. Entries rise with the lanes: along one
// right column the left column does not fall, so its entry does not either. False, with out
// unset, where a lane's left column is neither c − n nor c − n − 1 (a distance a hair from
// whole texels, which the lanes' positions round either way). kStart: kRising where the lanes'
// positions do not fall, so that neither do their entries.
template <::tarvo::lanes::WindowStart kStart = ::tarvo::lanes::WindowStart::kEnds, int kMaxColumns>
[[gnu::always_inline]] inline bool tapPair(const PairedRow<kMaxColumns>& row, F uPlus, F uLess,
                                           ChildTaps::Colour& out) {
  const F fRight = uPlus - 0.5f, fLeft = uLess - 0.5f;
  const I right = __builtin_convertvector(fRight, I), left = __builtin_convertvector(fLeft, I);
  const I gap = right - left - row.n;
  // 0 or 1: no bit but the lowest set, one test of the lanes' bits.
  if (!::tarvo::lanes::allZero(gap & ~1)) return false;
  const F kRight = fRight - __builtin_convertvector(right, F), kLeft = fLeft - __builtin_convertvector(left, F);
  // Entries within two registers' width of the first lane's are two windows from it.
  const ::tarvo::lanes::WindowLookup<2, kStart> at((right - row.first) * 2 + 1 - gap);
  F* channels[4] = {&out.r, &out.g, &out.b, &out.a};
  for (int ch = 0; ch < 4; ++ch) *channels[ch] = at(row.a[ch]) + at(row.right[ch]) * kRight + at(row.left[ch]) * kLeft;
  return true;
}

}  // namespace TARVO_LANES_NS
}  // namespace tarvo::raster::effects::glass::lanes_of
