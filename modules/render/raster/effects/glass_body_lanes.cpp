// The glass body program over lanes of pixels (GlassBody::shade in glass_body.cpp, step by
// step in the same order, for bodies without merging, arrows or contours). Built once per
// instruction set. What depends on the uniforms alone comes worked out in the plan; a lane
// outside the shape gives transparent black; taps are read from the children's images in
// lanes, and the fold's taps, the fade of taps beyond the captured region, the sharp fold and
// the wall reflection are read only where some lane of the step needs them, so the interior
// far from every edge reads only the body's own taps. A step wholly inside the deep interior
// (the plan's interior boxes, where every term of the distance to the edge has settled) skips
// the shape, the fold, the rim and the coverage altogether.
#include "lanes/window_lookup.h"
#include "raster/effects/glass_body_plan.h"
#include "raster/effects/glass_lanes.h"
#include "raster/effects/image_row_taps_lanes.h"

namespace tarvo::raster::effects::glass::TARVO_LANES_NS {
namespace {

using namespace lanes_of;

V3 uniform3(v3 v) { return {splat(v.r), splat(v.g), splat(v.b)}; }

// The glass smoothstep with the span's reciprocal for the division (a constant for constant
// edges): within a unit in the last place of t, and a lane divide fewer for each of the
// program's twenty-odd ramps.
[[gnu::always_inline]] inline F ramp(float e0, float e1, F x) {
  const float span = e1 - e0;
  if (span == 0) return sel(x < e0, splat(0), splat(1));
  const F t = clamp((x - e0) * (1 / span), 0, 1);
  return t * t * (3 - 2 * t);
}
// pow(x, 1.5) and pow(x, 3.5) for x ≥ 0 through the exact root: within a unit in the last
// place, where the lane pow is within a few.
[[gnu::always_inline]] inline F pow1_5(F x) { return x * sqrt(x); }
[[gnu::always_inline]] inline F pow3_5(F x) { return x * x * x * sqrt(x); }

// The narrow taps' three image rows under a row of pixels whose taps all stand at one y, mixed
// once per column with the rows' weights: each lane's nine taps are then three columns' mixes
// of that one row, the same terms summed with the vertical mix first. The body's interior on
// the pixel axes reads one such row (the direct refraction does not move its taps); the fold
// band along the straight top and bottom edges reads one for its direct taps and one for its
// folded ones, each at one y across the run, so a run keeps a few, found by their y.
struct NarrowRows {
  static constexpr int kMaxColumns = 1024;
  static constexpr int kSlots = 4;
  NarrowRows() {}  // slots left unset: buildRow writes every column a tap reads
  // The run of points they are for, and the columns a row holds (found when first needed).
  const float2* points;
  int pointCount;
  bool measured;
  bool fits;  // the columns are within kMaxColumns
  int first, count;
  struct Row {
    float y;  // the taps' centre row, in pixels
    float c[3][kMaxColumns + kN];
  };
  // A row's columns at lanes of indices: one register's window past the least (the row's
  // padding), a run of columns at one texel a pixel taken as it stands.
  using RowColumns = ::tarvo::lanes::WindowLookup<1, ::tarvo::lanes::WindowStart::kRunOrLeast>;
  Row rows[kSlots];
  int used, next;
  // A y asked for once is mixed the second time it is asked for: a step whose taps happen to
  // share one y mixes nothing for the whole run.
  float asked[kSlots];
  int askedCount, nextAsked;
  void reset(const float2* p, int n) {
    points = p, pointCount = n;
    measured = fits = false;
    used = next = askedCount = nextAsked = 0;
  }
};

class BodyLanes {
 public:
  explicit BodyLanes(const GlassBodyPlan& plan)
      : p_(plan),
        u_(*plan.u),
        bg_{plan.bg},
        sharp_{plan.sharpBg},
        narrow_{plan.narrowBg},
        perEdgeZone_(1 / plan.edgeZone),
        perVisibleFoldZone_(1 / plan.visibleFoldZone) {}

  // Whether the narrow taps can be read from NarrowRows: on the pixel axes, from a clamped
  // image whose map keeps the axes apart.
  bool rowsApply() const {
    const ChildImage* image = narrow_.child->image;
    return p_.onAxes && image && !image->decal && image->m[1] == 0 && image->m[3] == 0 && image->width > 0 &&
           image->height > 0;
  }
  // The narrow taps' centre at lanes of local points, where the direct refraction is 0.
  V2 interiorCentre(F lx, F ly) const {
    const V2 local{lx, ly};
    const V2 toLocal = toPixels(local);
    const V2 pixelCoord{u_.screenPixelPos.x + toLocal.x, u_.screenPixelPos.y + toLocal.y};
    const V2 magnifyShift{(lx - u_.magnifyCentre.x) * p_.magnifyScale, (ly - u_.magnifyCentre.y) * p_.magnifyScale};
    return pixelCoord - toPixels(V2{} + magnifyShift);
  }
  // Shades the points of the rows' run through them (their columns found, and each row mixed,
  // when first read); null for points off any run.
  void useRows(NarrowRows* rows) { rows_ = rows; }

  // Lanes [0, kN) of xs, ys; the colours' channels out.
  void shade(F lx, F ly, F out[4]) const;
  // shade's steps; kDeep for a step whose every lane lies in the deep interior, where the
  // shape and every term of the distance to the edge take their values far inside.
  template <bool kDeep>
  void shadeAt(F lx, F ly, F out[4]) const;

  // The shape at lanes of points relative to the centre: the distance, normal, corner offset
  // and the rounded rectangle's edge length (for the lobes).
  struct Shape {
    F dist, edgeLen;
    V2 n, q;
  };
  Shape shapeAt(V2 p) const;
  // Every term of the distance to the edge and the normal that the step reads.
  struct EdgeTerms {
    F dist, d, edgeInfluence, foldOffset, foldMix, direct, rimFrost, rimWeight, clearOpacity, alpha;
    V2 n, chrom;
    I outside, folding;
  };
  EdgeTerms edgeTerms(const Shape& s) const;
  // Along the straight stretch of the top and bottom sides a row's shape is the same at every
  // point on either side of the centre (the distance grows with |p.x| there, and is equal at
  // the stretch's ends), and so are its edge terms: they are worked out once a run and side.
  // Null for steps off the stretch, or where the ends differ.
  struct BandTerms {
    float y;
    bool measured[2], valid[2];
    EdgeTerms terms[2];
  };
  void useBand(BandTerms* band) { band_ = band; }
  const EdgeTerms* bandTerms(V2 p) const;

