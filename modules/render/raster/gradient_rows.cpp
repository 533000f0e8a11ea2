// Compiled once per instruction set (tarvo_lane_kernels): everything here is in the target's
// namespace.
#include "gradient_rows.h"

#include "lanes/lanes.h"

#include <math.h>
#include <string.h>

namespace tarvo::raster::TARVO_LANES_NS {

namespace {

using lanes::F32;
using lanes::I32;
using lanes::U32;
constexpr int kStep = lanes::kLanesOf<F32>;
constexpr int kHalfStep = kStep / 2;
// Half a register of floats and the register of doubles they widen to: the positions that
// need double arithmetic take a row's step half at a time, each in one register.
using FH = lanes::Vec<float, kHalfStep>;
using D = lanes::Vec<double, kHalfStep>;

#include "sweep_turn.inc"

// A two-point conical gradient's constants, taken once per row rather than per pixel, and
// which of the solver's forms its quadratic's a gives (|a| < 1e-9: the linear form).
struct Conical {
  enum Form { kLinearForm, kPositiveA, kNegativeA };
  float g[6];
  float cdx, cdy, dr;
  double a, inverse, r0, r0dr, r0sq;
  Form form;
  // Where the ramp is clamped, a step whose points all lie surely outside the end circle
  // takes t = 1 without solving (beyondEnd()); beyondEndSteps says whether the gradient
  // allows that at all.
  bool beyondEndSteps = false;
  float endX, endY, farSq, nearSq;
  // Every coordinate and radius within kBound: |b| < 10³¹, |c| < 10³¹, |a| < 10³¹, so the
  // discriminant stays under 10⁶³, far from double's overflow (conicalHalf's Bounded).
  static constexpr float kBound = 1e15f;
  bool bounded = false;
  // A map with no v per x (m[3] = 0) gives every point of a row the same v, bit for bit,
  // unless its share and offset are both zeros (whose sum's sign would follow x's): then
  // v − c0.y's double products are taken once for the row.
  bool rowV = false;
  double pdySq = 0, pdyCdy = 0;

  void takeRow(const GradientPositions& p) {
    const float v = p.vy + p.m[5];
    rowV = p.m[3] == 0 && (p.vy != 0 || p.m[5] != 0) && isfinite(v);
    const double pdy = v - g[1];
    pdySq = pdy * pdy, pdyCdy = pdy * double(cdy);
  }

  explicit Conical(const float* geometry) {
    memcpy(g, geometry, sizeof g);
    cdx = g[3] - g[0], cdy = g[4] - g[1], dr = g[5] - g[2];
    a = double(cdx) * cdx + double(cdy) * cdy - double(dr) * dr;
    inverse = 1 / a;
    r0 = g[2], r0dr = double(g[2]) * dr, r0sq = double(g[2]) * g[2];
    form = fabs(a) < 1e-9 ? kLinearForm : a > 0 ? kPositiveA : kNegativeA;
    // The solver's circle at t = 1 (centre c0 + (c1 − c0), radius r0 + dr, each difference
    // a rounded float), and the bounds under which a point outside it by the margin gets
    // a larger root the double arithmetic rounds to a float t ≥ 1:
    // - the start circle well inside the end one (−a ≥ dr²/4, dr > 0, r0 ≥ 0): the larger
    //   root passes t = 1 exactly where the point leaves the end circle, its radius > 0,
    //   and c = |p − c0|² − r0² > 0 there, so b² − a·c has no cancellation;
    // - |p − c0|² and r0² under 2¹²·|a|: the smaller root, c / (a·t), stays under 2¹², so
    //   the error of the larger root's rounded arithmetic (some units of 2⁻⁵² of
    //   |b| / |a| + √(b² − a·c) / |a|, both under the roots' span) is far below 2⁻²⁵,
    //   which is where a t below 1 stops rounding to the float 1;
    // - the margin (|p − c1|² over r1²·(1 + 2⁻¹⁰) in float, within 2⁻²¹ of the exact sum)
    //   far wider than the float rounding of c1 − c0 (r1 ≥ 2⁻⁸ of the largest coordinate).
    const float endRadius = g[2] + dr;
    float largest = 0;
    for (int i = 0; i < 5; ++i) largest = fmaxf(largest, fabsf(g[i]));
    const double limit = fabs(a) * 4096;
    beyondEndSteps = form == kNegativeA && dr > 0 && g[2] >= 0 && -a >= double(dr) * dr / 4 &&
                     endRadius >= largest / 256 && r0sq < limit && isfinite(endRadius * endRadius * 2.f);
    endX = g[0] + cdx, endY = g[1] + cdy;
    farSq = endRadius * endRadius * (1 + 1.f / 1024);
    nearSq = float(limit / 2);  // below the limit after the sum's float rounding
    bounded = largest < kBound && fabsf(g[5]) < kBound;
  }

