// The variable blur over lanes of pixels (variableBlur in material_kernels.cpp, in the same
// order): along a run of points on one row, each level's image rows mixed once per column and
// its taps taken a pass a level over the run, without the level's side terms where the taps
// stand inside it (RowBlur); elsewhere the profile and the level it gives found once for a step
// whose pixels share a row, each level's taps read from the pyramid's images in lanes, and a
// level tapped only where some lane of the step stands on it. Built once per instruction set.
#include "raster/effects/image_row_taps_lanes.h"
#include "raster/effects/level_sampler_lanes.h"
#include "raster/effects/variable_blur_pair_row_lanes.h"
#include "raster/effects/variable_blur_plan.h"
#include "raster/clamped_colours_lanes.h"

#include <array>
#include <cstring>
#include <limits>
#include <type_traits>

namespace tarvo::raster::effects::TARVO_LANES_NS {
namespace {

using namespace glass::lanes_of;

// The finish's uniforms, copied out of the plan so that a loop storing colours keeps them in
// registers (or reads them as operands) rather than loading them again after every store, which
// might have written the plan for all the compiler knows. The fill's and the plate's mixes are
// linear in the four colours they mix, so they are one weight each and the plate's share.
struct FinishTerms {
  explicit FinishTerms(const VariableBlurPlan& p) {
    const float keep = 1 - p.plateOpacity, unfilled = (1 - p.fillOpacity[2]) * keep;
    low = p.fillOpacity[0] * unfilled, high = p.fillOpacity[1] * unfilled;
    blurred = (1 - p.fillOpacity[0] - p.fillOpacity[1]) * unfilled, fill = p.fillOpacity[2] * keep;
    for (int ch = 0; ch < 3; ++ch) plate[ch] = p.plateColor[ch] * p.plateOpacity;
    for (int row = 0; row < 4; ++row) {
      const float* m = p.colorMatrix + 5 * row;
      // The alpha column times an alpha of 1, and the offset, as one term.
      matrix[row][0] = m[0], matrix[row][1] = m[1], matrix[row][2] = m[2], matrix[row][3] = m[3] + m[4];
    }
    static constexpr float kIdentity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    identity = std::memcmp(matrix, kIdentity, sizeof matrix) == 0;
  }
  float low, high, blurred, fill, plate[3];
  float matrix[4][4];
  // Whether the matrix is the identity, every zero +0 (the backdrop's usual matrix): its rows
  // then give each channel plus +0 and alpha 1, bit for bit, where the mixed channels are
  // finite (x·1 is x, and x plus ±0 and then +0 is x + 0), so the finish skips the products.
  bool identity = false;
};

// The fill's and the plate's mixes of the mean of the four blur taps and of the two fill taps.
[[gnu::always_inline]] inline V3 mixedOf(const FinishTerms& t, const Rgba& blurred, const Rgba& fill) {
  const V3 c = straight(blurred), f = straight(fill);
  const auto channel = [&](F cv, F fv, float plate) {
    return min(cv, fv) * t.low + max(cv, fv) * t.high + cv * t.blurred + fv * t.fill + plate;
  };
  return {channel(c.r, f.r, t.plate[0]), channel(c.g, f.g, t.plate[1]), channel(c.b, f.b, t.plate[2])};
}

// Whether every lane's mixed channels are finite, where the identity matrix's products are the
// channels plus +0 and alpha 1.
[[gnu::always_inline]] inline I finiteLanes(const V3& mixed) {
  return fabs(mixed.r) + fabs(mixed.g) + fabs(mixed.b) <= std::numeric_limits<float>::max();
}

// The identity matrix's colour of finite mixed channels.
[[gnu::always_inline]] inline void identityColour(const V3& mixed, F out[4]) {
  out[0] = clamp(mixed.r + 0.f, 0, 1), out[1] = clamp(mixed.g + 0.f, 0, 1), out[2] = clamp(mixed.b + 0.f, 0, 1);
  out[3] = splat(1);
}

// The program's colour from the mean of its four blur taps and of its two fill taps.
[[gnu::always_inline]] inline void finish(const FinishTerms& t, const Rgba& blurred, const Rgba& fill, F out[4]) {
  const V3 mixed = mixedOf(t, blurred, fill);
  // A channel that is not finite makes the matrix's zero products not a number: those steps
  // take the products.
  if (t.identity && all(finiteLanes(mixed))) {
    identityColour(mixed, out);
    return;
  }
  for (int row = 0; row < 4; ++row) {
    const float* m = t.matrix[row];
    out[row] = clamp(mixed.r * m[0] + mixed.g * m[1] + mixed.b * m[2] + m[3], 0, 1);
  }
}

// Where a run's colours go, a step of n (at most kN) from point `start` at a time.
// The program's colours, stored; a step may be stored again.
struct ColourSink {
  static constexpr bool kMayStoreAgain = true;
  float4* out;
  ColourSink from(int start) const { return {out + start}; }
  [[gnu::always_inline]] void operator()(int start, int n, const F c[4]) const {
    storeColours(out + start, n, c[0], c[1], c[2], c[3]);
  }
};
// Clamped and put onto the pixels' bytes straight from the lanes: a pixel source-over twice
// would take the first colour's bytes under the second, so each step is stored once.
struct ByteSink {
  static constexpr bool kMayStoreAgain = false;
  uint8_t* px;
  bool bgra, src;
  ByteSink from(int start) const { return {px + size_t(start) * 4, bgra, src}; }
  [[gnu::always_inline]] void operator()(int start, int n, const F c[4]) const {
    ::tarvo::raster::TARVO_LANES_NS::clamped::channelsOverRun(px + size_t(start) * 4, n, c[0], c[1], c[2], c[3], bgra,
                                                              src);
  }
};

// The points a row is shaded at, from point `start` on: stored ones, or the centres of a row
// through a map that keeps y, worked out where read with mappedRowCentres' arithmetic (lanes
// of ((x + i) + ½)·m0 + uy, then + m2), so each is the point that row would store.
struct StoredPoints {
  const float2* p;
  StoredPoints from(int start) const { return {p + start}; }
  float x(int i) const { return p[i].x; }
  float y(int i) const { return p[i].y; }
  // The x's (or y's) of n points from i (at most kN), the spare lanes repeating the last.
  [[gnu::always_inline]] F xs(int i, int n) const { return xsOf(p + i, n); }
  [[gnu::always_inline]] F ys(int i, int n) const { return ysOf(p + i, n); }
  int runEnd(int start, int count, int maxRun) const { return glass::lanes_of::runEnd(p, start, count, maxRun); }
};
struct MappedPoints {
  MappedRowTerms row;
  MappedPoints from(int start) const {
    MappedPoints m = *this;
    m.row.x += start;
    return m;
  }
  float x(int i) const {
    const float px = float(row.x + i) + 0.5f;
    return row.m0 * px + row.uy + row.m2;
  }
  float y(int) const { return row.y; }
  [[gnu::always_inline]] F xs(int i, int n) const {
    I at = iota();
    if (n < kN) at = at < n - 1 ? at : I{} + (n - 1);
    const F px = __builtin_convertvector(at + (row.x + i), F) + 0.5f;
    return row.m0 * px + row.uy + row.m2;
  }
  [[gnu::always_inline]] F ys(int, int) const { return splat(row.y); }
  // runEnd's run of the stored points: one y, so where the x's rise and are finite.
  int runEnd(int start, int count, int maxRun) const {
    const int limit = std::min(count, start + maxRun);
    int end = start + 1;
    if (!(row.y == row.y)) return end;
    for (; end + kN <= limit; end += kN) {
      const F at = xs(end, kN), before = xs(end - 1, kN);
      if (!all((at > before) & (fabs(at) <= std::numeric_limits<float>::max()))) break;
    }
    while (end < limit && x(end) > x(end - 1) && std::isfinite(x(end))) ++end;
    return end;
  }
};

// Shades points a lane step at a time through program.shade(xs, ys, colour), the spare lanes of
// a short step repeating its last point, into the sink.
template <typename Program, typename Points, typename Sink>
void shadePointsInto(const Program& program, const Points& points, int count, const Sink& sink) {
  for (int start = 0; start < count; start += kN) {
    const int n = count - start < kN ? count - start : kN;
    F c[4];
    program.shade(points.xs(start, n), points.ys(start, n), c);
    sink(start, n, c);
  }
}

// How a walk's steps find their taps: where their windows start, inside the levels and
// outside (where the clamps keep rising columns rising; other walks' outside steps search for
// the least lane), and whether every level's image map is the identity (m0 = 1, m2 = 0), whose
// product 1·x is x and whose sum x + 0 is x for the positive positions inside a level, so the
// texels are u·w + x as they are.
template <::tarvo::lanes::WindowStart kStartOf, bool kUnitMaps>
struct WalkForm {
  static constexpr ::tarvo::lanes::WindowStart kStart = kStartOf;
  static constexpr ::tarvo::lanes::WindowStart kOutsideStart =
      kStartOf == ::tarvo::lanes::WindowStart::kRising ? kStartOf : ::tarvo::lanes::WindowStart::kLeast;
  [[gnu::always_inline]] static F texels(F at, float w, float x, float m0, float m2) {
    if constexpr (kUnitMaps) return at * w + x;
    else return m0 * (at * w + x) + m2;
  }
};

class BlurLanes {
 public:
  explicit BlurLanes(const VariableBlurPlan& plan)
      : p_(plan), levels_(plan.level0, plan.atlas, plan.lv, plan.levels, true) {}