 private:
  V2 toPixels(V2 o) const {
    return {u_.localToPixelX.x * o.x + u_.localToPixelY.x * o.y, u_.localToPixelX.y * o.x + u_.localToPixelY.y * o.y};
  }
  // BackdropSampler::sample. Inlined, so that a tap whose one channel is used reads only it.
  [[gnu::always_inline]] V3 backdrop(V2 c) const {
    const F bx = max(max(p_.visibleMin.x - c.x, c.x - p_.visibleMax.x), 0.f);
    const F by = max(max(p_.visibleMin.y - c.y, c.y - p_.visibleMax.y), 0.f);
    const V3 s = bg_.rgb(c);
    // The distance beyond the region is 0 exactly where both of its sides are.
    if (all((bx <= 0) & (by <= 0))) return s;
    const F outside = sqrt(bx * bx + by * by);
    const I inside = outside <= 0;
    const F w = 1 - 0.65f * ramp(0, p_.fadeSpan, outside);
    const V2 clamped{clamp(c.x, splat(p_.visibleMin.x), splat(p_.visibleMax.x)),
                     clamp(c.y, splat(p_.visibleMin.y), splat(p_.visibleMax.y))};
    return sel(inside, s, mix(bg_.rgb(clamped), s, w));
  }
  // The narrow taps' sum at lanes of centres: from a kept row where the step's taps share one
  // y, else otherSum.
  V3 narrowSum(V2 centre) const;
  bool rowSum(const NarrowRows::Row& row, F cx, V3* out) const;
  [[gnu::noinline]] V3 otherSum(V2 centre) const;
  bool gridSum(V2 centre, V3* sum) const;
  F rimMask(F d) const;
  V3 rimColor(V2 n, V2 local) const;
  F rimEdgeAmbient(V2 n, float ambient) const {
    const F parallel = 1 - fabs(n.x * p_.lightAxis.x + n.y * p_.lightAxis.y);
    return ambient * mix(1.f, parallel, splat(p_.alignment));
  }
  V3 closingTints(V3 c, V3 bgColor, F backdropLuma) const;

  const GlassBodyPlan& p_;
  const GlassUniforms& u_;
  const ChildTaps bg_, sharp_, narrow_;
  // The zones' reciprocals, for the fold's ramps: within a unit in the last place of the
  // quotients.
  const float perEdgeZone_, perVisibleFoldZone_;
  // The columns every row of the run holds: those the three taps of either end of the run's
  // interior read, and a texel's margin.
  void measureColumns(NarrowRows& rows) const;
  // The run's mixed row at the taps' centre row y, mixed now where it is asked for the second
  // time; null where it is not (yet) kept or the run is too wide.
  const NarrowRows::Row* rowAt(float y) const;
  void buildRow(NarrowRows::Row& row, float y) const;