  [[gnu::always_inline]] static bool boundedStep(F32 u, F32 v) {
    const F32 zero = {};
    const F32 au = u < zero ? -u : u, av = v < zero ? -v : v;  // NaN fails the test below
    return lanes::allOnes((au < kBound) & (av < kBound));
  }

  // True where every point of the step lies outside the end circle as above.
  [[gnu::always_inline]] bool beyondEnd(F32 u, F32 v) const {
    const F32 ex = u - endX, ey = v - endY, sx = u - g[0], sy = v - g[1];
    return lanes::allOnes(((ex * ex + ey * ey) > farSq) & ((sx * sx + sy * sy) < nearSq));
  }
};

// The largest t whose circle (centre c0 + t·(c1 − c0), radius r0 + t·(r1 − r0) ≥ 0) passes
// through each point: the one-pixel code's double arithmetic, in its order, in the form the
// gradient's a chose.
// Bounded: the step's points and the geometry lie within kBound of the origin, so b, c and
// the discriminant are finite and the square root is finite wherever it is not NaN; a NaN
// root fails the radius test by itself, which leaves nothing for the finiteness test to add.
// RowV: every point of the row has the same v (Conical::rowV), whose products are the row's.
template <int Form, bool Bounded = false, bool RowV = false>
[[gnu::always_inline]] inline FH conicalHalf(const Conical& k, FH u, FH v) {
  const D pdx = lanes::convert<D>(u - k.g[0]);
  D b, c;
  if constexpr (RowV) {
    b = pdx * double(k.cdx) + k.pdyCdy + k.r0dr;
    c = pdx * pdx + k.pdySq - k.r0sq;
  } else {
    const D pdy = lanes::convert<D>(v - k.g[1]);
    b = pdx * double(k.cdx) + pdy * double(k.cdy) + k.r0dr;
    c = pdx * pdx + pdy * pdy - k.r0sq;
  }
  const D none = lanes::splat<D>(__builtin_nan(""));
  const double dr = k.dr;
  // A root counts where its circle's radius r0 + t·dr is not negative.
  if constexpr (Form == Conical::kLinearForm) {
    const D t = c / (2 * b);
    const auto ok = ~((b > -1e-12) & (b < 1e-12)) & (k.r0 + t * dr >= 0);  // |b| < 1e-12 has no t
    return lanes::convert<FH>(lanes::select(ok, t, none));
  } else {
    const D disc = b * b - k.a * c;
    const D s = lanes::sqrt(disc);
    // b + s ≥ b − s, and multiplying by 1 / a keeps that order when a > 0 and turns it
    // when a < 0, so the larger root is one product; where it is not finite or its radius
    // is negative, both roots as the one-pixel code orders them.
    const D hi = (Form == Conical::kPositiveA ? b + s : b - s) * k.inverse;
    const auto radiusOk = k.r0 + hi * dr >= 0;
    const auto fast = Bounded ? radiusOk : ((b - b) == 0) & ((s - s) == 0) & radiusOk;
    const auto noRoot = disc < 0;
    if (lanes::allZero(~(fast | noRoot))) return lanes::convert<FH>(lanes::select(fast, hi, none));
    const D t1 = (b + s) * k.inverse, t2 = (b - s) * k.inverse;
    const D larger = lanes::select(t1 < t2, t2, t1), smaller = lanes::select(t2 < t1, t2, t1);
    D t = lanes::select((k.r0 + smaller * dr >= 0), smaller, none);
    t = lanes::select((k.r0 + larger * dr >= 0), larger, t);
    return lanes::convert<FH>(lanes::select(noRoot, none, t));
  }
}

template <int Form, bool Bounded, bool RowV = false>
[[gnu::always_inline]] inline F32 conicalAt(const Conical& k, F32 u, F32 v) {
  return lanes::concat(conicalHalf<Form, Bounded, RowV>(k, lanes::lowHalf(u), lanes::lowHalf(v)),
                       conicalHalf<Form, Bounded, RowV>(k, lanes::highHalf(u), lanes::highHalf(v)));
}

// The distance through double: the sum of squares in double, rounded once.
[[gnu::always_inline]] inline FH distanceHalf(FH dx, FH dy) {
  const D x = lanes::convert<D>(dx), y = lanes::convert<D>(dy);
  return lanes::convert<FH>(lanes::sqrt(x * x + y * y));
}

// Form and Clamped matter to a conical gradient only (k its constants, null for the others):
// Clamped, a step beyond the end circle may take t = 1 for every point, which a clamped ramp
// colours as it does the solver's t ≥ 1.
template <int Kind, int Form = 0, bool Clamped = false>
[[gnu::always_inline]] inline F32 positionsAt(const GradientPositions& p, const Conical* k, F32 px) {
  const float* m = p.m;
  const float* g = p.geometry;
  const F32 u = m[0] * px + p.uy + m[2], v = m[3] * px + p.vy + m[5];
  const float r = p.exactReciprocal;
  if constexpr (Kind == GradientPositions::kLinear) {
    const F32 along = (u - g[0]) * p.dx + (v - g[1]) * p.dy;
    return r != 0 ? along * r : along / p.len2;
  }
  if constexpr (Kind == GradientPositions::kSweep) {
    const F32 degrees = turnOf(u - g[0], v - g[1]) * 360.f - g[2];
    return r != 0 ? degrees * r : degrees / (g[3] - g[2]);
  }
  if constexpr (Kind == GradientPositions::kConical) {
    if (Clamped && k->beyondEndSteps && k->beyondEnd(u, v)) return lanes::splat<F32>(1.f);
    if (k->bounded && k->boundedStep(u, v))
      return k->rowV ? conicalAt<Form, true, true>(*k, u, v) : conicalAt<Form, true>(*k, u, v);
    return conicalAt<Form, false>(*k, u, v);
  }
  // radialT()'s distance: the square root of the sum of squares in float, or where the
  // squares overflow, in double.
  const F32 dx = u - g[0], dy = v - g[1];
  const F32 sum = dx * dx + dy * dy;
  const I32 finite = (sum - sum) == 0;
  F32 distance = lanes::sqrt(sum);
  if (!lanes::allOnes(finite))
    distance = lanes::select(finite, distance,
                             lanes::concat(distanceHalf(lanes::lowHalf(dx), lanes::lowHalf(dy)),
                                           distanceHalf(lanes::highHalf(dx), lanes::highHalf(dy))));
  return r != 0 ? distance * r : distance / g[2];
}

template <int Kind, int Form = 0, bool Clamped = false>
void positionsOf(const GradientPositions& from, const Conical* k, int x, int count, float* t) {
  // Copies the positions written cannot alias: the map and the geometry are loaded once.
  GradientPositions p = from;
  float geometry[6];
  memcpy(geometry, from.geometry,
         sizeof(float) * (Kind == GradientPositions::kConical  ? 6
                          : Kind == GradientPositions::kRadial ? 3
                                                               : 4));
  p.geometry = geometry;
  I32 lane;
  for (int l = 0; l < kStep; ++l) lane[l] = l;
  int i = 0;
  for (; i + kStep <= count; i += kStep)
    lanes::store(t + i, positionsAt<Kind, Form, Clamped>(p, k, lanes::convert<F32>(x + i + lane) + 0.5f));
  if (i == count) return;
  float rest[kStep];
  lanes::store(rest, positionsAt<Kind, Form, Clamped>(p, k, lanes::convert<F32>(x + i + lane) + 0.5f));
  memcpy(t + i, rest, sizeof(float) * size_t(count - i));
}

// The conical positions in the form its a chose, picked once for the row.
template <bool Clamped>
void conicalPositions(const GradientPositions& p, int x, int count, float* t) {
  Conical k(p.geometry);
  k.takeRow(p);
  constexpr int kConical = GradientPositions::kConical;
  switch (k.form) {
    case Conical::kLinearForm: positionsOf<kConical, Conical::kLinearForm, Clamped>(p, &k, x, count, t); return;
    case Conical::kPositiveA: positionsOf<kConical, Conical::kPositiveA, Clamped>(p, &k, x, count, t); return;
    case Conical::kNegativeA: positionsOf<kConical, Conical::kNegativeA, Clamped>(p, &k, x, count, t); return;
  }
}

void positions(const GradientPositions& p, int x, int count, float* t) {
  switch (p.kind) {
    case GradientPositions::kLinear: positionsOf<GradientPositions::kLinear>(p, nullptr, x, count, t); return;
    case GradientPositions::kRadial: positionsOf<GradientPositions::kRadial>(p, nullptr, x, count, t); return;
    case GradientPositions::kSweep: positionsOf<GradientPositions::kSweep>(p, nullptr, x, count, t); return;
    case GradientPositions::kConical: conicalPositions<false>(p, x, count, t); return;
  }
}

// positions() for a clamped ramp: where a conical gradient's t is surely at least 1, it may
// be 1 itself.
void clampedPositions(const GradientPositions& p, int x, int count, float* t) {
  if (p.kind == GradientPositions::kConical) conicalPositions<true>(p, x, count, t);
  else positions(p, x, count, t);
}

#include "lane_floor.inc"

// The positions of a repeated or mirrored gradient taken into 0…1 in place, as the one-pixel
// tile takes each (a position that is not finite stays so: the ramp makes it transparent).
void tilePositions(GradientPositions::Tiling tiling, float* t, int n) {
  int i = 0;
  const auto tiled = [tiling](F32 v) {
    if (tiling == GradientPositions::kRepeated) return v - floorOf(v);
    const F32 m = v - 2.f * floorOf(v * 0.5f);  // v / 2 and v · 0.5 are one float
    return lanes::select(m > 1.f, 2.f - m, m);
  };
  for (; i + kStep <= n; i += kStep) lanes::store(t + i, tiled(lanes::load<F32>(t + i)));
  if (i == n) return;
  float rest[kStep] = {};
  memcpy(rest, t + i, sizeof(float) * size_t(n - i));
  lanes::store(rest, tiled(lanes::load<F32>(rest)));
  memcpy(t + i, rest, sizeof(float) * size_t(n - i));
}

// A ramp table's value j in every lane: from the ramp's floats, or from RampVectors, where
// it was put in a register's lanes once for the row (the same value: splat is 0 + the
// float either way).
[[gnu::always_inline]] inline F32 laneOf(const float* table, int j) { return lanes::splat<F32>(table[j]); }
[[gnu::always_inline]] inline F32 laneOf(const F32* table, int j) { return table[j]; }

// Interval k's value of a per-interval table, lane by lane (k is 1…stops − 1).
template <int Stops, class Table>
[[gnu::always_inline]] inline F32 ofInterval(const Table* table, I32 k) {
  F32 v = laneOf(table, 1);
  for (int j = 2; j < Stops; ++j) v = lanes::select(k == j, laneOf(table, j), v);
  return v;
}

// A ramp's tables with each value splatted once, for the steps of a row: in the loop the
// splats were remade every step (an add and a broadcast each) where registers ran out.
template <int Stops>
struct RampVectors {
  F32 position[Stops], from[Stops], span[Stops], reciprocal[Stops];
  F32 lower[4][Stops], step[4][Stops];
  F32 first[4], last[4];
  bool exactSpans;

