// Bilinear taps of an image along a run of points that share their y (x increasing), the
// vertical mix first: the image rows under a tap at that y are mixed once per column into a
// row of float channels, and each lane's tap at x is then a mix of two neighbouring columns of
// that row. A tap is linear in the rows it mixes, so several taps' rows can be summed with
// their weights before one horizontal tap. The texel coordinates, weights, clamping and the
// decal's transparent texels are ChildTaps' (glass_lanes.h). Included only by files built once
// per instruction set.
#pragma once

#include "lanes/window_lookup.h"
#include "raster/effects/glass_lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarvo::raster::effects::glass::lanes_of {
inline namespace TARVO_LANES_NS {

// Whether an image's map keeps the axes apart (u from x alone, v from y alone) and is finite,
// so that a row of points reads one pair of image rows.
inline bool separableImage(const ChildImage* image) {
  if (!image || image->m[1] != 0 || image->m[3] != 0 || image->width <= 0 || image->height <= 0) return false;
  for (const float v : image->m)
    if (!std::isfinite(v)) return false;
  return true;
}

// What a tap at y (the program's space, before the image's map) reads: two image rows and their
// weight, the decal's rows outside the image being transparent.
struct RowTap {
  int rowA = 0, rowB = 0;
  float k = 0;
  bool keepA = true, keepB = true;
};
inline RowTap rowTapAt(const ChildImage& image, float y) {
  // Beyond a row past either edge every row is the edge's (or transparent, for a decal image),
  // whatever the weight, so f is held there before it becomes an integer.
  const float f = std::clamp(image.m[4] * y + image.m[5] - 0.5f, -2.f, float(image.height) + 1);
  const int y0 = int(std::floor(f));
  RowTap t;
  t.rowA = std::clamp(y0, 0, image.height - 1);
  t.rowB = std::clamp(y0 + 1, 0, image.height - 1);
  t.k = f - float(y0);
  if (image.decal) t.keepA = y0 >= 0 && y0 < image.height, t.keepB = y0 >= -1 && y0 < image.height - 1;
  return t;
}

// What taps at lanes of x (the program's space) read: two columns each and their weight.
struct ColumnTaps {
  I a, b, keepA, keepB;
  F k;
  bool decal;  // whether keepA and keepB are not all ones
};
[[gnu::always_inline]] inline ColumnTaps columnTapsAt(const ChildImage& image, F x) {
  const F u = image.m[0] * x + image.m[2];
  const ChildTaps::Columns c = ChildTaps::columns(u, image.width);
  ColumnTaps t;
  t.a = c.xa, t.b = c.xb, t.k = c.k;
  t.decal = false;
  t.keepA = t.keepB = I{} - 1;
  if (image.decal) {
    const I x0 = floorToInt(u - 0.5f);
    t.keepA = (x0 >= 0) & (x0 < image.width), t.keepB = (x0 >= -1) & (x0 < image.width - 1);
    // Lanes whose both columns lie inside keep every texel: a tap there selects nothing.
    t.decal = !all((t.keepA & t.keepB) != 0);
  }
  return t;
}

// An image's rows mixed under taps, four channels of columns from `first`; left unset, as the
// mixes write every column a tap reads. Each channel is readable two registers past its last
// column, for the windows of tapRow's lookups.
template <int kMaxColumns>
struct MixedRow {
  static constexpr int kColumns = kMaxColumns;
  MixedRow() {}
  int first, count;
  float c[4][kMaxColumns + 2 * kN];
};

// The columns a run's taps can read: those of the taps at the lanes of `ends` (the run's first
// and last points, each less and plus the widest offset), the taps moving monotonically along
// the run. False where they are more than a row holds.
template <class Row>
bool spanOf(const ColumnTaps& c, Row& row) {
  int first = c.a[0], last = c.b[0];
  for (int i = 0; i < kN; ++i) first = std::min({first, c.a[i], c.b[i]}), last = std::max({last, c.a[i], c.b[i]});
  row.first = first, row.count = last - first + 1;
  return row.count <= Row::kColumns;
}

// The lanes of a run's ends: x0 and x1 each less and plus an offset.
[[gnu::always_inline]] inline F endsOf(float x0, float x1, float offset) {
  F ends = splat(x1 + offset);
  ends[0] = x0 - offset, ends[1] = x0 + offset, ends[2] = x1 - offset;
  return ends;
}

// The image's texels at one tap's two rows, as they are stored, mixed, for the kN columns from x
// (the last column repeated past `last`): 0 to 255 for 8-bit images, the 1/255 of
// ChildTaps::unitOf left out for a caller that weighs the mixed rows to fold into its weights
// once instead of scaling every texel it reads.
[[gnu::always_inline]] inline ChildTaps::Colour verticalMixUnscaled(const ChildImage& image, const RowTap& tap, int x,
                                                                    int last) {
  const I step = I{} + x + iota(), end = I{} + last;
  const I at = step > end ? end : step;
  ChildTaps::Colour top{}, bottom{};
  if (tap.keepA) top = ChildTaps::unscaledTexels(image, at + tap.rowA * image.width);
  if (tap.keepB) bottom = ChildTaps::unscaledTexels(image, at + tap.rowB * image.width);
  return ChildTaps::mixed(top, bottom, splat(tap.k));
}

// verticalMixUnscaled for kN columns from x that all lie in the image's row: each row's texels
// one load of the run, without the clamp to `last` and the test for a run.
[[gnu::always_inline]] inline ChildTaps::Colour verticalMixRunUnscaled(const ChildImage& image, const RowTap& tap,
                                                                       int x) {
  if (image.f32) return verticalMixUnscaled(image, tap, x, x + kN - 1);
  const auto run = [&](int row) {
    U w;
    std::memcpy(&w, image.rgba + (size_t(row) * size_t(image.width) + size_t(x)) * 4, sizeof w);
    return ChildTaps::channelsOf(w);
  };
  ChildTaps::Colour top{}, bottom{};
  if (tap.keepA) top = run(tap.rowA);
  if (tap.keepB) bottom = run(tap.rowB);
  return ChildTaps::mixed(top, bottom, splat(tap.k));
}

// Stores a colour's lanes as columns x − row.first on of a mixed row.
template <class Row>
[[gnu::always_inline]] inline void storeColumns(Row& row, int x, const F& r, const F& g, const F& b, const F& a) {
  const int o = x - row.first;
  std::memcpy(&row.c[0][o], &r, sizeof(F));
  std::memcpy(&row.c[1][o], &g, sizeof(F));
  std::memcpy(&row.c[2][o], &b, sizeof(F));
  std::memcpy(&row.c[3][o], &a, sizeof(F));
}

// A mixed row's tap at lanes' columns (without a coverage). kStart: kRising where the lanes'
// columns do not fall.
template <::tarvo::lanes::WindowStart kStart = ::tarvo::lanes::WindowStart::kLeast, class Row>
[[gnu::always_inline]] inline ChildTaps::Colour tapRow(const Row& row, const ColumnTaps& c) {
  const I top = I{} + (row.count - 1);
  const auto inside = [&](I v) {
    v = v - row.first;
    return v < 0 ? I{} : v > top ? top : v;
  };
  // Within two registers' width of each other (a step of pixels reading a source of up to
  // twice their resolution, as a pyramid's halving does) a lane's columns are two windows.
  using Columns = ::tarvo::lanes::WindowLookup<2, kStart>;
  const Columns a(inside(c.a)), b(inside(c.b));
  ChildTaps::Colour out;
  F* channels[4] = {&out.r, &out.g, &out.b, &out.a};
  for (int ch = 0; ch < 4; ++ch) {
    F left = a(row.c[ch]), right = b(row.c[ch]);
    if (c.decal) left = sel(c.keepA, left, F{}), right = sel(c.keepB, right, F{});
    *channels[ch] = left + (right - left) * c.k;
  }
  return out;
}

// The end of the run of points from start: those on its y with x increasing and finite, at
// most maxRun, tested a step of points at a time.
inline int runEnd(const float2* points, int start, int count, int maxRun) {
  const float y = points[start].y;
  const int limit = std::min(count, start + maxRun);
  int end = start + 1;
  for (; end + kN <= limit; end += kN) {
    const F xs = xsOf(points + end, kN), before = xsOf(points + end - 1, kN);
    if (!all((ysOf(points + end) == y) & (xs > before) & (fabs(xs) <= std::numeric_limits<float>::max()))) break;
  }
  while (end < limit && points[end].y == y && points[end].x > points[end - 1].x && std::isfinite(points[end].x)) ++end;
  return end;
}

// A mixed row's tap at lanes of u (the image's texel space) whose columns all lie inside the
// image and the row, and move monotonically across the lanes (both checked for the run by the
// caller): ChildTaps' columns and weight without their clamps (columns at or right of 0, where
// truncation is the floor), and the right column read from the window one past the left one's,
// so the lanes' spread is found once. kStart: kRising where the lanes' u do not fall.
template <::tarvo::lanes::WindowStart kStart = ::tarvo::lanes::WindowStart::kEnds, class Row>
[[gnu::always_inline]] inline ChildTaps::Colour tapInside(const Row& row, F u) {
  const F f = u - 0.5f;
  const I x0 = __builtin_convertvector(f, I);
  const F k = f - __builtin_convertvector(x0, F);
  const ::tarvo::lanes::WindowLookup<1, kStart> column(x0 - row.first);
  ChildTaps::Colour out;
  F* channels[4] = {&out.r, &out.g, &out.b, &out.a};
  for (int ch = 0; ch < 4; ++ch) {
    const F left = column(row.c[ch]), right = column(row.c[ch] + 1);
    *channels[ch] = left + (right - left) * k;
  }
  return out;
}

}  // namespace TARVO_LANES_NS
}  // namespace tarvo::raster::effects::glass::lanes_of