  NarrowRows* rows_ = nullptr;
  BandTerms* band_ = nullptr;
};

void BodyLanes::measureColumns(NarrowRows& rows) const {
  rows.measured = true;
  rows.fits = false;
  const float2* points = rows.points;
  const int count = rows.pointCount;
  const ChildImage& image = *narrow_.child->image;
  const float* m = image.m;
  const V2 ends = interiorCentre(sel(iota() == 0, splat(points[0].x), splat(points[count - 1].x)), splat(points[0].y));
  int first = 0, last = -1;
  for (int k = -1; k <= 1; ++k) {
    const ChildTaps::Columns c = ChildTaps::columns(m[0] * (ends.x + p_.tx.x * float(k)) + m[2], image.width);
    for (const int i : {0, kN - 1}) {
      const int lo = std::min(c.xa[i], c.xb[i]), hi = std::max(c.xa[i], c.xb[i]);
      if (last < first) first = lo, last = hi;
      first = std::min(first, lo), last = std::max(last, hi);
    }
  }
  first = std::max(first - 1, 0), last = std::min(last + 1, image.width - 1);
  if (!(last - first + 1 <= NarrowRows::kMaxColumns)) return;
  rows.first = first, rows.count = last - first + 1;
  rows.fits = true;
}

const NarrowRows::Row* BodyLanes::rowAt(float y) const {
  NarrowRows& rows = *rows_;
  for (int k = 0; k < rows.used; ++k)
    if (rows.rows[k].y == y) return &rows.rows[k];
  if (!rows.measured) measureColumns(rows);
  if (!rows.fits) return nullptr;
  bool asked = false;
  for (int k = 0; k < rows.askedCount; ++k) asked = asked || rows.asked[k] == y;
  if (!asked) {
    rows.asked[rows.nextAsked] = y;
    rows.nextAsked = (rows.nextAsked + 1) % NarrowRows::kSlots;
    rows.askedCount = std::min(rows.askedCount + 1, NarrowRows::kSlots);
    return nullptr;
  }
  // A new row replaces the oldest once every slot is taken.
  NarrowRows::Row* row;
  if (rows.used < NarrowRows::kSlots) {
    row = &rows.rows[rows.used++];
  } else {
    row = &rows.rows[rows.next];
    rows.next = (rows.next + 1) % NarrowRows::kSlots;
  }
  buildRow(*row, y);
  return row;
}

void BodyLanes::buildRow(NarrowRows::Row& row, float y) const {
  const NarrowRows& rows = *rows_;
  row.y = y;
  const ChildImage& image = *narrow_.child->image;
  const float* m = image.m;
  const int first = rows.first, last = rows.first + rows.count - 1;
  // The three taps' rows fall within a few neighbouring image rows: each of those is read once,
  // weighted by what it gives the taps (a tap's weight times its share of the vertical mix,
  // summed over the taps that read it).
  constexpr int kMaxRows = 8;
  int above[3];
  float k[3];
  for (int j = 0; j < 3; ++j) {
    const float f = m[4] * (y + p_.ty.y * float(j - 1)) + m[5] - 0.5f;
    above[j] = floorToInt(splat(f))[0];
    k[j] = f - float(above[j]);
  }
  const int least = std::min(above[0], above[2]);
  const int64_t reach = int64_t(std::max(above[0], above[2])) - least + 2;
  const int span = int(std::min<int64_t>(reach, kMaxRows + 1));
  float weight[kMaxRows] = {};
  int rowStart[kMaxRows];
  // Rows not a number (the conversion's least integer) take the mixes below.
  const bool fits = span <= kMaxRows && least != std::numeric_limits<int>::min() && std::isfinite(y);
  if (fits) {
    for (int j = 0; j < 3; ++j) {
      const float w = (j == 1 ? 0.292f : 0.354f) * ChildTaps::unitOf(image);
      weight[above[j] - least] += (1 - k[j]) * w;
      weight[above[j] - least + 1] += k[j] * w;
    }
    for (int r = 0; r < span; ++r) rowStart[r] = std::clamp(least + r, 0, image.height - 1) * image.width;
  }
  int mixAbove[3], mixBelow[3];
  float mixK[3];
  if (!fits) {
    for (int j = 0; j < 3; ++j) {
      const ChildTaps::Columns r = ChildTaps::columns(splat(m[4] * (y + p_.ty.y * float(j - 1)) + m[5]), image.height);
      mixAbove[j] = r.xa[0] * image.width, mixBelow[j] = r.xb[0] * image.width, mixK[j] = r.k[0];
    }
  }
  for (int x = first; x <= last; x += kN) {
    const I step = I{} + x + iota(), end = I{} + last;
    const I at = step > end ? end : step;
    V3 sum;
    if (fits && x + kN - 1 <= last && !image.f32) {
      // A full step's columns are neighbours: each row's texels are one load.
      for (int r = 0; r < span; ++r) {
        if (weight[r] == 0) continue;
        U w;
        std::memcpy(&w, image.rgba + (size_t(rowStart[r]) + size_t(x)) * 4, sizeof w);
        const V3 c{__builtin_convertvector(I(w & 0xffu), F), __builtin_convertvector(I((w >> 8) & 0xffu), F),
                   __builtin_convertvector(I((w >> 16) & 0xffu), F)};
        sum = sum + c * weight[r];
      }
    } else if (fits) {
      for (int r = 0; r < span; ++r) {
        if (weight[r] == 0) continue;
        const ChildTaps::Colour c = ChildTaps::unscaledTexels(image, at + rowStart[r]);
        sum = sum + V3{c.r, c.g, c.b} * weight[r];
      }
    } else {
      for (int j = 0; j < 3; ++j) {
        const ChildTaps::Colour c = ChildTaps::mixed(ChildTaps::texels(image, at + mixAbove[j]),
                                                     ChildTaps::texels(image, at + mixBelow[j]), splat(mixK[j]));
        sum = sum + V3{c.r, c.g, c.b} * (j == 1 ? 0.292f : 0.354f);
      }
    }
    const int o = x - first;
    std::memcpy(&row.c[0][o], &sum.r, sizeof(F));
    std::memcpy(&row.c[1][o], &sum.g, sizeof(F));
    std::memcpy(&row.c[2][o], &sum.b, sizeof(F));
  }
}

// The nine taps' 3 × 3 grid on the pixel axes, weighted per texel: each lane's three columns
// of texel pairs fall within kSpan neighbouring image columns and its three rows within kSpan
// rows, so each texel of that kSpan × kSpan block is read once and weighted by what its column
// and row give to the taps that read it (a column's tap weight times its share of the
// bilinear mix, summed over the taps), the vertical mix shared by the pair of taps that read a
// row. The same sums in another order: within a few units in the last place of the taps'.
// False where some lane's taps reach further apart.
bool BodyLanes::gridSum(V2 centre, V3* sum) const {
  constexpr int kSpan = 5;
  const ChildImage& image = *narrow_.child->image;
  const float* m = image.m;
  const v2 tx = p_.tx, ty = p_.ty;
  const F x0 = centre.x + tx.x * -1.f, y0 = centre.y + ty.y * -1.f;
  // Each tap's unclamped texel pair (a, a + 1) and its weight k, the taps' least pair, and each
  // of the kSpan texels' weight from the taps.
  const auto weights = [](const F(&f)[3], I& least, F(&out)[kSpan]) {
    I a[3];
    for (int k = 0; k < 3; ++k) a[k] = floorToInt(f[k]);
    least = a[0] < a[2] ? a[0] : a[2];
    const I top = (a[0] < a[2] ? a[2] : a[0]) - least;
    if (!all(top < kSpan - 1)) return false;
    for (int n = 0; n < kSpan; ++n) out[n] = F{};
    for (int k = 0; k < 3; ++k) {
      const float w = k == 1 ? 0.292f : 0.354f;
      const F t = f[k] - __builtin_convertvector(a[k], F);
      const I o = a[k] - least;
      const F near = (1 - t) * w, far = t * w;
      // Every lane's tap at one offset (the first tap, whose pair is the least): no compares.
      if (all(o == o[0])) {
        out[o[0]] = out[o[0]] + near;
        out[o[0] + 1] = out[o[0] + 1] + far;
        continue;
      }
      const LaneRange r = rangeOf(o);
      for (int n = r.lo; n <= r.hi + 1; ++n) out[n] = out[n] + sel(o == n, near, F{}) + sel(o == n - 1, far, F{});
    }
    return true;
  };
  F fx[3], fy[3];
  for (int k = 0; k < 3; ++k) {
    const F x = centre.x + tx.x * float(k - 1), y = centre.y + ty.y * float(k - 1);
    fx[k] = (m[0] * x + m[1] * y0 + m[2]) - 0.5f;
    fy[k] = (m[3] * x0 + m[4] * y + m[5]) - 0.5f;
  }
  I column0, row0;
  F wx[kSpan], wy[kSpan];
  if (!weights(fx, column0, wx) || !weights(fy, row0, wy)) return false;
  const I right = I{} + (image.width - 1), bottom = I{} + (image.height - 1);
  const auto clampTo = [](I v, I top) { return v < 0 ? I{} : v > top ? top : v; };
  I columnAt[kSpan];
  for (int n = 0; n < kSpan; ++n) columnAt[n] = clampTo(column0 + n, right);
  // Lanes whose blocks start on different rows read texels rows apart: a gather, without
  // looking for a run or a window first.
  const bool apart = !all(row0 == row0[0]);
  V3 out;
  for (int r = 0; r < kSpan; ++r) {
    if (!any(wy[r] != 0)) continue;
    const I rowStart = clampTo(row0 + r, bottom) * image.width;
    V3 across;
    for (int n = 0; n < kSpan; ++n) {
      if (!any(wx[n] != 0)) continue;
      const I at = rowStart + columnAt[n];
      const ChildTaps::Colour c =
          apart ? ChildTaps::unscaledTexelsApart(image, at) : ChildTaps::unscaledTexels(image, at);
      across = across + V3{c.r, c.g, c.b} * wx[n];
    }
    out = out + across * (wy[r] * ChildTaps::unitOf(image));
  }
  *sum = out;
  return true;
}

[[gnu::always_inline]] inline V3 BodyLanes::narrowSum(V2 centre) const {
  V3 sum;
  if (rows_ && all(centre.y == centre.y[0])) {
    const float y = centre.y[0];
    const NarrowRows& rows = *rows_;
    // The rows kept are looked up here, in the step: only a row not yet kept is found (or
    // mixed) by rowAt.
    const NarrowRows::Row* row = nullptr;
    for (int k = 0; k < rows.used; ++k)
      if (rows.rows[k].y == y) row = &rows.rows[k];
    if (!row) row = rowAt(y);
    if (row && rowSum(*row, centre.x, &sum)) return sum;
  }
  return otherSum(centre);
}

[[gnu::always_inline]] inline bool BodyLanes::rowSum(const NarrowRows::Row& row, F cx, V3* out) const {
  const ChildImage& image = *narrow_.child->image;
  const float* m = image.m;
  const v2 tx = p_.tx;
  ChildTaps::Columns columns[3];
  for (int k = 0; k < 3; ++k) columns[k] = ChildTaps::columns(m[0] * (cx + tx.x * float(k - 1)) + m[2], image.width);
  // The outer taps' columns bound the middle one's, whichever way the steps point.
  const I least = columns[0].xa < columns[2].xa ? columns[0].xa : columns[2].xa;
  const I most = columns[0].xb > columns[2].xb ? columns[0].xb : columns[2].xb;
  const int first = rows_->first;
  if (!all((least >= first) & (most < first + rows_->count))) return false;
  V3 sum;
  for (int i = 0; i < 3; ++i) {
    const NarrowRows::RowColumns a(columns[i].xa - first), b(columns[i].xb - first);
    const F ka = columns[i].k;
    const float w = i == 1 ? 0.292f : 0.354f;
    const F r = a(row.c[0]), g = a(row.c[1]), bl = a(row.c[2]);
    sum = sum + V3{r + (b(row.c[0]) - r) * ka, g + (b(row.c[1]) - g) * ka, bl + (b(row.c[2]) - bl) * ka} * w;
  }
  *out = sum;
  return true;
}

V3 BodyLanes::otherSum(V2 centre) const {
  V3 sum;
  const v2 tx = p_.tx, ty = p_.ty;
  if (rowsApply() && all(centre.y == centre.y[0]) && all((centre.x - centre.x) == 0)) {
    // A step whose taps all stand at one y (along the body's straight top and bottom edges)
    // mixes the three rows once over the 16 columns its taps can read, then reads each lane's
    // three column pairs from them.
    const ChildImage& image = *narrow_.child->image;
    const float* m = image.m;
    ChildTaps::Columns columns[3];
    for (int k = 0; k < 3; ++k)
      columns[k] = ChildTaps::columns(m[0] * (centre.x + tx.x * float(k - 1)) + m[2], image.width);
    const I least = columns[0].xa < columns[2].xa ? columns[0].xa : columns[2].xa;
    const I most = columns[0].xb > columns[2].xb ? columns[0].xb : columns[2].xb;
    const int lo = rangeOf(least).lo, hi = rangeOf(most).hi;
    if (hi - lo < 16 && image.width >= 16) {
      const int base = std::min(lo, image.width - 16);
      int above[3], below[3];
      float k[3];
      for (int j = 0; j < 3; ++j) {
        const ChildTaps::Columns r =
            ChildTaps::columns(splat(m[4] * (centre.y[0] + ty.y * float(j - 1)) + m[5]), image.height);
        above[j] = r.xa[0] * image.width, below[j] = r.xb[0] * image.width, k[j] = r.k[0];
      }
      float c[3][16];
      for (int half = 0; half < 16; half += kN) {
        const I at = I{} + (base + half) + iota();
        V3 mixedRows;
        for (int j = 0; j < 3; ++j) {
          const ChildTaps::Colour v = ChildTaps::mixed(ChildTaps::texels(image, at + above[j]),
                                                       ChildTaps::texels(image, at + below[j]), splat(k[j]));
          mixedRows = mixedRows + V3{v.r, v.g, v.b} * (j == 1 ? 0.292f : 0.354f);
        }
        std::memcpy(&c[0][half], &mixedRows.r, sizeof(F));
        std::memcpy(&c[1][half], &mixedRows.g, sizeof(F));
        std::memcpy(&c[2][half], &mixedRows.b, sizeof(F));
      }
      for (int i = 0; i < 3; ++i) {
        const I a = columns[i].xa - base, b = columns[i].xb - base;
        const F ka = columns[i].k;
        V3 tap;
        F* channels[3] = {&tap.r, &tap.g, &tap.b};
        for (int ch = 0; ch < 3; ++ch) {
          const F left = lookup16(c[ch], a);
          *channels[ch] = left + (lookup16(c[ch], b) - left) * ka;
        }
        sum = sum + tap * (i == 1 ? 0.292f : 0.354f);
      }
      return sum;
    }
  }
  if (p_.onAxes && narrow_.child->image && !narrow_.child->image->decal) {
    // On the pixel axes the nine taps are a 3 × 3 grid (ImageTaps' grid form): each column's
    // texel pair and weight, and each row's, found once.
    const ChildImage& image = *narrow_.child->image;
    const float* m = image.m;
    const F x0 = centre.x + tx.x * -1.f, y0 = centre.y + ty.y * -1.f;
    if (gridSum(centre, &sum)) return sum;
    ChildTaps::Columns columns[3], rows[3];
    I above[3], below[3];
    for (int k = 0; k < 3; ++k) {
      const F x = centre.x + tx.x * float(k - 1), y = centre.y + ty.y * float(k - 1);
      columns[k] = ChildTaps::columns(m[0] * x + m[1] * y0 + m[2], image.width);
      rows[k] = ChildTaps::columns(m[3] * x0 + m[4] * y + m[5], image.height);
      above[k] = rows[k].xa * image.width;
      below[k] = rows[k].xb * image.width;
    }
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        const float w = (i == 1 ? 0.292f : 0.354f) * (j == 1 ? 0.292f : 0.354f);
        const ChildTaps::Colour top =
            ChildTaps::mixed(ChildTaps::texels(image, above[j] + columns[i].xa),
                             ChildTaps::texels(image, above[j] + columns[i].xb), columns[i].k);
        const ChildTaps::Colour bottom =
            ChildTaps::mixed(ChildTaps::texels(image, below[j] + columns[i].xa),
                             ChildTaps::texels(image, below[j] + columns[i].xb), columns[i].k);
        const ChildTaps::Colour c = ChildTaps::mixed(top, bottom, rows[j].k);
        sum = sum + V3{c.r, c.g, c.b} * w;
      }
    return sum;
  }
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) {
      const float w = (i == 0 ? 0.292f : 0.354f) * (j == 0 ? 0.292f : 0.354f);
      V2 at;
      if (p_.onAxes) {
        at = {centre.x + tx.x * float(i), centre.y + ty.y * float(j)};
      } else {
        at = {centre.x + tx.x * float(i) + ty.x * float(j), centre.y + tx.y * float(i) + ty.y * float(j)};
      }
      sum = sum + narrow_.rgb(at) * w;
    }
  return sum;
}

