// The level downsample (four taps) and the 13-tap resample over lanes of pixels, each tap read
// from the source's image in lanes; along a row, the resample's taps grouped by their offset in
// x so that a step takes five horizontal taps of three mixed rows (ResampleRun). Built once per
// instruction set.
#include "raster/effects/image_row_taps_lanes.h"
#include "raster/effects/level_lanes.h"

namespace tarvo::raster::effects::TARVO_LANES_NS {
namespace {

using namespace glass::lanes_of;

struct Rgba {
  F r{}, g{}, b{}, a{};
};
[[gnu::always_inline]] inline Rgba operator+(const Rgba& x, const Rgba& y) {
  return {x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a};
}
[[gnu::always_inline]] inline Rgba operator*(const Rgba& x, float k) { return {x.r * k, x.g * k, x.b * k, x.a * k}; }

template <class Program>
void rowOf(const LevelProgramPlan& plan, const float2* points, int count, float4* out, Program program) {
  const ChildTaps src{plan.src};
  const auto tap = [&](F x, F y) {
    const ChildTaps::Colour c = src.at(x, y);
    return Rgba{c.r, c.g, c.b, c.a};
  };
  for (int start = 0; start < count; start += kN) {
    const int n = count - start < kN ? count - start : kN;
    F xs{}, ys{};
    for (int i = 0; i < n; ++i) xs[i] = points[start + i].x, ys[i] = points[start + i].y;
    // The spare lanes of a short step repeat its last point.
    for (int i = n; i < kN; ++i) xs[i] = xs[n - 1], ys[i] = ys[n - 1];
    const Rgba c = program(plan, xs, ys, tap);
    storeColours(out + start, n, c.r, c.g, c.b, c.a);
  }
}

void downsamplePoints(const LevelProgramPlan& plan, const float2* points, int count, float4* out) {
  rowOf(plan, points, count, out, [](const LevelProgramPlan& p, F px, F py, const auto& tap) {
    const F cx = p.originX + px * p.f, cy = p.originY + py * p.f;
    const float o = p.o;
    return (tap(cx + -o, cy + -o) + tap(cx + o, cy + -o) + tap(cx + -o, cy + o) + tap(cx + o, cy + o)) * 0.25f;
  });
}

// The downsample by two of an 8-bit image where a step's taps stand on texel centres: the
// taps at cx − o read the even columns from c0, those at cx + o the odd ones, each a texel
// itself (a mix of weight 0), on the two rows of cy ∓ o. Such a step is two rows of sixteen
// texels split into their even and odd ones, summed in the program's order: the same values
// as the per-point program's.
class DownsampleBox {
 public:
  static bool applies(const LevelProgramPlan& p) { return separableImage(p.src->image) && !p.src->image->f32; }

  explicit DownsampleBox(const LevelProgramPlan& plan) : p_(plan), image_(*plan.src->image) {}

  // The column of a step's first tap (its even texels from there) where its kN points share
  // one y and its taps stand on centres inside the image; -1 elsewhere.
  int columnOf(const float2* points) { return rowsOnCentres(points[0].y) ? columnOnRows(points) : -1; }
  // columnOf() for points on the rows rowsOnCentres() found last.
  int columnOnRows(const float2* points) const {
    const LevelProgramPlan& p = p_;
    const ChildImage& image = image_;
    if (!all(ysOf(points) == y_)) return -1;
    const F cx = p.originX + xsOf(points, kN) * p.f;
    const F fLess = image.m[0] * (cx + -p.o) + image.m[2] - 0.5f, fMore = image.m[0] * (cx + p.o) + image.m[2] - 0.5f;
    const float c0 = fLess[0];
    const F evens = __builtin_convertvector(iota() * 2, F) + c0;
    if (!(c0 == std::floor(c0)) || !all((fLess == evens) & (fMore == evens + 1.f))) return -1;
    if (!(c0 >= 0 && c0 + 2 * kN <= float(image.width))) return -1;
    return int(c0);
  }
  // columnOnRows() of one point: the column of its first tap, or -1.
  int columnOnRows(float2 point) const {
    const LevelProgramPlan& p = p_;
    const ChildImage& image = image_;
    if (!(point.y == y_)) return -1;
    const float cx = p.originX + point.x * p.f;
    const float fLess = image.m[0] * (cx + -p.o) + image.m[2] - 0.5f,
                fMore = image.m[0] * (cx + p.o) + image.m[2] - 0.5f;
    if (!(fLess == std::floor(fLess) && fMore == fLess + 1.f && fLess >= 0 && fLess + 2 <= float(image.width)))
      return -1;
    return int(fLess);
  }
  // Whether the rows of y's taps are found and each a row of texels itself (weight 0).
  bool rowsOnCentres(float py) {
    const LevelProgramPlan& p = p_;
    if (!(py == y_)) {
      // The rows of cy ∓ o, found once for the points on them (in integers: a y that is not
      // finite goes point by point).
      const float cy = p.originY + py * p.f, above = cy + -p.o, below = cy + p.o;
      rowsFound_ = std::isfinite(above) && std::isfinite(below);
      if (rowsFound_) less_ = rowTapAt(image_, above), more_ = rowTapAt(image_, below);
      y_ = py;
    }
    return rowsFound_ && less_.k == 0 && more_.k == 0;
  }