  void shade(F px, F py, F out[4]) const;

 private:
  Rgba mip(F u, F v, F lod) const { return levels_.mip(u, v, lod); }

  const VariableBlurPlan& p_;
  const LevelLanes levels_;
};

void BlurLanes::shade(F px, F py, F out[4]) const {
  const VariableBlurPlan& p = p_;
  const F j = clamp((py - p.maskOrigin) / p.maskHeight * 384 - 0.5f, 0, 383);
  F r;
  F lod;
  if (all(j == j[0])) {
    // One row of the profile for the whole step, and so one radius and one level.
    const float s = p.mask->sample(p.mask->context, {0.5f, j[0] + 0.5f}).r;
    const float radius = p.radius * s;
    r = splat(radius);
    lod = splat(p.levelOf(radius));
  } else {
    for (int i = 0; i < kN; ++i) r[i] = p.radius * p.mask->sample(p.mask->context, {0.5f, j[i] + 0.5f}).r;
    lod = levelOfBlurRadius(r);
  }
  const F u = p.uvA[0] * px + p.uvA[2] * py + p.uvB[0], v = p.uvA[1] * px + p.uvA[3] * py + p.uvB[1];
  const F lodScale = lod * 0.25f;
  const F ox = p.texelX * lodScale, oy = p.texelY * lodScale;
  const Rgba blurred =
      mip(u + ox, v + oy, lod) + mip(u - ox, v - oy, lod) + mip(u + ox, v - oy, lod) + mip(u - ox, v + oy, lod);
  const float fillScale = p.fillLod * 0.25f;
  const float fx = p.texelX * fillScale, fy = p.texelY * fillScale;
  const F fillLod = splat(p.fillLod);
  const Rgba fill = mip(u + fx, v + fy, fillLod) + mip(u - fx, v - fy, fillLod);
  finish(FinishTerms(p), blurred * 0.25f, fill * 0.5f, out);
}

// The program along a run of points that share their y, where v, the profile's row and so the
// levels and tap offsets are the same for every point: each level's two image rows under a tap
// at v are mixed once per column (times the level's coverage at v), so a lane's tap at u is a
// mix of two neighbouring columns of that one row. The taps sum the same terms as the
// per-pixel program's bilinear taps, the vertical mix before the horizontal one.
class RowBlur {
 public:
  // The most columns a level's mixed row holds; a run that reads more is shaded in runs of
  // kShortRun points, and one of those that reads more, point by point. A long run shares its
  // rows' setting up over more points: a full-width bar's row at scale 3, whose level 0 is at
  // half resolution, fits.
  static constexpr int kMaxColumns = 704;
  static constexpr int kMaxRun = 1280;
  static constexpr int kShortRun = 256;
  // The most columns a paired row holds: only the atlas's levels are paired, at half level 0's
  // resolution or less. A run whose atlas levels' rows are wider goes in shorter runs too, which
  // pair them.
  static constexpr int kMaxPairedColumns = 384;
  // The most nodes a merged row holds: two a texel of its finer level, whose width this bounds.
  static constexpr int kMaxMergedNodes = 2 * kMaxColumns;