[[gnu::always_inline]] inline F BodyLanes::rimMask(F d) const {
  const float pw = p_.pw;
  // Masks weighted 0 by the mixes are not worked out.
  const F border = 1 - ramp(0, 2 * pw, d - 1.35f * pw);
  F clearRim = border;
  if (!(u_.rimWidth < 0.001f)) {
    const F configured = 1 - ramp(0, u_.rimWidth < pw ? pw : u_.rimWidth, d - 0.6f * pw);
    clearRim = mix(border, configured, 1.f);
  }
  if (u_.adaptiveContrast == 0) return clearRim;
  const F regular = 1 - ramp(0, 3.4f * pw, d - 0.6f * pw);
  return mix(clearRim, regular, u_.adaptiveContrast);
}

V3 BodyLanes::rimColor(V2 n, V2 local) const {
  // rimEdgeHighlights.
  const F uvx = clamp(local.x / u_.size.x, 0, 1), uvy = clamp(local.y / u_.size.y, 0, 1);
  const float cornerX = u_.lightDir.x < 0 ? 0.f : 1.f, cornerY = u_.lightDir.y < 0 ? 0.f : 1.f;
  const F cpx = mix(uvx, 1 - uvx, cornerX), cpy = mix(uvy, 1 - uvy, cornerY);
  const float asx = __builtin_fabsf(p_.lightSign.x), asy = __builtin_fabsf(p_.lightSign.y);
  const float start = p_.rimStart, end = p_.rimEnd;
  const F nsx = n.x * p_.lightSign.x, nsy = n.y * p_.lightSign.y;
  const auto fade = [](F t) { return 1 - ramp(0, 0.65f, t); };
  const F key = max(ramp(start, end, nsy) * fade(cpx * asx), ramp(start, end, nsx) * fade(cpy * asy));
  const F kick = max(ramp(start, end, -nsy) * fade((1 - cpx) * asx), ramp(start, end, -nsx) * fade((1 - cpy) * asy));
  // rimTerms.
  const F rimBright = rimEdgeAmbient(n, u_.edgeAmbient) + key * u_.lightIntensity + kick * (0.3f * u_.lightIntensity);
  const F bevel = mix(rimBright, u_.edgeAmbient, u_.adaptiveContrast);
  const F directional = rimEdgeAmbient(n, u_.rimLighting.r) + key * u_.rimLighting.g + kick * u_.rimLighting.b;
  return lanes_of::grey(mix(bevel, directional, u_.rimLighting.a));
}