  // Shades a whole step (kN points) where its points share one y and its taps stand on
  // centres inside the image; false, shading nothing, elsewhere.
  bool shade(const float2* points, float4* out) {
    const int x0 = columnOf(points);
    if (x0 < 0) return false;
    Pair less, more;
    if (less_.keepA) less = pairAt(less_.rowA, x0);
    if (more_.keepA) more = pairAt(more_.rowA, x0);
    const auto sum = [](F a, F b, F c, F d) { return (((a + b) + c) + d) * 0.25f; };
    storeColours(out, kN, sum(less.even.r, less.odd.r, more.even.r, more.odd.r),
                 sum(less.even.g, less.odd.g, more.even.g, more.odd.g),
                 sum(less.even.b, less.odd.b, more.even.b, more.odd.b),
                 sum(less.even.a, less.odd.a, more.even.a, more.odd.a));
    return true;
  }

  // The two rows of the taps' rows (rowsOnCentres), each null where a decal drops it.
  struct Rows {
    const uint8_t *less, *more;
  };
  Rows rows() const {
    const auto row = [&](const RowTap& tap) {
      return tap.keepA ? image_.rgba + size_t(tap.rowA) * size_t(image_.width) * 4 : nullptr;
    };
    return {row(less_), row(more_)};
  }

  // The bytes of the kN pixels of a step whose taps start at column x0 (columnOf) of rows, as
  // the source mode stores shade()'s colours: each channel of four texels t is
  // (((t0/255 + t1/255) + t2/255) + t3/255) / 4 in floats, which rounds (·255 + ½, truncated)
  // to (t0 + t1 + t2 + t3 + 2) >> 2 for every four bytes, so the bytes are summed as integers.
  // The clamp of a colour to its alpha keeps the lesser byte, the rounding being monotonic.
  template <bool Bgra>
  static void shadeBytes(Rows rows, int x0, uint8_t* px) {
    U lessLow{}, lessHigh{}, moreLow{}, moreHigh{};
    if (rows.less) wordsAt(rows.less, x0, lessLow, lessHigh);
    if (rows.more) wordsAt(rows.more, x0, moreLow, moreHigh);
    using ::tarvo::lanes::alternateLanes;
    const U w[4] = {alternateLanes<0>(lessLow, lessHigh), alternateLanes<1>(lessLow, lessHigh),
                    alternateLanes<0>(moreLow, moreHigh), alternateLanes<1>(moreLow, moreHigh)};
    const U pixels = boxOf(w[0], w[1], w[2], w[3], Bgra);
    std::memcpy(px, &pixels, sizeof pixels);
  }
  // shadeBytes() of one pixel whose taps start at column x0.
  static void shadeByte(Rows rows, int x0, uint8_t* px, bool bgra) {
    uint32_t w[4] = {};
    if (rows.less) std::memcpy(w, rows.less + size_t(x0) * 4, 8);
    if (rows.more) std::memcpy(w + 2, rows.more + size_t(x0) * 4, 8);
    const uint32_t pixel = boxOf(w[0], w[1], w[2], w[3], bgra);
    std::memcpy(px, &pixel, sizeof pixel);
  }