  // Whether runs can be shaded here: both level children are images whose map keeps the axes
  // apart, and v does not move along a row.
  static bool applies(const VariableBlurPlan& p) {
    return p.uvA[1] == 0 && separableImage(p.level0->image) && separableImage(p.atlas->image);
  }

  explicit RowBlur(const VariableBlurPlan& plan) : p_(plan) {}

  // Shades count points (at most kMaxRun, x increasing, y the same) into the sink; false,
  // with nothing stored, where the run reads more columns than a mixed row holds.
  template <class Points, class Sink>
  bool shade(const Points& points, int count, const Sink& sink) const;

 private:
  // A level as the taps read it: its image, its size in texels and its place in the atlas.
  struct Level {
    const ChildImage* image = nullptr;  // null: a level the pyramid does not have, which is 0
    bool atlas = false;
    float w = 0, h = 0, x = 0, y = 0;
  };
  // What a tap at v reads: two image rows and their weight, and the level's coverage at v.
  struct LevelRowTap {
    RowTap rows;
    float coverage = 1;
  };
  // What taps at lanes' u read: two columns each and their weight, and the coverage at u.
  struct LevelColumnTaps {
    ColumnTaps columns;
    F coverage;
    bool covered;  // whether the coverage is more than all ones
  };
  // A level's row mixed under one or two taps.
  using MixedRow = glass::lanes_of::MixedRow<kMaxColumns>;
  // A level's pair of taps at u ± an offset as one mix.
  using PairedRow = glass::lanes_of::PairedRow<kMaxPairedColumns>;
  // A mip's two levels' rows summed, each times its share, on the finer level's half texels.
  using MergedRow = glass::lanes_of::MixedRow<kMaxMergedNodes>;
  // A pass's colours over a run, a step at a time; left unset, as each pass stores every step
  // it is read at.
  struct Sums {
    Sums() {}
    float c[4][kMaxRun + kN];
    [[gnu::always_inline]] void store(int step, const Rgba& v) {
      std::memcpy(&c[0][step * kN], &v.r, sizeof(F));
      std::memcpy(&c[1][step * kN], &v.g, sizeof(F));
      std::memcpy(&c[2][step * kN], &v.b, sizeof(F));
      std::memcpy(&c[3][step * kN], &v.a, sizeof(F));
    }
    [[gnu::always_inline]] Rgba load(int step) const {
      Rgba v;
      std::memcpy(&v.r, &c[0][step * kN], sizeof(F));
      std::memcpy(&v.g, &c[1][step * kN], sizeof(F));
      std::memcpy(&v.b, &c[2][step * kN], sizeof(F));
      std::memcpy(&v.a, &c[3][step * kN], sizeof(F));
      return v;
    }
  };

  Level level(float i) const {
    Level l;
    if (i < 0.5f) {
      l.image = p_.level0->image;
      l.w = p_.lv[0].b, l.h = p_.lv[0].a;
      return l;
    }
    for (int k = 1; k < 12; ++k) {
      if (float(k) != i) continue;
      l.image = p_.atlas->image;
      l.atlas = true;
      l.w = p_.lv[k].b, l.h = p_.lv[k].a, l.x = p_.lv[k].r, l.y = p_.lv[k].g;
    }
    return l;
  }

  // LevelSampler::level's vertical half, with ChildTaps' row arithmetic.
  static LevelRowTap rowTap(const Level& l, float v) {
    if (!l.atlas) return {rowTapAt(*l.image, v * l.h)};
    const float cy = v * l.h;
    return {rowTapAt(*l.image, clamp(cy, 0.5f, l.h - 0.5f) + l.y),
            clamp(cy + 0.5f, 0.f, 1.f) * clamp((l.h + 0.5f) - cy, 0.f, 1.f)};
  }
  // Its horizontal half at lanes of u.
  static LevelColumnTaps columnTaps(const Level& l, F u) {
    if (!l.atlas) return {columnTapsAt(*l.image, u * l.w), splat(1), false};
    const F cx = u * l.w;
    return {columnTapsAt(*l.image, clamp(cx, 0.5f, l.w - 0.5f) + l.x),
            clamp(cx + 0.5f, 0, 1) * clamp((l.w + 0.5f) - cx, 0, 1), true};
  }