// Inlined: its one caller passes it three colours, which a call would spill.
[[gnu::always_inline]] inline V3 BodyLanes::closingTints(V3 c, V3 bgColor, F backdropLuma) const {
  const float light = u_.lightAppearance;
  c = clamp((c - p_.pivot) * p_.gainT + p_.pivot, 0, 1);
  const F cl = luma709(bgColor);
  if (p_.clearWeight != 0) c = mix(c, clamp((bgColor - cl) * 1.06f + (cl * 0.954f + 0.1255f), 0, 1), p_.clearWeight);
  if (u_.accessBody != 0) {
    const v3 a = p_.access;
    const F accessLevel = a.r + cl * (a.g + cl * a.b);
    c = mix(c, clamp((bgColor - cl) * (a.g < 0 ? 0.f : a.g) + accessLevel, 0, 1), u_.accessBody);
  }
  const F from = luma709(c);
  if (p_.surfaceWeight != 0) {
    const F k = (from - p_.surfaceFrom) * p_.surfaceSlope;
    const V3 tinted = clamp(V3{u_.surfaceTint.r + k, u_.surfaceTint.g + k, u_.surfaceTint.b + k}, 0, 1);
    c = mix(c, tinted, p_.surfaceWeight);
  }
  const v3 tint{u_.bodyTint.r, u_.bodyTint.g, u_.bodyTint.b};
  const float maxTint = tint.r > tint.g ? (tint.r > tint.b ? tint.r : tint.b) : (tint.g > tint.b ? tint.g : tint.b);
  if (u_.bodyTint.a >= 1) {
    const F tl = mix(max(splat(light), 0.25f * ramp(0.70f, 0.90f, backdropLuma)), 1.f, 1 - u_.adaptiveContrast);
    V3 tc = clamp(uniform3(tint) + (from - mix(0.145f, 1.0f, tl)) * mix(0.2111f, 0.2473f, tl), 0, 1);
    const F shadeDepth = clamp((0.55f - backdropLuma) / 0.55f, 0, 1) * p_.shadeDepthScale;
    tc = tc * (1 - 0.10f * shadeDepth);
    c = mix(tc, lanes_of::grey(maxComponent(tc)), 0.14f * shadeDepth);
  } else if (u_.bodyTint.a > 0 && maxTint > 0.001f) {
    const V3 targetBlack = uniform3(p_.tintBlack), targetWhite = uniform3(p_.tintWhite);
    const V3 target = mix(targetBlack, targetWhite, backdropLuma);
    const F slope = 1.25f + 0.5f * (1 - backdropLuma);
    const V3 absorption = uniform3(p_.absorption) * slope;
    const float a = u_.bodyTint.a;
    const V3 base = c * 0.80f;
    const V3 transmitted = max(base * (1.f - absorption * a), 0.f);
    const V3 reflected = (target - base * max(1.f - absorption, 0.f)) * a * uniform3(p_.rel);
    const F darkBlend = ramp(0.20f, 0, backdropLuma);
    c = clamp(mix(transmitted + max(reflected, 0.f), uniform3(p_.darkResult), darkBlend), 0, 1);
  }
  return c;
}