 private:
  struct Pair {
    ChildTaps::Colour even{}, odd{};
  };
  // The even and odd texels of 2·kN from column x0 of a row, as ChildTaps::texels reads them.
  Pair pairAt(int row, int x0) const {
    const ChildImage& image = image_;
    U low, high;
    const uint8_t* at = image.rgba + (size_t(row) * size_t(image.width) + size_t(x0)) * 4;
    std::memcpy(&low, at, sizeof low);
    std::memcpy(&high, at + sizeof low, sizeof high);
    return {unpack(::tarvo::lanes::alternateLanes<0>(low, high)), unpack(::tarvo::lanes::alternateLanes<1>(low, high))};
  }
  static void wordsAt(const uint8_t* row, int x0, U& low, U& high) {
    const uint8_t* at = row + size_t(x0) * 4;
    std::memcpy(&low, at, sizeof low);
    std::memcpy(&high, at + sizeof low, sizeof high);
  }
  // The rounded mean of four RGBA words channel by channel (two channels a word of 16-bit
  // sums), each colour channel at most its alpha; red and blue swapped where bgra.
  template <class W>
  static W boxOf(W t0, W t1, W t2, W t3, bool bgra) {
    const auto evenBytes = [](W v) { return v & 0x00ff00ffu; };
    const W low = ((evenBytes(t0) + evenBytes(t1) + evenBytes(t2) + evenBytes(t3) + 0x00020002u) >> 2) & 0x00ff00ffu;
    const W high =
        ((evenBytes(t0 >> 8) + evenBytes(t1 >> 8) + evenBytes(t2 >> 8) + evenBytes(t3 >> 8) + 0x00020002u) >> 2) &
        0x00ff00ffu;
    W rgba = low | high << 8;
    const W alpha = (rgba >> 24) * 0x01010101u;
    rgba = bytewiseMin(rgba, alpha);
    if (bgra) rgba = (rgba & 0xff00ff00u) | (rgba >> 16 & 0xffu) | (rgba & 0xffu) << 16;
    return rgba;
  }
  template <class W>
  static W bytewiseMin(W x, W y) {
    if constexpr (std::is_same_v<W, uint32_t>) {
      W out = 0;
      for (int shift = 0; shift < 32; shift += 8) out |= std::min(x >> shift & 0xffu, y >> shift & 0xffu) << shift;
      return out;
    } else {
      using Bytes [[gnu::vector_size(sizeof(W))]] = uint8_t;
      Bytes a, b;
      std::memcpy(&a, &x, sizeof a);
      std::memcpy(&b, &y, sizeof b);
      const Bytes m = a < b ? a : b;
      W out;
      std::memcpy(&out, &m, sizeof out);
      return out;
    }
  }
  static ChildTaps::Colour unpack(U w) {
    constexpr float k = 1.f / 255.f;
    return {__builtin_convertvector(I(w & 0xffu), F) * k, __builtin_convertvector(I((w >> 8) & 0xffu), F) * k,
            __builtin_convertvector(I((w >> 16) & 0xffu), F) * k, __builtin_convertvector(I(w >> 24), F) * k};
  }