  // Mixes the level's rows under taps (one or two) over the columns taps at u0 and u1 (the
  // run's ends, each less and plus an offset) can read; false where that is too many.
  static bool mixRow(const Level& l, const LevelRowTap* taps, int tapCount, F ends, MixedRow& row) {
    if (!spanOf(columnTaps(l, ends).columns, row)) return false;
    mixSpan(l, taps, tapCount, row);
    return true;
  }
  // Mixes the level's rows under taps over the row's columns, which lie in its image.
  template <class Row>
  static void mixSpan(const Level& l, const LevelRowTap* taps, int tapCount, Row& row) {
    mixSpanFrom(l, taps, tapCount, row, row.first);
  }
  // mixSpan over the row's columns from `from` on.
  template <class Row>
  static void mixSpanFrom(const Level& l, const LevelRowTap* taps, int tapCount, Row& row, int from) {
    const ChildImage& image = *l.image;
    const int last = row.first + row.count - 1;
    // The rows are mixed from the stored texels, their scale folded into the coverage.
    float weights[2];
    for (int t = 0; t < tapCount; ++t) weights[t] = taps[t].coverage * ChildTaps::unitOf(image);
    const auto mixColumns = [&](int x, const auto& mixed) __attribute__((always_inline)) {
      Rgba sum;
      for (int t = 0; t < tapCount; ++t) {
        const Rgba mixedRows = of(mixed(taps[t].rows, x));
        sum = t == 0 ? mixedRows * weights[t] : sum + mixedRows * weights[t];
      }
      storeColumns(row, x, sum.r, sum.g, sum.b, sum.a);
    };
    // A step of columns that all lie in the row (and so in the image) reads each image row's
    // texels as one load, without the clamp to the row's last column; the last step, where
    // that clamp repeats it, through the clamp.
    int x = from;
    // 8-bit rows all kept, the usual case: decided here once for the row rather than a step.
    if (!image.f32 && tapCount == 2 && keepsAll(taps[0].rows) && keepsAll(taps[1].rows)) {
      x = mixTwoTapsRun(
          image, taps[0].rows, taps[1].rows, weights, x,
          last, [&](int at, const Rgba& p, const Rgba& q) __attribute__((always_inline)) {
            const Rgba sum = p + q;
            storeColumns(row, at, sum.r, sum.g, sum.b, sum.a);
          });
    } else if (!image.f32 && tapCount == 1 && keepsAll(taps[0].rows)) {
      const RowTap& t = taps[0].rows;
      for (; x + kN - 1 <= last; x += kN) {
        const Rgba mixed = of(ChildTaps::mixed(texelRun(image, t.rowA, x), texelRun(image, t.rowB, x), splat(t.k)));
        const Rgba sum = mixed * weights[0];
        storeColumns(row, x, sum.r, sum.g, sum.b, sum.a);
      }
    }
    for (; x + kN - 1 <= last; x += kN)
      mixColumns(x, [&](const RowTap& tap, int at) { return verticalMixRunUnscaled(image, tap, at); });
    for (; x <= last; x += kN)
      mixColumns(x, [&](const RowTap& tap, int at) { return verticalMixUnscaled(image, tap, at, last); });
  }

  static bool keepsAll(const RowTap& t) { return t.keepA && t.keepB; }
  // An 8-bit image row's texels at the kN columns from x, which lie in the row.
  [[gnu::always_inline]] static ChildTaps::Colour texelRun(const ChildImage& image, int row, int x) {
    U w;
    std::memcpy(&w, image.rgba + (size_t(row) * size_t(image.width) + size_t(x)) * 4, sizeof w);
    return ChildTaps::channelsOf(w);
  }
  // Two taps' mixes, each times its weight, over the steps of columns from first to last that
  // lie in the image's row, handed to store(x, plus's, less's); each image row the taps share is
  // unpacked once a step. Returns the first column left.
  template <class Store>
  static int mixTwoTapsRun(const ChildImage& image, const RowTap& t0, const RowTap& t1, const float* weights, int first,
                           int last, const Store& store) {
    const auto run = [&](const auto& colours) __attribute__((always_inline)) {
      int x = first;
      for (; x + kN - 1 <= last; x += kN) {
        ChildTaps::Colour a0, b0, a1, b1;
        colours(x, a0, b0, a1, b1);
        const Rgba m0 = of(ChildTaps::mixed(a0, b0, splat(t0.k))), m1 = of(ChildTaps::mixed(a1, b1, splat(t1.k)));
        store(x, m0 * weights[0], m1 * weights[1]);
      }
      return x;
    };
    using C = ChildTaps::Colour;
    if (t0.rowA == t1.rowA && t0.rowB == t1.rowB)
      return run([&](int x, C& a0, C& b0, C& a1, C& b1) __attribute__((always_inline)) {
        a0 = a1 = texelRun(image, t0.rowA, x), b0 = b1 = texelRun(image, t0.rowB, x);
      });
    if (t1.rowB == t0.rowA)
      return run([&](int x, C& a0, C& b0, C& a1, C& b1) __attribute__((always_inline)) {
        a0 = b1 = texelRun(image, t0.rowA, x), b0 = texelRun(image, t0.rowB, x), a1 = texelRun(image, t1.rowA, x);
      });
    if (t0.rowB == t1.rowA)
      return run([&](int x, C& a0, C& b0, C& a1, C& b1) __attribute__((always_inline)) {
        a0 = texelRun(image, t0.rowA, x), b0 = a1 = texelRun(image, t0.rowB, x), b1 = texelRun(image, t1.rowB, x);
      });
    return run([&](int x, C& a0, C& b0, C& a1, C& b1) __attribute__((always_inline)) {
      a0 = texelRun(image, t0.rowA, x), b0 = texelRun(image, t0.rowB, x);
      a1 = texelRun(image, t1.rowA, x), b1 = texelRun(image, t1.rowB, x);
    });
  }
  // The fill's rows under its taps at v + offset and v − offset (mixRow each), mixed in one pass
  // where the image is 8-bit and both taps keep their rows, which they often share.
  static bool mixRowPair(const Level& l, const LevelRowTap& plus, const LevelRowTap& less, F ends, MixedRow& rowPlus,
                         MixedRow& rowLess) {
    const ChildImage& image = *l.image;
    if (image.f32 || !keepsAll(plus.rows) || !keepsAll(less.rows))
      return mixRow(l, &plus, 1, ends, rowPlus) && mixRow(l, &less, 1, ends, rowLess);
    const ColumnTaps columns = columnTaps(l, ends).columns;
    if (!spanOf(columns, rowPlus) || !spanOf(columns, rowLess)) return false;
    const float weights[2] = {plus.coverage * ChildTaps::unitOf(image), less.coverage * ChildTaps::unitOf(image)};
    const int x = mixTwoTapsRun(
        image, plus.rows, less.rows, weights, rowPlus.first,
        rowPlus.first + rowPlus.count - 1, [&](int at, const Rgba& p, const Rgba& q) __attribute__((always_inline)) {
          storeColumns(rowPlus, at, p.r, p.g, p.b, p.a);
          storeColumns(rowLess, at, q.r, q.g, q.b, q.a);
        });
    mixSpanFrom(l, &plus, 1, rowPlus, x);
    mixSpanFrom(l, &less, 1, rowLess, x);
    return true;
  }