BodyLanes::Shape BodyLanes::shapeAt(V2 p) const {
  const GlassUniforms& u = u_;
  // The corner's radius by quadrant, the rounded-rectangle distance and normal, and the
  // continuous shape's where it has continuous corners.
  F dist{}, edgeLen{};
  V2 n;
  const float4& radii = u.cornerRadii;
  const I left = p.x < 0, top = p.y < 0, right = p.x >= 0, bottom = p.y >= 0;
  const F cornerR = sel(left & top, splat(radii.r),
                        sel(right & top, splat(radii.g), sel(right & bottom, splat(radii.b), splat(radii.a))));
  const V2 q{fabs(p.x) - p_.halfSize.x + cornerR, fabs(p.y) - p_.halfSize.y + cornerR};
  // Continuous corners replace the rounded rectangle's distance and normal in every lane
  // (each lane's radius is one of the four unless one is not a number): only its edge length,
  // which the lobes read, is then worked out, where there are lobes.
  const bool boxesCoverEvery =
      p_.shaped && radii.r == radii.r && radii.g == radii.g && radii.b == radii.b && radii.a == radii.a;
  if (!boxesCoverEvery || u.bevelShade.g != 0) {
    const F ix = p_.halfSize.x - cornerR, iy = p_.halfSize.y - cornerR;
    const V2 toEdge{p.x - clamp(p.x, -ix, ix), p.y - clamp(p.y, -iy, iy)};
    edgeLen = length(toEdge);
    if (!boxesCoverEvery) {
      const F qmx = max(q.x, 0.f), qmy = max(q.y, 0.f);
      dist = sqrt(qmx * qmx + qmy * qmy) + min(max(q.x, q.y), 0.f) - cornerR;
      const I far = edgeLen > 0.001f;
      n = {sel(far, toEdge.x / edgeLen, splat(0)), sel(far, toEdge.y / edgeLen, splat(0))};
    }
  }
  if (p_.shaped) {
    // One box a distinct radius, each lane taking its corner's.
    const float rs[4] = {radii.r, radii.g, radii.b, radii.a};
    for (int k = 0; k < 4; ++k) {
      bool seen = false;
      for (int e = 0; e < k; ++e) seen = seen || rs[e] == rs[k];
      if (seen) continue;
      const I mine = cornerR == rs[k];
      if (!any(mine)) continue;
      const shape_lanes::ShapeLanes<F> s = shape_lanes::at(p_.boxes[k], p.x, p.y);
      dist = sel(mine, s.distance, dist);
      n = sel(mine, V2{s.nx, s.ny}, n);
    }
  }
  return {dist, edgeLen, n, q};
}

BodyLanes::EdgeTerms BodyLanes::edgeTerms(const Shape& s) const {
  const GlassUniforms& u = u_;
  const float pw = p_.pw;
  EdgeTerms e{};
  e.dist = s.dist;
  e.n = s.n;
  const F mask = 1 - ramp(-pw, pw, s.dist);
  e.outside = mask <= 0;
  const F d = e.d = fabs(s.dist);
  const F edgeProgress = clamp(d * perEdgeZone_, 0, 1);
  e.edgeInfluence = 1 - ramp(0.65f, 1.0f, clamp(d * perVisibleFoldZone_, 0, 1));
  // Beyond the edge zone the fold's offset is the reach times pow(0, e) = 0.
  const F foldBase = 1 - edgeProgress;
  e.foldOffset = p_.foldReach * (any(foldBase != 0) ? pow(foldBase, p_.foldExponent) : F{});
  const F reach = u.chromaticAberration * 0.25f * e.edgeInfluence * ramp(0.50317f, 2.0f, d);
  e.chrom = toPixels(s.n * reach);
  const F edgePin = 1 - ramp(0, 2.031f, d);
  e.foldMix = e.edgeInfluence * mix(p_.thickness, 1.f, edgePin) * u.softFold.r * p_.foldSizeTerm;
  e.folding = (e.foldMix != 0) & ~e.outside;
  e.direct = 1 - ramp(p_.visibleFoldZone, p_.visibleFoldZone + 2, d);
  e.rimFrost = ramp(0, 3, d);
  e.rimWeight = rimMask(d);
  if (u.bevelShade.r >= 0.001f)
    e.rimWeight = mix(1 - clamp((d - 0.5f * pw) / (3.2f * pw), 0, 1), exp(-d / 1.8f), u.bevelShade.r);
  if (p_.clearRimWeight != 0)
    e.clearOpacity = p_.clearRimScale * (1 - 0.7f * clamp(d, 0, 1)) * clamp((1 - d) / pw + 0.5f, 0, 1);
  e.alpha = clamp(0.5f - s.dist / pw, 0, 1);
  return e;
}

const BodyLanes::EdgeTerms* BodyLanes::bandTerms(V2 p) const {
  if (!band_) return nullptr;
  const float reach = p_.bandHalfX;
  const I onRight = p.x >= 0;
  const bool right = all(onRight);
  if (!(right || !any(onRight)) || !all(fabs(p.x) <= reach)) return nullptr;
  BandTerms& band = *band_;
  const int side = right ? 1 : 0;
  if (!band.measured[side]) {
    band.measured[side] = true;
    // The stretch's ends on this side: where the shape is equal at both, it is so between.
    const float nearest = right ? 0.f : -std::numeric_limits<float>::denorm_min();
    const float ends[2] = {nearest, right ? reach : -reach};
    const F py = splat(band.y);
    const Shape a = shapeAt({splat(ends[0]), py}), b = shapeAt({splat(ends[1]), py});
    band.valid[side] = all((a.dist == b.dist) & (a.n.x == b.n.x) & (a.n.y == b.n.y));
    if (band.valid[side]) band.terms[side] = edgeTerms(b);
  }
  return band.valid[side] ? &band.terms[side] : nullptr;
}

void BodyLanes::shade(F lx, F ly, F out[4]) const {
  const F ax = fabs(lx - p_.halfSize.x), ay = fabs(ly - p_.halfSize.y);
  const I deep = ((ax <= p_.interiorAlongX.x) & (ay <= p_.interiorAlongX.y)) |
                 ((ax <= p_.interiorAlongY.x) & (ay <= p_.interiorAlongY.y));
  if (all(deep)) {
    shadeAt<true>(lx, ly, out);
  } else {
    shadeAt<false>(lx, ly, out);
  }
}