  explicit RampVectors(const RampLanes& r) : exactSpans(r.exactSpans) {
    for (int j = 0; j < Stops; ++j) {
      position[j] = lanes::splat<F32>(r.position[j]), from[j] = lanes::splat<F32>(r.from[j]);
      span[j] = lanes::splat<F32>(r.span[j]), reciprocal[j] = lanes::splat<F32>(r.reciprocal[j]);
      for (int ch = 0; ch < 4; ++ch)
        lower[ch][j] = lanes::splat<F32>(r.lower[ch][j]), step[ch][j] = lanes::splat<F32>(r.step[ch][j]);
    }
    for (int ch = 0; ch < 4; ++ch) first[ch] = lanes::splat<F32>(r.first[ch]), last[ch] = lanes::splat<F32>(r.last[ch]);
  }
};

// kStep positions' colours, planar (one register per premultiplied channel): the one-pixel
// ramp's operations, in its order, across the lanes. Opaque (every stop's alpha 1): alpha is
// 1 + 0·w = 1 wherever the ramp's lerp is kept (w is finite there) and the end stops' alpha
// 1 elsewhere, so premultiplying multiplies by 1 and changes no float; only positions that
// are not finite take alpha 0.
// Plain (RampLanes::plain): the weight is one product and the lerp needs no clamp.
template <int Stops, bool Opaque = false, bool Plain = false, class Ramp>
[[gnu::always_inline]] inline void rampColors(const Ramp& ramp, F32 tv, F32 (&c)[4]) {
  const F32 zero = {}, one = zero + 1.f;
  const I32 isFinite = (tv - tv) == zero;
  F32 u = tv < zero ? zero : tv;
  u = u > one ? one : u;
  // The first stop above u, as a count of the inner stops at or below it (the walk's stop
  // on increasing positions).
  I32 k = lanes::splat<I32>(1);
  for (int j = 1; j + 1 < Stops; ++j) k -= laneOf(ramp.position, j) <= u;  // true is −1
  const F32 start = ofInterval<Stops>(ramp.from, k);
  F32 w;
  if constexpr (Plain) {
    w = (u - start) * ofInterval<Stops>(ramp.reciprocal, k);
  } else {
    const F32 length = ofInterval<Stops>(ramp.span, k);
    w = length > zero ? ramp.exactSpans ? (u - start) * ofInterval<Stops>(ramp.reciprocal, k) : (u - start) / length
                      : one;
  }
  constexpr int kLerped = Opaque ? 3 : 4;
  for (int ch = 0; ch < kLerped; ++ch) {
    c[ch] = ofInterval<Stops>(ramp.lower[ch], k) + ofInterval<Stops>(ramp.step[ch], k) * w;
    if constexpr (!Plain) {
      c[ch] = c[ch] < zero ? zero : c[ch];
      c[ch] = c[ch] > one ? one : c[ch];
    }
  }
  if constexpr (Opaque) c[3] = one;
  else
    for (int ch = 0; ch < 3; ++ch) c[ch] *= c[3];
  // (A splatted −0 is +0: the comparisons cannot tell them apart.)
  const I32 atFirst = u <= ramp.position[0], atLast = u >= ramp.position[Stops - 1];
  for (int ch = 0; ch < kLerped; ++ch) {
    F32 v = lanes::select(atLast, laneOf(ramp.last, ch), c[ch]);
    v = lanes::select(atFirst, laneOf(ramp.first, ch), v);
    c[ch] = lanes::select(isFinite, v, zero);
  }
  if constexpr (Opaque) c[3] = lanes::select(isFinite, one, zero);
}

// True where rampColors() gives every position of the step the last stop's colour (finite,
// clamped at or past the last stop and not at or before the first, which would win): a
// clamped gradient's region beyond its end, taken without the stop walk.
template <int Stops, class Ramp>
[[gnu::always_inline]] inline bool allLast(const Ramp& ramp, F32 tv) {
  const F32 zero = {}, one = zero + 1.f;
  F32 u = tv < zero ? zero : tv;
  u = u > one ? one : u;
  return lanes::allOnes(((tv - tv) == zero) & (u >= ramp.position[Stops - 1]) & (u > ramp.position[0]));
}

template <int Stops>
[[gnu::always_inline]] inline void rampStep(const RampLanes& ramp, const float* t, float* out) {
  F32 c[4];
  rampColors<Stops>(ramp, lanes::load<F32>(t), c);
  lanes::storeChannels4(out, c[0], c[1], c[2], c[3]);
}

// One loop per count of stops, over a copy of the ramp: the stop walk unrolls, and the
// tables' values, which the colours written could otherwise alias, are loaded once.
template <int Stops>
void clampedRampOf(const RampLanes& from, const float* t, int n, float* out) {
  const RampLanes ramp = from;
  int i = 0;
  for (; i + kStep <= n; i += kStep) rampStep<Stops>(ramp, t + i, out + 4 * i);
  if (i == n) return;
  float rest[kStep] = {}, colors[4 * kStep];
  memcpy(rest, t + i, sizeof(float) * size_t(n - i));
  rampStep<Stops>(ramp, rest, colors);
  memcpy(out + 4 * i, colors, sizeof(float) * 4 * size_t(n - i));
}

void clampedRamp(const RampLanes& ramp, const float* t, int n, float* out) {
  static_assert(RampLanes::kMaxStops == 8);
  switch (ramp.stops) {
    case 1: clampedRampOf<1>(ramp, t, n, out); return;
    case 2: clampedRampOf<2>(ramp, t, n, out); return;
    case 3: clampedRampOf<3>(ramp, t, n, out); return;
    case 4: clampedRampOf<4>(ramp, t, n, out); return;
    case 5: clampedRampOf<5>(ramp, t, n, out); return;
    case 6: clampedRampOf<6>(ramp, t, n, out); return;
    case 7: clampedRampOf<7>(ramp, t, n, out); return;
    default: clampedRampOf<RampLanes::kMaxStops>(ramp, t, n, out); return;  // stops is at most that
  }
}

#include "planar_over.inc"

// The clamped ramp at kStep positions tv, times alpha, source-over the pixels at px under
// coverage k (null: all fully covered; 0 keeps a pixel): rampColors, the shaded row's alpha
// and colorOverPixel's arithmetic a pixel a lane, the colours kept planar in registers from
// the ramp to the store. bgra: red goes to byte 2.
template <int Stops, bool Opaque, bool Plain>
[[gnu::always_inline]] inline void rampOverStep(const RampVectors<Stops>& ramp, F32 tv, float alpha, const I32* k,
                                                bool bgra, uint8_t* at) {
  F32 c[4];
  if (allLast<Stops>(ramp, tv)) {
    for (int ch = 0; ch < 4; ++ch) c[ch] = ramp.last[ch];
  } else {
    rampColors<Stops, Opaque, Plain>(ramp, tv, c);
  }
  if (alpha != 1.f)  // times 1 is each colour itself
    for (int ch = 0; ch < 4; ++ch) c[ch] = c[ch] * alpha;
  storePlanarOver(c, k, bgra, at);
}

// The row a chunk at a time: its positions into a buffer (positions(), a loop of its own,
// which in one loop with the ramp and the blend spilled their registers), then the ramp and
// the blend from it.
template <int Stops, bool Opaque, bool Plain>
void rampOverRowOf(const GradientPositions& g, const RampLanes& rampFrom, int x, int count, float alpha,
                   const uint8_t* coverage, bool bgra, uint8_t* px) {
  // The tables in registers' lanes, in a copy the pixels written cannot alias.
  const RampVectors<Stops> ramp(rampFrom);
  using StepCoverage = lanes::Vec<uint8_t, kStep>;
  constexpr int kChunk = 128;
  static_assert(kChunk % kStep == 0);
  float t[kChunk];
  for (int start = 0; start < count; start += kChunk) {
    const int n = count - start < kChunk ? count - start : kChunk;
    const uint8_t* cov = coverage ? coverage + start : nullptr;
    uint8_t* const row = px + size_t(start) * 4;
    if (g.tiling == GradientPositions::kClamped) {
      clampedPositions(g, x + start, n, t);
    } else {
      positions(g, x + start, n, t);
      tilePositions(g.tiling, t, n);
    }
    int i = 0;
    for (; i + kStep <= n; i += kStep) {
      uint8_t* const at = row + size_t(i) * 4;
      const F32 tv = lanes::load<F32>(t + i);
      if (!cov) {
        rampOverStep<Stops, Opaque, Plain>(ramp, tv, alpha, nullptr, bgra, at);
        continue;
      }
      const StepCoverage c = lanes::load<StepCoverage>(cov + i);
      if (lanes::allZero(c)) continue;  // nothing covered: the pixels stay
      if (lanes::allOnes(c)) {
        rampOverStep<Stops, Opaque, Plain>(ramp, tv, alpha, nullptr, bgra, at);
        continue;
      }
      const I32 k = lanes::convert<I32>(c);
      rampOverStep<Stops, Opaque, Plain>(ramp, tv, alpha, &k, bgra, at);
    }
    if (i == n) continue;
    // The partial step on copies: lanes past the row are uncovered.
    const int rest = n - i;
    float restT[kStep] = {};
    uint8_t pixels[4 * kStep] = {};
    StepCoverage c = {};
    for (int l = 0; l < rest; ++l) {
      restT[l] = t[i + l];
      c[l] = cov ? cov[i + l] : 255;
    }
    memcpy(pixels, row + size_t(i) * 4, size_t(rest) * 4);
    const I32 k = lanes::convert<I32>(c);
    rampOverStep<Stops, Opaque, Plain>(ramp, lanes::load<F32>(restT), alpha, &k, bgra, pixels);
    memcpy(row + size_t(i) * 4, pixels, size_t(rest) * 4);
  }
}

template <int Stops>
void rampOverRowFor(const GradientPositions& p, const RampLanes& ramp, int x, int count, float alpha,
                    const uint8_t* coverage, bool bgra, uint8_t* px) {
  if (ramp.plain) {
    if (ramp.opaque) rampOverRowOf<Stops, true, true>(p, ramp, x, count, alpha, coverage, bgra, px);
    else rampOverRowOf<Stops, false, true>(p, ramp, x, count, alpha, coverage, bgra, px);
  } else {
    if (ramp.opaque) rampOverRowOf<Stops, true, false>(p, ramp, x, count, alpha, coverage, bgra, px);
    else rampOverRowOf<Stops, false, false>(p, ramp, x, count, alpha, coverage, bgra, px);
  }
}

void rampOverRow(const GradientPositions& p, const RampLanes& ramp, int x, int count, float alpha,
                 const uint8_t* coverage, bool bgra, uint8_t* px) {
  static_assert(RampLanes::kMaxStops == 8);
  switch (ramp.stops) {
    case 1: rampOverRowFor<1>(p, ramp, x, count, alpha, coverage, bgra, px); return;
    case 2: rampOverRowFor<2>(p, ramp, x, count, alpha, coverage, bgra, px); return;
    case 3: rampOverRowFor<3>(p, ramp, x, count, alpha, coverage, bgra, px); return;
    case 4: rampOverRowFor<4>(p, ramp, x, count, alpha, coverage, bgra, px); return;
    case 5: rampOverRowFor<5>(p, ramp, x, count, alpha, coverage, bgra, px); return;
    case 6: rampOverRowFor<6>(p, ramp, x, count, alpha, coverage, bgra, px); return;
    case 7: rampOverRowFor<7>(p, ramp, x, count, alpha, coverage, bgra, px); return;
    default: rampOverRowFor<RampLanes::kMaxStops>(p, ramp, x, count, alpha, coverage, bgra, px); return;
  }
}

}  // namespace

extern const GradientRowKernels kGradientRowKernels = {positions, clampedRamp, rampOverRow};

}  // namespace tarvo::raster::TARVO_LANES_NS