  static bool mergeLevels(const Level& a, const Level& b, const MixedRow& rowA, const MixedRow& rowB, float shareA,
                          float shareB, const LevelRowTap* tapsB, float lowest, float highest, MergedRow& merged);

  // A mixed row's tap at lanes' columns, times the level's coverage there.
  template <::tarvo::lanes::WindowStart kStart>
  [[gnu::always_inline]] static Rgba tap(const MixedRow& row, const LevelColumnTaps& c) {
    const Rgba t = of(tapRow<kStart>(row, c.columns));
    // Level 0's coverage is 1, and v·1 is v.
    return c.covered ? t * c.coverage : t;
  }

  // A merged row's tap at lanes of nodes f (twice a's texel position), every node it reads in
  // the row: a level 1 node a point apart, so a step's nodes are within two windows.
  template <::tarvo::lanes::WindowStart kStart>
  [[gnu::always_inline]] static Rgba tapMerged(const MergedRow& row, F f) {
    const I x0 = __builtin_convertvector(f, I);
    const F k = f - __builtin_convertvector(x0, F);
    const ::tarvo::lanes::WindowLookup<2, kStart> column(x0 - row.first);
    Rgba out;
    F* channels[4] = {&out.r, &out.g, &out.b, &out.a};
    for (int ch = 0; ch < 4; ++ch) {
      const F left = column(row.c[ch]), right = column(row.c[ch] + 1);
      *channels[ch] = left + (right - left) * k;
    }
    return out;
  }

  // Where a level's taps at u ± an offset inside it read its image: x in its texels (before
  // the image's map), which the atlas's clamp to the level's rectangle keeps.
  static F texelX(const Level& l, F u) { return l.atlas ? u * l.w + l.x : u * l.w; }
  // Whether the taps at the lanes of a step's ends (and so, moving monotonically, every tap
  // between) stand inside the level's rectangle, where its coverage is 1 and the clamp keeps u,
  // and read two columns inside its image, where no column is clamped or transparent: those
  // taps need none of these terms, and give the same values without them.
  static bool inside(const Level& l, F ends) {
    if (l.atlas) {
      const F cx = ends * l.w;
      if (!all((cx >= 0.5f) & (cx <= l.w - 0.5f))) return false;
    }
    const ChildImage& image = *l.image;
    const I x0 = floorToInt(image.m[0] * texelX(l, ends) + image.m[2] - 0.5f);
    return all((x0 >= 0) & (x0 <= image.width - 2));
  }
  // A level's tap at lanes of u through its clamps and coverage.
  template <::tarvo::lanes::WindowStart kStart>
  [[gnu::always_inline]] static Rgba tapAt(const Level& l, const MixedRow& row, F u) {
    return tap<kStart>(row, columnTaps(l, u));
  }