template <bool kDeep>
void BodyLanes::shadeAt(F lx, F ly, F out[4]) const {
  const GlassUniforms& u = u_;
  const float pw = p_.pw;
  const V2 local{lx, ly};
  const V2 p{lx - p_.halfSize.x, ly - p_.halfSize.y};
  const V2 toLocal = toPixels(local);
  const V2 pixelCoord{u.screenPixelPos.x + toLocal.x, u.screenPixelPos.y + toLocal.y};

  // The shape and its edge terms. The deep interior reads neither: every term of theirs is
  // settled there (the plan's interior boxes), so they keep their settled values.
  // A band's terms are read where they are kept, not copied.
  EdgeTerms own{};
  own.rimFrost = splat(1);
  const EdgeTerms* terms = &own;
  Shape shape{};
  if constexpr (!kDeep) {
    if (const EdgeTerms* band = bandTerms(p)) {
      if (all(band->dist <= -p_.settledDepth)) {
        shadeAt<true>(lx, ly, out);
        return;
      }
      terms = band;
    } else {
      shape = shapeAt(p);
      // Steps beyond the interior boxes whose lanes all lie deeper than every edge term reaches
      // (the inner parts of the corners) take the deep form as well.
      if (all(shape.dist <= -p_.settledDepth)) {
        shadeAt<true>(lx, ly, out);
        return;
      }
      own = edgeTerms(shape);
    }
    if (all(terms->outside)) {
      out[0] = out[1] = out[2] = out[3] = F{};
      return;
    }
  }
  const EdgeTerms& e = *terms;
  const F d = e.d;
  const V2 n = e.n;
  const I outsideShape = e.outside;
  const F edgeInfluence = e.edgeInfluence, foldMix = e.foldMix;

  const float light = u.lightAppearance;
  const V2 magnifyShift{(lx - u.magnifyCentre.x) * p_.magnifyScale, (ly - u.magnifyCentre.y) * p_.magnifyScale};
  // The fold's refraction, which the deep interior is beyond (its mix there is 0).
  V2 foldedPixel;
  const I folding = e.folding;
  const bool anyFolding = !kDeep && any(folding);
  V3 foldColor;
  if (anyFolding) {
    foldedPixel = pixelCoord - toPixels(n * e.foldOffset + magnifyShift);
    const V2 chrom = e.chrom;
    foldColor = {backdrop(foldedPixel - chrom).r, backdrop(foldedPixel).g, backdrop(foldedPixel + chrom).b};
    const I sharpFold = folding & (d < 6.5f);
    if (p_.foldReach < 0 && any(sharpFold)) {
      const V3 sharpColor{sharp_.rgb(foldedPixel - chrom).r, sharp_.rgb(foldedPixel).g,
                          sharp_.rgb(foldedPixel + chrom).b};
      foldColor = sel(sharpFold, mix(sharpColor, foldColor, ramp(3.5f, 6.5f, d)), foldColor);
    }
  }

  // The direct refraction and the narrow taps.
  const V2 directPixel = pixelCoord - toPixels(n * e.direct + magnifyShift);
  const V3 sharpDirect = narrowSum(directPixel);
  const I foldShare = folding & (p_.foldReach > 0 ? I{} - 1 : I{}) & (edgeInfluence > 0);

  const F rimFrost = e.rimFrost;
  const F directBlur = mix(1.f, 1 - u.tintBody.r, rimFrost);
  const V3 wideDirect = backdrop(directPixel);
  const V3 directColor = mix(sharpDirect, wideDirect, directBlur);
  if (!kDeep && any(foldShare)) {
    const V3 shared = mix(narrowSum(foldedPixel), foldColor, mix(1.f, p_.foldFrost, rimFrost));
    foldColor = sel(foldShare, shared, foldColor);
  }
  V3 bgColor = anyFolding ? sel(folding, mix(directColor, foldColor, foldMix), directColor) : directColor;

  // The body tint and its shade.
  const V3 tintRgb = uniform3(p_.tintRgb);
  const F backdropLuma = luma601(bgColor);
  const F bright = ramp(0.82f, 0.98f, backdropLuma) * u.adaptiveContrast;
  V3 c = mix(bgColor, uniform3(p_.darkTintRgb), p_.darkTintWeight);
  c = mix(c, tintRgb, p_.tintWeight);
  const F below = max(1 - backdropLuma, 0.f);
  c = clamp(mix(c, lanes_of::grey(p_.shadeTerms.y), p_.shadeTerms.x * mix(1 - pow1_5(below), below, light)), 0, 1);

  // The measured materials (light and dark) and the closing tints' clear and accessible
  // materials read the backdrop's colour below; without them its chroma is not held, and
  // their terms are not worked out (a mix weighted 0 leaves the colour as it is).
  const bool measured = p_.lightMaterial != 0 || p_.darkWeight != 0;
  const bool backdropRead = measured || p_.clearWeight != 0 || u.accessBody != 0;

  // The backdrop's chroma, held to that of the wide read.
  if (backdropRead) {
    const V3 chroma = bgColor - luma709(bgColor);
    const F wl = luma709(wideDirect);
    const F excess = max(length(chroma) - length(wideDirect - wl), 0.f) *
                     mix(max(1 - 2 * wl, 0.f) / 0.12f, max(2 * wl - 1, 0.f) / 0.15f, light);
    bgColor = bgColor - chroma * (1 - 1 / (1 + excess * excess));
  }

  // Vibrancy.
  {
    const v3 w = p_.vibrancyWeights;
    c = mix(lanes_of::grey(c.r * w.r + c.g * w.g + c.b * w.b), c, u.vibrancy);
  }

  if (!measured) {
    c = clamp(c, 0, 1);
  } else {
    const F darkLuma = luma709(bgColor);
    const F surfaceLuma = u.darkContextLean > 0 ? splat(p_.gridLuma) : darkLuma;
    const F spread = ramp(0.08f, 0.2f, maxComponent(bgColor) - minComponent(bgColor));

    // The lift hole.
    F liftX, liftY, chromaX, chromaY;
    {
      const float hsx = p_.holeScaleX, hsy = p_.holeScaleY;
      const float4& rect = u.bodyLiftExcludedRect;
      const float radius = u.bodyLiftExcludedRadius;
      const F hqx = fabs(lx - rect.r) / hsx - rect.b + radius, hqy = fabs(ly - rect.g) / hsy - rect.a + radius;
      const F mx = max(hqx, 0.f), my = max(hqy, 0.f);
      const F holeDist = (sqrt(mx * mx + my * my) + min(max(hqx, hqy), 0.f) - radius) * p_.holeScaleMin;
      const F hole = ramp(-pw, pw, holeDist);
      liftX = u.bodyLift.x + u.bodyLiftOutside.x * hole, liftY = u.bodyLift.y + u.bodyLiftOutside.y * hole;
      chromaX = 1 + u.bodyLiftChroma.x * hole, chromaY = 1 + u.bodyLiftChroma.y * hole;
    }

    // The light body.
    if (p_.lightMaterial != 0) {
      const F curveIn = darkLuma + u.darkContextLean * (1 - foldMix) * max(splat(0), surfaceLuma - darkLuma) * spread;
      const F level = 0.5199f + curveIn * (0.4992f - 0.0266f * curveIn);
      const F gain = 0.96f - 0.04f * darkLuma;
      const V3 body = clamp((bgColor - darkLuma) * (gain * chromaX) + (level + liftX), 0, 1);
      const F glow =
          0.01294f * (1 - exp(-darkLuma / 0.2f)) * (1 - ramp(0.9f, 1, darkLuma)) * p_.sizeTerm * p_.lightTerm;
      c = mix(c, clamp(body + glow, 0, 1), p_.lightMaterial);
    }

    const F unresolved = fabs(luma709(sharpDirect) - darkLuma);
    c = clamp(c + u.detailLift * p_.lightMaterial * unresolved, 0, 1);

    // The dark body.
    if (p_.darkWeight != 0) {
      const F ci = darkLuma - u.darkContextLean * (1 - foldMix) * max(splat(0), darkLuma - surfaceLuma) * spread;
      const float sizeTerm = p_.sizeTerm;
      F target = 0.1275f + 0.9936f * ci - 0.3994f * ci * ci -
                 (mix(0.16f, 0.06f, ramp(0.55f, 0.75f, darkLuma)) +
                  0.3f * ramp(0.12f, 0.3f, length(sharpDirect - luma601(sharpDirect))) *
                      (1 - ramp(0.4f, 0.7f, luma601(wideDirect)))) *
                     unresolved;
      target = clamp(target, 0, 1) - 0.2471f * sizeTerm * ci * ci - 0.09f * sizeTerm * ci * pow3_5(max(1 - ci, 0.f));
      const float retention = p_.retention;
      const F darkGain = 1.3f - 0.4f * darkLuma;
      const V3 wideChroma = wideDirect - luma709(wideDirect);
      const V3 sharpChroma = sharpDirect - luma709(sharpDirect);
      const F sharpLength = length(sharpChroma);
      const V3 detail = sharpChroma * (max(sharpLength - length(wideChroma) - 0.06f, 0.f) / max(sharpLength, 0.001f));
      const V3 darkBody = clamp(
          (bgColor - darkLuma) * (darkGain * chromaY) + (target + liftY) +
              (bgColor - darkLuma - wideChroma) * (retention * foldMix) +
              detail * ((1 - directBlur) * (1 - foldMix) * 0.9f * clamp((luma601(wideDirect) - 0.45f) / 0.43f, 0, 1)),
          0, 1);
      c = mix(c, darkBody, p_.darkWeight);
    }
  }

  c = closingTints(c, bgColor, backdropLuma);

  // The deep interior is beyond the rim, the lobes and the clear rim, and fully covered: its
  // colour is the surface's.
  if constexpr (kDeep) {
    c = min(c, 1.3f);
    const auto finite = [](F v) { return sel((v - v) == 0, v, splat(0)); };
    out[0] = finite(c.r), out[1] = finite(c.g), out[2] = finite(c.b), out[3] = splat(1);
    return;
  }

  // Rim and bevel.
  const V3 clearSurface = c;
  {
    V3 rimBase = lanes_of::grey(1 - bright * 0.72f);
    if (__builtin_fabsf(u.bevelShade.b) >= 0.001f) {
      const V3 toward = u.tintShade.r > 0 ? tintRgb : c;
      const V3 shaded = mix(lanes_of::grey(luma601(c)), toward, u.bevelShade.a) * u.bevelShade.b;
      rimBase = {1 - shaded.r, 1 - shaded.g, 1 - shaded.b};
    }
    const F weight = e.rimWeight;
    // Away from the rim its weight is 0 and the rim adds nothing: its light is not worked out.
    if (any(weight != 0)) {
      rimBase = rimBase * ((c - luma709(c)) * u.rimChroma + 1.f);
      c = c + rimColor(n, local) * rimBase * (weight * p_.rimGain);
    }
  }

  // The light lobes along the edge normal, and the wall reflection on the lit side: both
  // scaled by the bevel's lobe strength, so not worked out where it is 0.
  if (u.bevelShade.g != 0) {
    // (The band's terms are not taken with lobes, whose normal reads the point's own corner
    // offset: the shape is the step's own.)
    const V2 shadeNormal = lobeNormal(p, shape.q, n, shape.edgeLen);
    const F side = shadeNormal.x * shadeNormal.x * (1 - ramp(u.lobeEnd.x, u.lobeEnd.y, d));
    {
      const V3 lobe = mix(lanes_of::grey(1), c, u.lobeBody.x);
      const F k = u.bevelShade.g * (max(-shadeNormal.y, 0.f) * ramp(u.lobeTop.r, u.lobeTop.g, d) *
                                        (1 - ramp(u.lobeTop.b, u.lobeTop.a, d)) +
                                    u.lobeBody.y * side);
      c = c - lobe * k;
    }

    // The wall reflection on the lit side.
    if (u.bevelShade.g > 0) {
      const I lit = (side > 0) & ~outsideShape;
      if (any(lit)) {
        const V2 ray = toPixels(shadeNormal);
        const V2 wall = pixelCoord + ray * d;
        const V3 reflection =
            (sharp_.rgb(wall + ray * 3.f) - sharp_.rgb(directPixel)) * (u.lensStrength * 0.08f * side);
        c = sel(lit, c + reflection, c);
      }
    }
  }

  // The clear rim.
  if (p_.clearRimWeight != 0) {
    c = mix(c, mix(clearSurface, lanes_of::grey(1), e.clearOpacity), p_.clearRimWeight);
  }
  c = min(c, 1.3f);

  // Coverage, and no value that is not finite.
  const F alpha = e.alpha;
  const auto finite = [](F v) { return sel((v - v) == 0, v, splat(0)); };
  out[0] = sel(outsideShape, splat(0), finite(c.r * alpha));
  out[1] = sel(outsideShape, splat(0), finite(c.g * alpha));
  out[2] = sel(outsideShape, splat(0), finite(c.b * alpha));
  out[3] = sel(outsideShape, splat(0), clamp(finite(alpha), 0, 1));
}