  const LevelProgramPlan& p_;
  const ChildImage& image_;
  float y_ = std::numeric_limits<float>::quiet_NaN();  // the y of less_ and more_
  bool rowsFound_ = false;
  RowTap less_, more_;
};

// Whole steps on texel centres through DownsampleBox, the others a lane step at a time.
void downsampleRow(const LevelProgramPlan& plan, const float2* points, int count, float4* out) {
  if (!DownsampleBox::applies(plan)) {
    downsamplePoints(plan, points, count, out);
    return;
  }
  DownsampleBox box(plan);
  for (int start = 0; start < count; start += kN) {
    const int n = std::min(kN, count - start);
    if (n < kN || !box.shade(points + start, out + start)) downsamplePoints(plan, points + start, n, out + start);
  }
}

// The row's bytes where every point's taps stand on texel centres (checked for the whole row
// before a byte is stored); false elsewhere, and for rows longer than kLevelBytesRow.
bool downsampleBytesRow(const LevelProgramPlan& plan, const float2* points, int count, uint8_t* px, bool bgra) {
  if (!DownsampleBox::applies(plan) || count <= 0 || count > kLevelBytesRow) return false;
  DownsampleBox box(plan);
  if (!box.rowsOnCentres(points[0].y)) return false;
  const int steps = count / kN;
  int columns[kLevelBytesRow];
  for (int s = 0; s < steps; ++s)
    if ((columns[s] = box.columnOnRows(points + s * kN)) < 0) return false;
  for (int i = steps * kN; i < count; ++i)
    if ((columns[steps + i - steps * kN] = box.columnOnRows(points[i])) < 0) return false;
  // The rows as pointers, read once: the byte stores could otherwise alias the image's fields.
  const DownsampleBox::Rows rows = box.rows();
  if (bgra)
    for (int s = 0; s < steps; ++s) DownsampleBox::shadeBytes<true>(rows, columns[s], px + size_t(s) * kN * 4);
  else
    for (int s = 0; s < steps; ++s) DownsampleBox::shadeBytes<false>(rows, columns[s], px + size_t(s) * kN * 4);
  for (int i = steps * kN; i < count; ++i)
    DownsampleBox::shadeByte(rows, columns[steps + i - steps * kN], px + size_t(i) * 4, bgra);
  return true;
}

// The 13-tap resample's weights and offsets (in source texels).
constexpr float kCentre = 0.1055f, kAxisA = 0.0902f, kDiagonal = 0.0771f, kAxisB = 0.0564f;
constexpr float kA = 1.9601f, kB = 3.9207f;

void resamplePoints(const LevelProgramPlan& plan, const float2* points, int count, float4* out) {
  rowOf(plan, points, count, out, [](const LevelProgramPlan& p, F px, F py, const auto& tap) {
    const F cx = px / p.dstW * p.srcW, cy = py / p.dstH * p.srcH;
    constexpr float a = kA, b = kB;
    const Rgba axisA = tap(cx + a, cy + 0.f) + tap(cx - a, cy - 0.f) + tap(cx + 0.f, cy + a) + tap(cx - 0.f, cy - a);
    const Rgba diagonal = tap(cx + a, cy + a) + tap(cx + -a, cy + a) + tap(cx + a, cy + -a) + tap(cx + -a, cy + -a);
    const Rgba axisB = tap(cx + b, cy + 0.f) + tap(cx - b, cy - 0.f) + tap(cx + 0.f, cy + b) + tap(cx - 0.f, cy - b);
    const Rgba s = tap(cx, cy) * kCentre + axisA * kAxisA + diagonal * kDiagonal + axisB * kAxisB;
    return s * (1 / 1.0003f);
  });
}

// The resample along a run of points that share their y: every tap's rows are one of five
// (cy, cy ± a, cy ± b), mixed once per column. Grouped by their offset in x, the thirteen taps
// are a tap at cx of the rows' weighted sum (centre, axis-a rows and axis-b rows), taps at
// cx ± a of another (the axis-a weight on the centre row, the diagonal's on the axis-a rows)
// and taps at cx ± b of the centre row alone: five horizontal taps a step instead of thirteen
// bilinear ones. The same terms as the per-point program, summed in another order.
class ResampleRun {
 public:
  static constexpr int kMaxRun = 256;
  // A mixed row kept a colour a column: a point's tap is two neighbouring colours, two loads
  // of all four channels, where the channels apart took two registers' permutes and a blend
  // each (a run's step of points reads some 16 columns, wider than a register).
  struct Row {
    static constexpr int kColumns = 2 * kMaxRun + 128;
    Row() {}
    int first, count;
    float c[4 * (kColumns + kN)];  // left unset, as the mixes write every column a tap reads
  };

  explicit ResampleRun(const LevelProgramPlan& plan) : p_(plan), image_(*plan.src->image) {}

  // Whether runs can be taken here: the source is an image whose map keeps the axes apart.
  static bool applies(const LevelProgramPlan& p) { return separableImage(p.src->image); }