  const VariableBlurPlan& p_;
};

// A mip's two atlas levels summed into one row before their taps, where b is half as wide as a
// and both sit on whole texels of an image read at its own scale: on a's half texels (node q
// at a's texel position q/2) a's centres fall on odd nodes and b's on every fourth, so both
// levels, and their sum, are linear between neighbouring nodes, and a tap of the merged row at
// twice a's position is the two levels' taps summed, up to rounding. A node's value depends
// only on q and the rows' v, never on the run, so a run and its shorter pieces read the same
// nodes. The nodes cover the taps at a's positions from lowest to highest; false where the
// levels do not halve so, or a's row does not hold the columns those nodes read. b's columns
// come from its row mixed for the walk (rowB, under tapsB) where that holds them, else from
// one mixed here: the same values either way.
bool RowBlur::mergeLevels(const Level& a, const Level& b, const MixedRow& rowA, const MixedRow& walkRowB, float shareA,
                          float shareB, const LevelRowTap* tapsB, float lowest, float highest, MergedRow& merged) {
  const ChildImage& image = *a.image;
  if (!a.atlas || !b.atlas || b.image != a.image || image.m[0] != 1 || image.m[2] != std::floor(image.m[2]) ||
      a.w != 2 * b.w || a.x != std::floor(a.x) || b.x != std::floor(b.x) || 2 * a.w + 4 > kMaxMergedNodes)
    return false;
  if (!(lowest >= 1 && lowest <= highest && highest < float(image.width))) return false;
  // Node q = 2i + 1 is a's column i, q = 2i + 2 the mean of columns i and i + 1.
  const int qFirst = int(2 * lowest), qLast = int(2 * highest) + 1;
  const int iFirst = (qFirst - 1) / 2, iLast = (qLast - 1) / 2;
  if (iFirst < rowA.first || qLast / 2 > rowA.first + rowA.count - 1 || iLast - iFirst + 1 > kMaxMergedNodes / 2)
    return false;
  // b's position, less half a texel, at node q: q/4 + c, exact.
  const float c = b.x + 0.5f * (image.m[2] - a.x) - 0.5f;
  const int width = image.width;
  const int firstB = std::clamp(int(std::floor((2 * iFirst + 1) * 0.25f + c)), 0, width - 1);
  const int lastB = std::clamp(int(std::floor((2 * iLast + 2) * 0.25f + c)) + 1, 0, width - 1);
  MixedRow mixedB;
  const bool walkHolds = walkRowB.first <= firstB && lastB <= walkRowB.first + walkRowB.count - 1;
  if (!walkHolds) {
    mixedB.first = firstB, mixedB.count = lastB - firstB + 1;
    if (mixedB.count > kMaxColumns) return false;
    mixSpan(b, tapsB, 2, mixedB);
  }
  const MixedRow& rowB = walkHolds ? walkRowB : mixedB;

  merged.first = 2 * iFirst + 1;
  merged.count = 2 * (iLast - iFirst + 1);
  const I topB = I{} + (rowB.count - 1), lastColumn = I{} + (width - 1);
  const auto inRowB = [&](I j) {
    j = (j < 0 ? I{} : j > lastColumn ? lastColumn : j) - rowB.first;
    return j < 0 ? I{} : j > topB ? topB : j;
  };
  for (int i = iFirst; i <= iLast; i += kN) {
    const F at = __builtin_convertvector(I{} + i + iota(), F) * 0.5f;
    const auto bAt = [&](F pb, F * out) __attribute__((always_inline)) {
      const I j = floorToInt(pb);
      const F w = pb - __builtin_convertvector(j, F);
      using Columns = ::tarvo::lanes::WindowLookup<1, ::tarvo::lanes::WindowStart::kEnds>;
      const Columns left(inRowB(j)), right(inRowB(j + 1));
      for (int ch = 0; ch < 4; ++ch) {
        const F l = left(rowB.c[ch]);
        out[ch] = l + (right(rowB.c[ch]) - l) * w;
      }
    };
    F bOdd[4], bEven[4];
    bAt(at + (0.25f + c), bOdd);
    bAt(at + (0.5f + c), bEven);
    for (int ch = 0; ch < 4; ++ch) {
      F a0, a1;
      std::memcpy(&a0, rowA.c[ch] + (i - rowA.first), sizeof a0);
      std::memcpy(&a1, rowA.c[ch] + (i - rowA.first) + 1, sizeof a1);
      const F odd = a0 * shareA + bOdd[ch] * shareB, even = (a0 + (a1 - a0) * 0.5f) * shareA + bEven[ch] * shareB;
      F low, high;
      ::tarvo::lanes::interleave(odd, even, low, high);
      std::memcpy(merged.c[ch] + 2 * (i - iFirst), &low, sizeof low);
      std::memcpy(merged.c[ch] + 2 * (i - iFirst) + kN, &high, sizeof high);
    }
  }
  return true;
}

template <class Points, class Sink>
bool RowBlur::shade(const Points& points, int count, const Sink& sink) const {
  const VariableBlurPlan& p = p_;
  const float py = points.y(0);
  const float j = clamp((py - p.maskOrigin) / p.maskHeight * 384 - 0.5f, 0.f, 383.f);
  const float radius = p.radius * p.mask->sample(p.mask->context, {0.5f, j + 0.5f}).r;
  const float lod = p.levelOf(radius);
  const float ox = p.texelX * (lod * 0.25f), oy = p.texelY * (lod * 0.25f);
  const float fillScale = p.fillLod * 0.25f;
  const float fx = p.texelX * fillScale, fy = p.texelY * fillScale;
  const float v = p.uvA[3] * py + p.uvB[1];
  const float uRow = p.uvA[2] * py;
  const float u0 = p.uvA[0] * points.x(0) + uRow + p.uvB[0];
  const float u1 = p.uvA[0] * points.x(count - 1) + uRow + p.uvB[0];
  // Rows and columns are found from these in integers: what is not finite goes point by point.
  for (const float term : {v, u0, u1, ox, oy, fx, fy})
    if (!std::isfinite(term)) return false;

  // LevelSampler::mip's choice of levels and their weight.
  struct Mip {
    Level a, b;
    float f = 0;
  };
  const auto mipOf = [&](float at) {
    const float l = clamp(at, 0.f, p.levels - 1);
    const float l0 = std::floor(l);
    Mip m{level(l0), {}, l - l0};
    if (m.f > 0) m.b = level(std::min(l0 + 1, p.levels - 1));
    return m;
  };
  const Mip blurMip = mipOf(lod), fillMip = mipOf(p.fillLod);

  // The blur's four taps at a level share one row mixed under both offsets in v; the fill's
  // two pair each offset in u with its own in v, so each has a row.
  MixedRow rows[6];
  const Level* levels[2] = {&blurMip.a, &blurMip.b};
  const Level* fillLevels[2] = {&fillMip.a, &fillMip.b};
  for (int n = 0; n < 2; ++n) {
    if (levels[n]->image) {
      const LevelRowTap taps[2] = {rowTap(*levels[n], v + oy), rowTap(*levels[n], v - oy)};
      if (!mixRow(*levels[n], taps, 2, endsOf(u0, u1, ox), rows[n])) return false;
    }
    if (fillLevels[n]->image) {
      const LevelRowTap plus = rowTap(*fillLevels[n], v + fy), less = rowTap(*fillLevels[n], v - fy);
      if (!mixRowPair(*fillLevels[n], plus, less, endsOf(u0, u1, fx), rows[2 + 2 * n], rows[3 + 2 * n])) return false;
    }
  }

  // Atlas levels' rows wider than a paired row: the run goes in shorter runs (kMaxPairedColumns).
  for (int n = 0; n < 2; ++n) {
    if (levels[n]->atlas && rows[n].count > kMaxPairedColumns) return false;
    if (fillLevels[n]->atlas && rows[2 + 2 * n].count > kMaxPairedColumns) return false;
  }

  // The steps whose taps all stand inside their levels: u moves monotonically along the run,
  // so they are the steps between the first and the last such step.
  const auto stepInside = [&](int start) {
    const int last = std::min(start + kN, count) - 1;
    const float ua = p.uvA[0] * points.x(start) + uRow + p.uvB[0], ub = p.uvA[0] * points.x(last) + uRow + p.uvB[0];
    for (int n = 0; n < 2; ++n) {
      if (levels[n]->image && !inside(*levels[n], endsOf(ua, ub, ox))) return false;
      if (fillLevels[n]->image && !inside(*fillLevels[n], endsOf(ua, ub, fx))) return false;
    }
    return true;
  };
  const int steps = (count + kN - 1) / kN;
  int firstInside = 0, endInside = steps;
  while (firstInside < steps && !stepInside(firstInside * kN)) ++firstInside;
  while (endInside > firstInside && !stepInside((endInside - 1) * kN)) --endInside;

  // The taps a walk over the run for the blur and one for the fill (each its mip's one or two
  // levels' pairs of taps summed into one colour, which leaves the sums as the levels gave
  // them), then the mixes and the finish, so each walk holds only its own terms in registers;
  // the steps inside their levels in a loop of their own, without a branch a tap.
  // Whole steps first, each one load of its points, then the short last step, if any.
  F us[kMaxRun / kN + 1];
  const float uScale = p.uvA[0], uOffset = p.uvB[0];
  const int wholeSteps = count / kN;
  for (int step = 0; step < wholeSteps; ++step) us[step] = uScale * points.xs(step * kN, kN) + uRow + uOffset;
  if (wholeSteps < steps)
    us[wholeSteps] = uScale * points.xs(wholeSteps * kN, count - wholeSteps * kN) + uRow + uOffset;
  // sums[0]: the blur's; [1]: the fill's.
  Sums sums[2];
  // The steps inside a level take its pair of taps as one mix of a row paired for the walk.
  PairedRow paired[2];
  // A level's pair of taps with its terms held for a walk: its sum comes weighted by its share
  // of the mean, the blur's four taps a quarter, the fill's two a half, each mip's two levels
  // 1 − f and f of that. Inside, a tap's x in the image's texels is m0·(u·w + x) + m2, x being
  // 0 on level 0 (where u·w + 0 is u·w).
  struct LevelPass {
    const Level* level = nullptr;  // null: a level the pyramid does not have, whose taps are 0
    const MixedRow* plus = nullptr;
    const MixedRow* less = nullptr;
    float offset = 0, weight = 0, m0 = 0, m2 = 0, w = 0, x = 0;
    const PairedRow* paired = nullptr;  // null: the two taps inside
  };
  const auto passOf = [&](const Level& l, const MixedRow& plus, const MixedRow& less, float offset, float weight,
                          PairedRow& pair, bool pairs = true) {
    LevelPass lp;
    if (!l.image) return lp;
    const ChildImage& image = *l.image;
    lp = {&l, &plus, &less, offset, weight, image.m[0], image.m[2], l.w, l.atlas ? l.x : 0.f, nullptr};
    // Level 0's taps move half a texel a pixel, so a pair's entries would span two windows a
    // lookup where each tap's columns fit one: there, and where the rows cannot be paired, the
    // two taps.
    if (pairs && firstInside < endInside && l.atlas && pairRows(plus, less, lp.m0 * lp.w * (2 * offset), weight, pair))
      lp.paired = &pair;
    return lp;
  };
  const auto outsideTaps = [&](auto form, const LevelPass& lp, F u) __attribute__((always_inline)) {
    constexpr auto kStart = decltype(form)::kOutsideStart;
    return (tapAt<kStart>(*lp.level, *lp.plus, u + lp.offset) + tapAt<kStart>(*lp.level, *lp.less, u - lp.offset)) *
           lp.weight;
  };
  const auto insideTaps = [&](auto form, const LevelPass& lp, F u) __attribute__((always_inline)) {
    using Form = decltype(form);
    const auto texels = [&](F at) { return Form::texels(at, lp.w, lp.x, lp.m0, lp.m2); };
    if (lp.paired) {
      ChildTaps::Colour pair;
      if (tapPair<Form::kStart>(*lp.paired, texels(u + lp.offset), texels(u - lp.offset), pair)) return of(pair);
    }
    return (of(tapInside<Form::kStart>(*lp.plus, texels(u + lp.offset))) +
            of(tapInside<Form::kStart>(*lp.less, texels(u - lp.offset)))) *
           lp.weight;
  };
  // A mip's walk: its first level's taps, plus its second's where it mixes two (a level the
  // pyramid does not have giving 0 either way). The levels' terms come as copies, so a store of
  // a step's sum, which might have written them for all the compiler knows, does not load
  // them again for the next step.
  // Where the mip's two levels are merged into one row, an inside step takes its two taps there.
  const auto walk = [&](auto form, const LevelPass a, const LevelPass b, bool two, Sums& into,
                        const MergedRow* merged) {
    const auto outside = [&](int step) {
      const F u = us[step];
      const Rgba first = a.level ? outsideTaps(form, a, u) : Rgba{};
      into.store(step, two ? first + (b.level ? outsideTaps(form, b, u) : Rgba{}) : first);
    };
    for (int step = 0; step < firstInside; ++step) outside(step);
    if (merged) {
      // A node a half texel of a: twice a's position.
      using Form = decltype(form);
      const auto nodes = [&](F at) { return Form::texels(at, a.w, a.x, a.m0, a.m2) * 2; };
      for (int step = firstInside; step < endInside; ++step) {
        const F u = us[step];
        const MergedRow& row = *merged;
        into.store(step, tapMerged<Form::kStart>(row, nodes(u + a.offset)) +
                             tapMerged<Form::kStart>(row, nodes(u - a.offset)));
      }
    } else if (a.level && b.level && two) {
      for (int step = firstInside; step < endInside; ++step) {
        const F u = us[step];
        into.store(step, insideTaps(form, a, u) + insideTaps(form, b, u));
      }
    } else {
      for (int step = firstInside; step < endInside; ++step) {
        const F u = us[step];
        const Rgba first = a.level ? insideTaps(form, a, u) : Rgba{};
        into.store(step, two ? first + (b.level ? insideTaps(form, b, u) : Rgba{}) : first);
      }
    }
    for (int step = endInside; step < steps; ++step) outside(step);
  };
  const auto shares = [](const Mip& m, float mean) {
    return std::array<float, 2>{m.f > 0 ? mean * (1 - m.f) : mean, mean * m.f};
  };
  const std::array<float, 2> blurShares = shares(blurMip, 0.25f), fillShares = shares(fillMip, 0.5f);
  const bool twoBlurLevels = blurMip.f > 0, twoFillLevels = fillMip.f > 0;
  // The blur's two levels merged where they halve so (mergeLevels), over the nodes its inside
  // steps' taps read.
  MergedRow merged;
  bool blurMerged = false;
  if (twoBlurLevels && firstInside < endInside && levels[0]->atlas && levels[1]->atlas) {
    const Level& a = *levels[0];
    const auto texels = [&](F at) { return a.image->m[0] * (at * a.w + a.x) + a.image->m[2]; };
    float lowest = std::numeric_limits<float>::infinity(), highest = -lowest;
    for (const F ends : {texels(us[firstInside] - ox), texels(us[firstInside] + ox), texels(us[endInside - 1] - ox),
                         texels(us[endInside - 1] + ox)})
      for (int i = 0; i < kN; ++i) lowest = std::min(lowest, ends[i]), highest = std::max(highest, ends[i]);
    const LevelRowTap tapsB[2] = {rowTap(*levels[1], v + oy), rowTap(*levels[1], v - oy)};
    blurMerged =
        mergeLevels(a, *levels[1], rows[0], rows[1], blurShares[0], blurShares[1], tapsB, lowest, highest, merged);
  }
  // A walk whose taps all move right along the run (u rising with x, and each level's texels
  // with u) starts each window at its first lane; another, at the lesser of its ends. Where
  // every level's image is read at its own scale and place, its texels skip the map.
  const auto walkEither = [&](const LevelPass a, const LevelPass b, bool two, Sums& into, const MergedRow* merged) {
    const auto rises = [](const LevelPass& lp) { return !lp.level || (lp.m0 >= 0 && lp.w >= 0); };
    const auto unit = [](const LevelPass& lp) { return !lp.level || (lp.m0 == 1 && lp.m2 == 0); };
    using ::tarvo::lanes::WindowStart;
    if (p.uvA[0] >= 0 && rises(a) && rises(b)) {
      if (unit(a) && unit(b)) walk(WalkForm<WindowStart::kRising, true>{}, a, b, two, into, merged);
      else walk(WalkForm<WindowStart::kRising, false>{}, a, b, two, into, merged);
    } else {
      walk(WalkForm<WindowStart::kEnds, false>{}, a, b, two, into, merged);
    }
  };
  walkEither(
      passOf(*levels[0], rows[0], rows[0], ox, blurShares[0], paired[0], !blurMerged),
      twoBlurLevels ? passOf(*levels[1], rows[1], rows[1], ox, blurShares[1], paired[1], !blurMerged) : LevelPass{},
      twoBlurLevels, sums[0], blurMerged ? &merged : nullptr);
  walkEither(passOf(*fillLevels[0], rows[2], rows[3], fx, fillShares[0], paired[0]),
             twoFillLevels ? passOf(*fillLevels[1], rows[4], rows[5], fx, fillShares[1], paired[1]) : LevelPass{},
             twoFillLevels, sums[1], nullptr);
  const FinishTerms terms(p);
  // The identity matrix's run takes every step's identity colour, gathering whether each was
  // finite rather than branching on it a step; a run where one was not is finished again a
  // step at a time, each step choosing for itself as finish does. A sink that cannot store a
  // step again takes the finish a step at a time.
  if (Sink::kMayStoreAgain && terms.identity) {
    I finite = I{} - 1;
    for (int step = 0; step < steps; ++step) {
      const int start = step * kN, n = std::min(kN, count - start);
      const V3 mixed = mixedOf(terms, sums[0].load(step), sums[1].load(step));
      finite &= finiteLanes(mixed);
      F c[4];
      identityColour(mixed, c);
      sink(start, n, c);
    }
    if (all(finite)) return true;
  }
  for (int step = 0; step < steps; ++step) {
    const int start = step * kN, n = std::min(kN, count - start);
    F c[4];
    finish(terms, sums[0].load(step), sums[1].load(step), c);
    sink(start, n, c);
  }
  return true;
}

// Runs of points along a row go through RowBlur; the points between them, and runs it cannot
// take, through the per-point lanes.
template <class Points, class Sink>
void rowInto(const VariableBlurPlan& plan, const Points& points, int count, const Sink& sink) {
  const BlurLanes pointwise(plan);
  if (!RowBlur::applies(plan)) {
    shadePointsInto(pointwise, points, count, sink);
    return;
  }
  const RowBlur rows(plan);
  int pending = 0;  // the first point not yet shaded
  const auto shadeRun = [&](int start, int end) {
    if (end - start < kN || !rows.shade(points.from(start), end - start, sink.from(start))) return false;
    shadePointsInto(pointwise, points.from(pending), start - pending, sink.from(pending));
    pending = end;
    return true;
  };
  for (int start = 0; start < count;) {
    const int end = points.runEnd(start, count, RowBlur::kMaxRun);
    if (std::isfinite(points.x(start)) && std::isfinite(points.y(start)) && !shadeRun(start, end))
      for (int from = start; from < end; from += RowBlur::kShortRun)
        shadeRun(from, std::min(end, from + RowBlur::kShortRun));
    start = end;
  }
  shadePointsInto(pointwise, points.from(pending), count - pending, sink.from(pending));
}

void rowOf(const VariableBlurPlan& plan, const float2* points, int count, float4* out) {
  rowInto(plan, StoredPoints{points}, count, ColourSink{out});
}
void rowOverOf(const VariableBlurPlan& plan, const float2* points, int count, uint8_t* px, bool bgra, bool src) {
  rowInto(plan, StoredPoints{points}, count, ByteSink{px, bgra, src});
}
void mappedRowOverOf(const VariableBlurPlan& plan, const MappedRowTerms& row, int count, uint8_t* px, bool bgra,
                     bool src) {
  rowInto(plan, MappedPoints{row}, count, ByteSink{px, bgra, src});
}

}  // namespace

extern const VariableBlurLanes kVariableBlurLanes = {&rowOf, &rowOverOf, &mappedRowOverOf};

}  // namespace tarvo::raster::effects::TARVO_LANES_NS