// Runs of points along a row read the narrow taps that share one y from NarrowRows.
void rowOf(const GlassBodyPlan& plan, const float2* points, int count, float4* out) {
  BodyLanes body(plan);
  if (!body.rowsApply()) {
    shadePoints(body, points, count, out);
    return;
  }
  NarrowRows rows;
  BodyLanes::BandTerms band;
  int pending = 0;  // the first point not yet shaded: points off any run are shaded together
  for (int start = 0; start < count;) {
    const int end = runEnd(points, start, count, count);
    const bool run = end - start >= 2 * kN && std::isfinite(points[start].x) && std::isfinite(points[start].y);
    if (run) {
      body.useRows(nullptr);
      shadePoints(body, points + pending, start - pending, out + pending);
      rows.reset(points + start, end - start);
      band.y = points[start].y - plan.halfSize.y;
      band.measured[0] = band.measured[1] = false;
      body.useRows(&rows);
      body.useBand(&band);
      shadePoints(body, points + start, end - start, out + start);
      body.useBand(nullptr);
      pending = end;
    }
    start = end;
  }
  body.useRows(nullptr);
  shadePoints(body, points + pending, count - pending, out + pending);
}

}  // namespace

extern const GlassBodyLanes kGlassBodyLanes = {&rowOf};

}  // namespace tarvo::raster::effects::glass::TARVO_LANES_NS