  // Shades count points (at most kMaxRun, x increasing, y the same); false where the run's
  // terms are not finite or it reads more columns than a row holds.
  bool shade(const float2* points, int count, float4* out) const {
    const LevelProgramPlan& p = p_;
    const ChildImage& image = image_;
    const float cy = points[0].y / p.dstH * p.srcH;
    const float cx0 = points[0].x / p.dstW * p.srcW, cx1 = points[count - 1].x / p.dstW * p.srcW;
    for (const float term : {cy, cx0, cx1})
      if (!std::isfinite(term)) return false;
    const RowTap centre = rowTapAt(image, cy), aboveA = rowTapAt(image, cy + kA), belowA = rowTapAt(image, cy - kA),
                 aboveB = rowTapAt(image, cy + kB), belowB = rowTapAt(image, cy - kB);

    // sums[0] is tapped at cx, sums[1] at cx ± a, sums[2] (the centre row) at cx ± b.
    Row sums[3];
    if (!spanOf(columnTapsAt(image, endsOf(cx0, cx1, kB)), sums[0])) return false;
    sums[1].first = sums[2].first = sums[0].first;
    sums[1].count = sums[2].count = sums[0].count;
    const int first = sums[0].first, last = first + sums[0].count - 1;
    // The rows are mixed from the stored texels, the texels' scale folded into the weights.
    const float scale = ChildTaps::unitOf(image), centreW = kCentre * scale, axisAW = kAxisA * scale,
                axisBW = kAxisB * scale, diagonalW = kDiagonal * scale;
    const auto mixColumns = [&](int x, const auto& mix) {
      const ChildTaps::Colour c = mix(centre, x);
      const ChildTaps::Colour a = add(mix(aboveA, x), mix(belowA, x));
      const ChildTaps::Colour b = add(mix(aboveB, x), mix(belowB, x));
      storeColumnColours(sums[0], x, c.r * centreW + a.r * axisAW + b.r * axisBW,
                         c.g * centreW + a.g * axisAW + b.g * axisBW, c.b * centreW + a.b * axisAW + b.b * axisBW,
                         c.a * centreW + a.a * axisAW + b.a * axisBW);
      storeColumnColours(sums[1], x, c.r * axisAW + a.r * diagonalW, c.g * axisAW + a.g * diagonalW,
                         c.b * axisAW + a.b * diagonalW, c.a * axisAW + a.a * diagonalW);
      storeColumnColours(sums[2], x, c.r * axisBW, c.g * axisBW, c.b * axisBW, c.a * axisBW);
    };
    int x = first;
#if defined(__AVX2__)
    if (!image.f32) {
      // 8-bit texels straight to their channels in order, two columns a register (a last odd
      // column alone): each lane's mixes and sums are those of the channels apart below, and
      // they are stored as the row keeps them, without a transpose.
      // Each tap's two rows as pointers (null where the decal drops one) and its weight, read
      // before the loop: the rows' stores could otherwise alias the image's fields.
      struct RowPair {
        const uint8_t *top, *bottom;
        float k;
      };
      const auto pairOf = [&](const RowTap& tap) {
        const auto row = [&](int y) { return image.rgba + size_t(y) * size_t(image.width) * 4; };
        return RowPair{tap.keepA ? row(tap.rowA) : nullptr, tap.keepB ? row(tap.rowB) : nullptr, tap.k};
      };
      const RowPair rowPairs[5] = {pairOf(centre), pairOf(aboveA), pairOf(belowA), pairOf(aboveB), pairOf(belowB)};
      float* const out0 = sums[0].c;
      float* const out1 = sums[1].c;
      float* const out2 = sums[2].c;
      // Every row kept (away from a decal's top and bottom): the loop without a test per row.
      bool allRows = true;
      for (const RowPair& pair : rowPairs) allRows = allRows && pair.top && pair.bottom;
      const auto mixInOrder = [&]<class V, bool kAllRows>(int at) {
        constexpr int columns = sizeof(V) / 16;
        // The bytes widened to integers, then floats (a conversion straight from bytes is not
        // one instruction).
        const auto texels = [&](const uint8_t* row) {
          const uint8_t* texel = row + size_t(at) * 4;
          if constexpr (columns == 2) {
            uint64_t word;
            std::memcpy(&word, texel, sizeof word);
            return V(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(word)))));
          } else {
            uint32_t word;
            std::memcpy(&word, texel, sizeof word);
            return V(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(int32_t(word)))));
          }
        };
        const auto rows = [&](const RowPair& pair) {
          if constexpr (kAllRows) {
            const V top = texels(pair.top), bottom = texels(pair.bottom);
            return top + (bottom - top) * pair.k;
          } else {
            const V top = pair.top ? texels(pair.top) : V{}, bottom = pair.bottom ? texels(pair.bottom) : V{};
            return top + (bottom - top) * pair.k;
          }
        };
        const V c = rows(rowPairs[0]), a = rows(rowPairs[1]) + rows(rowPairs[2]),
                b = rows(rowPairs[3]) + rows(rowPairs[4]);
        const V sum0 = c * centreW + a * axisAW + b * axisBW, sum1 = c * axisAW + a * diagonalW, sum2 = c * axisBW;
        const size_t column = size_t(4 * (at - first));
        std::memcpy(out0 + column, &sum0, sizeof sum0);
        std::memcpy(out1 + column, &sum1, sizeof sum1);
        std::memcpy(out2 + column, &sum2, sizeof sum2);
      };
      if (allRows) {
        for (; x + 1 <= last; x += 2) mixInOrder.template operator()<Colour8, true>(x);
        if (x <= last) mixInOrder.template operator()<Colour4, true>(x);
      } else {
        for (; x + 1 <= last; x += 2) mixInOrder.template operator()<Colour8, false>(x);
        if (x <= last) mixInOrder.template operator()<Colour4, false>(x);
      }
      x = last + 1;
    }
#endif
    // The steps whose columns all lie at or before the last read each row as one run; the
    // last step repeats the last column past it.
    for (; x + kN - 1 <= last; x += kN)
      mixColumns(x, [&](const RowTap& tap, int at) { return verticalMixRunUnscaled(image, tap, at); });
    if (x <= last) mixColumns(x, [&](const RowTap& tap, int at) { return verticalMixUnscaled(image, tap, at, last); });

    for (int start = 0; start < count; start += kN) {
      const int n = std::min(kN, count - start);
      const F cx = xsOf(points + start, n) / p.dstW * p.srcW;
      if constexpr (kN >= 8) {
        // A whole step whose five taps all stand inside the image and the rows (Taps::of's
        // first case): each tap is its lanes' first columns and weights alone.
        NearTap near[5];
        if (n == kN && NearTap::of(sums[0], image, cx, near[0]) && NearTap::of(sums[1], image, cx + kA, near[1]) &&
            NearTap::of(sums[1], image, cx - kA, near[2]) && NearTap::of(sums[2], image, cx + kB, near[3]) &&
            NearTap::of(sums[2], image, cx - kB, near[4])) {
          for (int i = 0; i < kN; i += 2) {
            const Colour8 s = (near[0].pairAt(sums[0], i) + (near[1].pairAt(sums[1], i) + near[2].pairAt(sums[1], i))) +
                              (near[3].pairAt(sums[2], i) + near[4].pairAt(sums[2], i));
            const Colour8 colours = s * (1 / 1.0003f);
            std::memcpy(static_cast<void*>(&out[start + i]), &colours, sizeof colours);
          }
          continue;
        }
      }
      const Taps centre = Taps::of(sums[0], image, cx), rightA = Taps::of(sums[1], image, cx + kA),
                 leftA = Taps::of(sums[1], image, cx - kA), rightB = Taps::of(sums[2], image, cx + kB),
                 leftB = Taps::of(sums[2], image, cx - kB);
      int i = 0;
      // Two points a register where it holds eight floats: the same sums lane for lane, in half
      // the instructions.
      if constexpr (kN >= 8) {
        // Where every tap's lanes read neighbouring columns, without a test per tap.
        if (centre.adjacent() && rightA.adjacent() && leftA.adjacent() && rightB.adjacent() && leftB.adjacent()) {
          for (; i + 2 <= n; i += 2) {
            const Colour8 s = (centre.adjacentPairAt(sums[0], i) +
                               (rightA.adjacentPairAt(sums[1], i) + leftA.adjacentPairAt(sums[1], i))) +
                              (rightB.adjacentPairAt(sums[2], i) + leftB.adjacentPairAt(sums[2], i));
            const Colour8 colours = s * (1 / 1.0003f);
            std::memcpy(static_cast<void*>(&out[start + i]), &colours, sizeof colours);
          }
        }
        for (; i + 2 <= n; i += 2) {
          const Colour8 s = (centre.pairAt(sums[0], i) + (rightA.pairAt(sums[1], i) + leftA.pairAt(sums[1], i))) +
                            (rightB.pairAt(sums[2], i) + leftB.pairAt(sums[2], i));
          const Colour8 colours = s * (1 / 1.0003f);
          std::memcpy(static_cast<void*>(&out[start + i]), &colours, sizeof colours);
        }
      }
      for (; i < n; ++i) {
        const Colour4 s = (centre.at(sums[0], i) + (rightA.at(sums[1], i) + leftA.at(sums[1], i))) +
                          (rightB.at(sums[2], i) + leftB.at(sums[2], i));
        const Colour4 colour = s * (1 / 1.0003f);
        std::memcpy(&out[start + i], &colour, sizeof colour);
      }
    }
    return true;
  }

 private:
  using Colour4 = ::tarvo::lanes::Vec<float, 4>;
  using Colour8 = ::tarvo::lanes::Vec<float, 8>;

  // Stores a colour's lanes as the colours of columns x − row.first on.
  static void storeColumnColours(Row& row, int x, F r, F g, F b, F a) {
    ::tarvo::lanes::storeChannels4(row.c + 4 * (x - row.first), r, g, b, a);
  }

  // Lane i's weight in the low four floats, lane i + 1's in the high four: one permute of
  // the weights where they fill a register of eight.
  [[gnu::always_inline]] static Colour8 weightPair(F k, int i) {
#if defined(__AVX2__)
    if constexpr (sizeof(F) == 32) {
      const __m256i lanes = _mm256_add_epi32(_mm256_set1_epi32(i), _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
      return Colour8(_mm256_permutevar8x32_ps(__m256(k), lanes));
    }
#endif
    return ::tarvo::lanes::concat(::tarvo::lanes::splat<Colour4>(k[i]), ::tarvo::lanes::splat<Colour4>(k[i + 1]));
  }

  // Two lanes' taps of neighbouring columns side by side: each lane's two columns, from the
  // offsets a and b into the row's floats, are one load of eight floats, mixed by its weights.
  [[gnu::always_inline]] static Colour8 adjacentPair(const Row& row, int a, int b, Colour8 weights) {
    Colour8 first, second;
    std::memcpy(&first, row.c + a, sizeof first);
    std::memcpy(&second, row.c + b, sizeof second);
    const Colour8 left = __builtin_shufflevector(first, second, 0, 1, 2, 3, 8, 9, 10, 11);
    const Colour8 right = __builtin_shufflevector(first, second, 4, 5, 6, 7, 12, 13, 14, 15);
    return left + (right - left) * weights;
  }

  // A step's taps of a row whose lanes all read two neighbouring columns inside the image and
  // the row: the first column's offset into the row's floats and the weight, as Taps keeps
  // them in that case.
  struct NearTap {
    I a;
    F k;
    [[gnu::always_inline]] static bool of(const Row& row, const ChildImage& image, F x, NearTap& out) {
      const F f = (image.m[0] * x + image.m[2]) - 0.5f;
      const I x0 = floorToInt(f);
      const int lastColumn = std::min(image.width - 1, row.first + row.count - 1);
      if (!all((x0 >= row.first) & (x0 < lastColumn))) return false;
      out = {(x0 - row.first) * 4, f - __builtin_convertvector(x0, F)};
      return true;
    }
    // Taps::adjacentPairAt() of these columns and weights.
    [[gnu::always_inline]] Colour8 pairAt(const Row& row, int i) const {
      return adjacentPair(row, a[i], a[i + 1], weightPair(k, i));
    }
  };

  // A step's taps of a row: each lane's two columns (as offsets into the row's floats, held
  // within the row), whether it keeps them, and its weight; a lane's tap is then tapRow's
  // arithmetic on all four channels at once.
  class Taps {
   public:
    Taps(const Row& row, const ColumnTaps& c) : keepA_(c.keepA), keepB_(c.keepB), k_(c.k), decal_(c.decal) {
      const I top = I{} + (row.count - 1);
      const auto inside = [&](I v) {
        v = v - row.first;
        return (v < 0 ? I{} : v > top ? top : v) * 4;
      };
      a_ = inside(c.a), b_ = inside(c.b);
      // Away from the row's ends and the decal's edges every lane reads two neighbouring columns.
      adjacent_ = !decal_ && all(b_ == a_ + 4);
    }
    // The taps at lanes of x (the program's space). Where every lane's two columns lie inside
    // the image and the row, the clamps and the decal's tests change nothing, and the columns
    // and weight are those of columnTapsAt without them.
    [[gnu::always_inline]] static Taps of(const Row& row, const ChildImage& image, F x) {
      const F f = (image.m[0] * x + image.m[2]) - 0.5f;
      const I x0 = floorToInt(f);
      const int lastColumn = std::min(image.width - 1, row.first + row.count - 1);
      if (all((x0 >= row.first) & (x0 < lastColumn))) return Taps(row.first, x0, f - __builtin_convertvector(x0, F));
      return Taps(row, columnTapsAt(image, x));
    }
    [[gnu::always_inline]] Colour4 at(const Row& row, int i) const {
      Colour4 left, right;
      std::memcpy(&left, row.c + a_[i], sizeof left);
      std::memcpy(&right, row.c + b_[i], sizeof right);
      if (decal_) {
        if (!keepA_[i]) left = Colour4{};
        if (!keepB_[i]) right = Colour4{};
      }
      return left + (right - left) * k_[i];
    }
    bool adjacent() const { return adjacent_; }
    // pairAt() where adjacent(): each lane's two columns are one load of eight floats.
    [[gnu::always_inline]] Colour8 adjacentPairAt(const Row& row, int i) const {
      return adjacentPair(row, a_[i], a_[i + 1], weightPair(i));
    }
    // at() of lanes i and i + 1, side by side.
    [[gnu::always_inline]] Colour8 pairAt(const Row& row, int i) const {
      if (adjacent_) return adjacentPairAt(row, i);
      const Colour8 k = weightPair(i);
      Colour4 left0, right0, left1, right1;
      std::memcpy(&left0, row.c + a_[i], sizeof left0);
      std::memcpy(&right0, row.c + b_[i], sizeof right0);
      std::memcpy(&left1, row.c + a_[i + 1], sizeof left1);
      std::memcpy(&right1, row.c + b_[i + 1], sizeof right1);
      if (decal_) {
        if (!keepA_[i]) left0 = Colour4{};
        if (!keepB_[i]) right0 = Colour4{};
        if (!keepA_[i + 1]) left1 = Colour4{};
        if (!keepB_[i + 1]) right1 = Colour4{};
      }
      const Colour8 left = ::tarvo::lanes::concat(left0, left1), right = ::tarvo::lanes::concat(right0, right1);
      return left + (right - left) * k;
    }

   private:
    [[gnu::always_inline]] Colour8 weightPair(int i) const { return ResampleRun::weightPair(k_, i); }
    // Columns x0 and x0 + 1 of every lane, both inside the image and the row.
    Taps(int first, I x0, F k)
        : a_((x0 - first) * 4), b_(a_ + 4), keepA_(I{} - 1), keepB_(I{} - 1), k_(k), decal_(false), adjacent_(true) {}

    I a_, b_, keepA_, keepB_;
    F k_;
    bool decal_, adjacent_;
  };

  static ChildTaps::Colour add(const ChildTaps::Colour& x, const ChildTaps::Colour& y) {
    return {x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a};
  }

  const LevelProgramPlan& p_;
  const ChildImage& image_;
};

// Runs of points along a row go through ResampleRun; the points between them, and runs it
// cannot take, one lane step at a time.
void resampleRow(const LevelProgramPlan& plan, const float2* points, int count, float4* out) {
  if (!ResampleRun::applies(plan)) {
    resamplePoints(plan, points, count, out);
    return;
  }
  const ResampleRun runs(plan);
  int pending = 0;  // the first point not yet shaded
  for (int start = 0; start < count;) {
    const int end = runEnd(points, start, count, ResampleRun::kMaxRun);
    const bool run = end - start >= kN && std::isfinite(points[start].x) && std::isfinite(points[start].y);
    if (run && runs.shade(points + start, end - start, out + start)) {
      resamplePoints(plan, points + pending, start - pending, out + pending);
      pending = end;
    }
    start = end;
  }
  resamplePoints(plan, points + pending, count - pending, out + pending);
}

}  // namespace

extern const LevelLanes kLevelLanes = {&downsampleRow, &resampleRow, &downsampleBytesRow};

}  // namespace tarvo::raster::effects::TARVO_LANES_NS
