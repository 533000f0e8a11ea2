#include "continuous_fill.h"

#include "effects/shader_dialect.h"
#include "gfx/effect_programs.h"
#include "shading.h"

#include "lanes/lanes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <initializer_list>

namespace tarvo::raster {

namespace {

using F4 = lanes::F32x4;
// Uniforms: center (0), halfSize (8), radius (16), px (20).
constexpr size_t kUniformBytes = 24;
// A point this many device pixels inside the outline is covered wholly (the coverage ramp
// reaches √2/2 of a pixel in), with room for the distance's rounding between such points
// (a few thousandths of a pixel).
constexpr float kWholeDepthPixels = 1;
// A point this far outside (its ramp reaching half a pixel out) is uncovered, and so are
// the points of its row further out, with room for the same rounding.
constexpr float kEmptyDistancePixels = 0.75f;

bool finite(float v) { return std::isfinite(v); }

// The kernel on the best instruction set (the one-pixel form of its program gives the same
// bits, so the scalar target takes the baseline's lanes).
const ContinuousFillLanes& fillLanes() {
  static const ContinuousFillLanes& lanes = TARVO_LANES_PICK(lanes::bestTarget(), kContinuousFillLanes);
  return lanes;
}

// The spans of the row at dy into the hint's per-pixel arrays, indexed from left.
void measureSpans(const ContinuousFillPlan& plan, float dy, std::initializer_list<ContinuousFillSpan> spans, int left,
                  ContinuousFillRows::RowHint& hint) {
  ContinuousFillSpan placed[2];
  int count = 0;
  for (ContinuousFillSpan s : spans) placed[count++] = {s.from, s.to, s.from - left};
  fillLanes().measure(plan, dy, placed, count, hint.cover.data(), hint.depth.data());
}

// floor(v) for v well within int's range.
int floorOf(float v) {
  const int i = int(v);
  return i - (float(i) > v);
}

// Where a value that changes sign between columns x and x + 1 (at, next) is 0, in columns
// (x itself for a value 0 there): the pixels' state changes there.
float crossing(int x, float at, float next) {
  const float t = at / (at - next);
  return float(x) + (std::isfinite(t) ? std::clamp(t, 0.f, 1.f) : 0.5f);
}

// The colour of a pixel whose coverage before its clamp is cover: the colour times the clamped
// coverage (nothing where it is 0 or less), then the program's clamp to premultiplied
// 0…alpha, then the draw's alpha, the program's operations on one pixel's four channels.
inline PremulColor programColor(F4 color, float cover, float alpha) {
  const F4 zero{};
  const float coverage = std::clamp(cover, 0.f, 1.f);
  const F4 c = coverage > 0 ? color * coverage : zero;
  const F4 a = lanes::max(zero, lanes::min(lanes::splat<F4>(1.f), lanes::splat<F4>(c[3])));
  const F4 v = lanes::max(zero, lanes::min(a, c)) * alpha;
  return {v[0], v[1], v[2], v[3]};
}

}  // namespace

bool ContinuousFillRows::isColorFill(const ShaderNode& node) {
  return node.kind == gfx::cmd::ShaderKind::kRuntime && node.kernel && node.kernel->id == gfx::kEffectContinuousShape &&
         node.uniforms.size() >= kUniformBytes && node.children.size() == 1 && node.children[0] &&
         node.children[0]->kind == gfx::cmd::ShaderKind::kColor;
}

std::optional<ContinuousFillRows> ContinuousFillRows::make(const ShaderNode& node, const gfx::Matrix& inverse) {
  if (!isColorFill(node) || inverse.hasPerspective() || inverse[gfx::Matrix::kSkewX] != 0 ||
      inverse[gfx::Matrix::kSkewY] != 0)
    return std::nullopt;
  const effects::Uniforms u{node.uniforms.data()};
  const float cx = u.f(0), cy = u.f(4), hx = u.f(8), hy = u.f(12), radius = u.f(16), px = u.f(20);
  for (float v : {cx, cy, hx, hy, radius, px})
    if (!finite(v)) return std::nullopt;
  const float sx = inverse[gfx::Matrix::kScaleX], tx = inverse[gfx::Matrix::kTransX];
  const float sy = inverse[gfx::Matrix::kScaleY], ty = inverse[gfx::Matrix::kTransY];
  if (!(px > 0) || !(hx > 0) || !(hy > 0) || !finite(sx) || !finite(tx) || !finite(sy) || !finite(ty))
    return std::nullopt;
  ContinuousFillRows rows(effects::ContinuousShape(hx, hy, radius));
  rows.centerX_ = cx, rows.centerY_ = cy, rows.px_ = px;
  rows.color_ = node.children[0]->color;
  rows.scaleX_ = sx, rows.translateX_ = tx, rows.scaleY_ = sy, rows.translateY_ = ty;
  return rows;
}

PremulColor ContinuousFillRows::colorOf(float cover, float alpha) const {
  return programColor(F4{color_.r, color_.g, color_.b, color_.a}, cover, alpha);
}

PremulColor ContinuousFillRows::interiorColor(float alpha) const { return colorOf(1.f, alpha); }

void ContinuousFillRows::colorsOf(const float* cover, int from, int to, float alpha, PremulColor* out) const {
  const F4 color{color_.r, color_.g, color_.b, color_.a};
  for (int x = from; x < to; ++x) out[x] = programColor(color, cover[x], alpha);
}

void ContinuousFillRows::row(int left, int right, int y, float alpha, PremulColor* out, RowHint& hint,
                             RowRuns* runs) const {
  // The program's point of each pixel centre as the shader's row makes it: u = m0·x + m2,
  // v = m4·y + m5 (the map has no turn or skew), relative to the centre.
  const float py = float(y) + 0.5f;
  const float v = (scaleY_ * py + 0.f) + translateY_;
  const float ys = v - centerY_;
  // A row of the straight sides, as ContinuousShape::at sees it: no part of the corner's
  // run across (uy 0) and the row within the sides' reach (qy ≤ 0).
  const float ay = std::fabs(ys);
  const bool straight = box_.radius > 0 && ay - box_.hy + box_.rs <= 0 && ay - box_.hy + box_.rm <= 0;
  if (straight && hint.sideKept) {
    *runs = hint.sideRuns;
    hint.lastCrossings = hint.beforeLastCrossings = std::nullopt;  // these rows were not measured
    std::copy(hint.sideColors.begin(), hint.sideColors.begin() + (runs->wholeFrom - runs->measuredFrom),
              out + (runs->measuredFrom - left));
    std::copy(hint.sideColors.begin() + (runs->wholeTo - runs->measuredFrom), hint.sideColors.end(),
              out + (runs->wholeTo - left));
    return;
  }
  ContinuousFillPlan plan;
  plan.box = box_;
  plan.centerX = centerX_, plan.px = px_;
  plan.scaleX = scaleX_, plan.translateX = translateX_;
  plan.whole = -kWholeDepthPixels * px_;
  hint.cover.resize(size_t(right - left));
  hint.depth.resize(size_t(right - left));
  const float* cover = hint.cover.data() - left;  // indexed by column
  const float* depth = hint.depth.data() - left;
  PremulColor* outAt = out - left;
  const auto covered = [&](int x) { return cover[x] > 0; };
  // A step's state: bit 0 whether any of four pixels from x is covered, bit 1 + k whether
  // pixel k lies deep inside (so covered wholly).
  constexpr int kSome = 1;
  const auto step = [&](int x) {
    const int n = right - x < 4 ? right - x : 4;
    measureSpans(plan, ys, {{x, x + n}}, left, hint);
    int state = 0;
    for (int k = 0; k < n; ++k) state |= (cover[x + k] > 0 ? 1 : 0) | (depth[x + k] <= 0 ? 2 << k : 0);
    return state;
  };
  // A row within the corners' reach of the top or bottom side (qy > 0) measures the same
  // at every pixel between the corners' runs (ux 0 and qx ≤ 0: only the row's own terms
  // count there), and that middle is the row's deepest part. Measured once: a partial
  // cover there leaves the row with no whole step, so only its two ends are measured.
  // (Rows further in than a few pixels have a whole middle and are measured from their ends.)
  if (box_.radius > 0 && ay - box_.hy + box_.rm > 0 && ay - box_.hy > -4 * px_ && scaleX_ > 0) {
    const auto flat = [&](int x) {
      const float xs = ((scaleX_ * (float(x) + 0.5f) + 0.f) + translateX_) - centerX_;
      const float ax = std::fabs(xs);
      return ax - box_.hx + box_.rs <= 0 && ax - box_.hx + box_.rm <= 0;
    };
    // The run of such pixels round the centre: estimated, then settled by the test itself.
    const float reach = box_.hx - box_.rs;
    const double lo = std::ceil((double(centerX_) - reach - translateX_) / scaleX_ - 0.5);
    const double hi = std::floor((double(centerX_) + reach - translateX_) / scaleX_ - 0.5);
    if (reach > 0 && lo >= left && hi < right && lo + 8 <= hi) {
      int f0 = int(lo), f1 = int(hi);
      while (f0 > left && flat(f0 - 1)) --f0;
      while (f0 <= f1 && !flat(f0)) ++f0;
      while (f1 + 1 < right && flat(f1 + 1)) ++f1;
      while (f1 >= f0 && !flat(f1)) --f1;
      // The middle's distance (its normal is the side's, so its ramp is one px wide).
      const float middle =
          f1 - f0 >= 8 ? box_.at(((scaleX_ * (float(f0) + 0.5f) + 0.f) + translateX_) - centerX_, ys).distance : -1e30f;
      if (middle >= kEmptyDistancePixels * px_) {
        // Uncovered by a margin in the deepest part: the row is empty.
        runs->measuredFrom = runs->wholeFrom = runs->wholeTo = runs->measuredTo = right;
        hint.left = hint.right = right;  // the next row searches from its ends
        hint.last = hint.beforeLast = std::nullopt;
        hint.lastCrossings = hint.beforeLastCrossings = std::nullopt;
        return;
      }
      // A middle with nothing covered but by a little may still leave a trace at the
      // corners' runs, where the distance is within a rounding of the middle's: such rows,
      // and rows with a whole middle, are measured below.
      if (middle > -2 * kWholeDepthPixels * px_) {
        if (step(f0) == kSome) {  // covered, none deep
          std::fill(outAt + f0, outAt + f1 + 1, colorOf(cover[f0], alpha));
          // The two ends, measured in one call round the last row's: widened while
          // their outer pixels are covered (the covered pixels of a row of a convex
          // shape are one run, so everything past an uncovered one is uncovered).
          // (Each window holds a pixel at least: f0's is measured, f1's is not.)
          int a = std::clamp(hint.left - 1, left, f0);
          int d = std::clamp(hint.right + 1, std::min(f1 + 2, right), right);
          measureSpans(plan, ys, {{a, f0}, {f1 + 1, d}}, left, hint);
          for (int grow = 8; a > left && covered(a); grow *= 2) {
            const int next = std::max(left, a - grow);
            measureSpans(plan, ys, {{next, a}}, left, hint);
            a = next;
          }
          for (int grow = 8; d < right && covered(d - 1); grow *= 2) {
            const int next = std::min(right, d + grow);
            measureSpans(plan, ys, {{d, next}}, left, hint);
            d = next;
          }
          int first = a, last = d;
          while (first < f0 && !covered(first)) ++first;
          while (last > f1 + 1 && !covered(last - 1)) --last;
          colorsOf(cover, first, f0, alpha, outAt);
          colorsOf(cover, f1 + 1, last, alpha, outAt);
          runs->measuredFrom = first;
          runs->wholeFrom = runs->wholeTo = runs->measuredTo = last;
          hint.left = first, hint.right = last;
          hint.last = hint.beforeLast = std::nullopt;
          hint.lastCrossings = hint.beforeLastCrossings = std::nullopt;
          return;
        }
      }
    }
  }
  hint.beforeLast = hint.last;
  std::optional<EndCrossings> crossings;
  const float nextYs = ((scaleY_ * (py + 1.f) + 0.f) + translateY_) - centerY_;
  if (!measurePredicted(left, right, ys, nextYs, plan, alpha, out, hint, runs, &crossings)) {
    const bool whole = measureEnds(left, right, ys, plan, hint, runs);
    colorsOf(cover, runs->measuredFrom, runs->wholeFrom, alpha, outAt);
    colorsOf(cover, runs->wholeTo, runs->measuredTo, alpha, outAt);
    if (!whole) {
      hint.last = hint.beforeLast = std::nullopt;
      hint.lastCrossings = hint.beforeLastCrossings = std::nullopt;
      hint.left = runs->measuredFrom, hint.right = runs->measuredTo;
      return;
    }
    const EndValues values{cover, depth};
    crossings = crossingsOf(*runs, left, right, values, values);
  }
  hint.last = *runs;
  hint.beforeLastCrossings = hint.lastCrossings;
  hint.lastCrossings = crossings;
  hint.left = runs->measuredFrom, hint.right = runs->measuredTo;
  // Kept for the other straight rows when every measured pixel lies where the side's
  // distance alone counts (qx > 0, so the row's own term drops out): the deepest measured
  // pixels of each side have the smallest qx.
  const auto sideTerm = [&](int x) {
    const float xs = ((scaleX_ * (float(x) + 0.5f) + 0.f) + translateX_) - centerX_;
    return std::fabs(xs) - box_.hx + box_.rm;
  };
  if (straight && !hint.sideKept && sideTerm(runs->wholeFrom - 1) > 0 && sideTerm(runs->wholeTo) > 0) {
    hint.sideKept = true;
    hint.sideRuns = *runs;
    hint.sideColors.assign(out + (runs->measuredFrom - left), out + (runs->measuredTo - left));
  }
}

bool ContinuousFillRows::measureEnds(int left, int right, float dy, const ContinuousFillPlan& plan, RowHint& hint,
                                     RowRuns* runs) const {
  const float* cover = hint.cover.data() - left;  // indexed by column
  const float* depth = hint.depth.data() - left;
  const auto measure = [&](int from, int to) { measureSpans(plan, dy, {{from, to}}, left, hint); };
  const auto covered = [&](int x) { return cover[x] > 0; };
  const auto deep = [&](int x) { return depth[x] <= 0; };
  // The guess: the last row's ends moved on as they moved from the row before it, else the
  // last ends searched from, else the row's own ends.
  RowRuns guess{left, left + 8, right - 8, right};
  // How far each end may stray from its guess: a pixel or two of rounding (the steps of a
  // steep end go 0, 1, 0, …), and along a curve up to about half a step, as the steps grow
  // or shrink from row to row. A miss costs another call; a wider guess, only pixels.
  RowRuns slack{2, 3, 3, 2};
  if (hint.last) {
    guess = *hint.last;
    if (hint.beforeLast) {
      const RowRuns& l = *hint.last;
      const RowRuns& b = *hint.beforeLast;
      guess = {2 * l.measuredFrom - b.measuredFrom, 2 * l.wholeFrom - b.wholeFrom, 2 * l.wholeTo - b.wholeTo,
               2 * l.measuredTo - b.measuredTo};
      slack = {2 + std::abs(l.measuredFrom - b.measuredFrom) / 2, 3 + std::abs(l.wholeFrom - b.wholeFrom) / 2,
               3 + std::abs(l.wholeTo - b.wholeTo) / 2, 2 + std::abs(l.measuredTo - b.measuredTo) / 2};
    }
  } else if (hint.left > left && hint.right < right && hint.left < hint.right) {
    guess = {hint.left, hint.left + 8, hint.right - 8, hint.right};
  } else if (box_.radius > 0 && scaleX_ > 0) {
    // A band's first row: where a circular corner of the same radius would put the row's
    // ends (the continuous corner lies within a few pixels of it).
    const double ay = std::fabs(double(dy)), r = box_.radius, straight = double(box_.hy) - r;
    const double t = std::max(ay - straight, 0.0);
    const double half = t >= r ? 0.0 : double(box_.hx) - r + std::sqrt(r * r - t * t);
    const double from = (double(centerX_) - half - translateX_) / scaleX_ - 0.5;
    const double to = (double(centerX_) + half - translateX_) / scaleX_ + 0.5;
    if (from >= left && to <= right && from < to) {
      const int l = int(std::floor(from)), h = int(std::ceil(to));
      guess = {l - 2, l + 3, h - 3, h + 2};
    }
  }
  constexpr int kFirstGrowth = 8;
  // The left end: [a, b) measured, widened to the left while its first pixel is covered (the
  // pixels before a covered one may be too) and to the right until it ends deep inside. Then
  // a lies before the covered run (a convex shape's covered pixels, and its deep ones, are
  // one run each in a row) and the deep run reaching b holds the whole middle's start.
  int a = std::clamp(guess.measuredFrom - slack.measuredFrom, left, right - 1);
  int b = std::clamp(guess.wholeFrom + 1 + slack.wholeFrom, a + 1, right);
  // The right end's guess, [c, d), measured in the same call: the two ends' pixels are then
  // worked out side by side.
  int c = std::clamp(guess.wholeTo - 1 - slack.wholeTo, b, right);
  int d = std::clamp(guess.measuredTo + slack.measuredTo, c, right);
  if (c == b) {
    measure(a, d);
  } else {
    measureSpans(plan, dy, {{a, b}, {c, d}}, left, hint);
  }
  for (int grow = kFirstGrowth; b < right && !deep(b - 1); grow *= 2) {
    const int next = std::min(right, b + grow);
    measure(b, next);
    b = next;
  }
  if (!deep(b - 1)) {
    // No deep pixel from a on: the row has no whole middle, and its covered pixels may lie
    // before a. Every pixel is measured.
    measure(left, a);
    int first = left;
    while (first < right && !covered(first)) ++first;
    runs->measuredFrom = first;
    runs->wholeFrom = runs->wholeTo = runs->measuredTo = right;
    return false;
  }
  for (int grow = kFirstGrowth; a > left && covered(a); grow *= 2) {
    const int next = std::max(left, a - grow);
    measure(next, a);
    a = next;
  }
  int wholeFrom = b - 1;
  while (wholeFrom > a && deep(wholeFrom - 1)) --wholeFrom;
  int first = a;
  while (!covered(first)) ++first;  // wholeFrom is covered
  runs->measuredFrom = first;
  runs->wholeFrom = wholeFrom;
  if (b == right) {
    // The deep run reaches the row's end: there is no right end to measure.
    runs->wholeTo = runs->measuredTo = right;
    return true;
  }
  // The right end likewise: [c, d) widened to the right while its last pixel is covered and
  // to the left until it starts deep inside (at wholeFrom at the furthest).
  // Every pixel of [c, d) is measured: [a, b) holds what lies before b.
  c = std::max(c, wholeFrom);
  d = std::max(d, b);
  if (c >= d) {
    // The guess lay past the row's end.
    c = std::max(wholeFrom, right - 1);
    d = right;
    measure(c, d);
  }
  for (int grow = kFirstGrowth; c > wholeFrom && !deep(c); grow *= 2) {
    const int next = std::max(wholeFrom, c - grow);
    measure(next, c);
    c = next;
  }
  for (int grow = kFirstGrowth; d < right && covered(d - 1); grow *= 2) {
    const int next = std::min(right, d + grow);
    measure(d, next);
    d = next;
  }
  int wholeTo = c + 1;
  while (wholeTo < d && deep(wholeTo)) ++wholeTo;
  int end = d;
  while (end > wholeTo && !covered(end - 1)) --end;
  runs->wholeTo = wholeTo;
  runs->measuredTo = end;
  return true;
}

std::optional<ContinuousFillRows::EndCrossings> ContinuousFillRows::crossingsOf(const RowRuns& runs, int left,
                                                                                int right, const EndValues& leftEnd,
                                                                                const EndValues& rightEnd) {
  // Each end's pixel and the one past it were measured in this row, unless the end is the row's.
  if (runs.measuredFrom <= left || runs.measuredTo >= right || runs.wholeFrom >= runs.wholeTo) return std::nullopt;
  const auto at = [&](const float* values, int x) { return crossing(x, values[x], values[x + 1]); };
  return EndCrossings{at(leftEnd.cover, runs.measuredFrom - 1), at(leftEnd.depth, runs.wholeFrom - 1),
                      at(rightEnd.depth, runs.wholeTo - 1), at(rightEnd.cover, runs.measuredTo - 1)};
}

std::optional<ContinuousFillRows::Windows> ContinuousFillRows::guessWindows(const EndCrossings& last,
                                                                            const EndCrossings& before, float steps,
                                                                            float margin, int left, int right) {
  // The crossings move on as they moved from the row before: along a corner they move
  // smoothly, so the guess is good to well within a pixel.
  const auto on = [&](float l, float b) { return l + steps * (l - b); };
  const float coverFrom = on(last.coverFrom, before.coverFrom), deepFrom = on(last.deepFrom, before.deepFrom);
  const float deepTo = on(last.deepTo, before.deepTo), coverTo = on(last.coverTo, before.coverTo);
  if (!(coverFrom <= deepFrom && deepFrom < deepTo && deepTo <= coverTo && coverFrom > float(left) - 1 &&
        coverTo < float(right)))
    return std::nullopt;
  // The left end's window holds the pixel before its first covered one and its first deep
  // one; the right end's, its last deep one and the pixel after its last covered one.
  Windows w{std::max(left, floorOf(coverFrom - margin)), floorOf(deepFrom + margin) + 2, floorOf(deepTo - margin),
            std::min(right, floorOf(coverTo + margin) + 2)};
  if (!(w.l0 < w.l1 && w.l1 < w.r0 && w.r0 < w.r1)) return std::nullopt;
  return w;
}

void ContinuousFillRows::widen(Windows& w, int spare, int left, int right) {
  // Each end's outward and inward by turns.
  const int outward = (spare + 1) / 2, inward = spare / 2;
  const int leftOut = std::min((outward + 1) / 2, w.l0 - left), rightOut = std::min(outward - leftOut, right - w.r1);
  w.l0 -= leftOut, w.r1 += rightOut;
  const int room = w.r0 - w.l1 - 1;
  const int leftIn = std::min((inward + 1) / 2, room), rightIn = std::min(inward - leftIn, room - leftIn);
  w.l1 += leftIn, w.r0 -= rightIn;
}

bool ContinuousFillRows::measurePredicted(int left, int right, float dy, float nextDy, const ContinuousFillPlan& plan,
                                          float alpha, PremulColor* out, RowHint& hint, RowRuns* runs,
                                          std::optional<EndCrossings>* crossings) const {
  RowHint::Packed& p = hint.packed;
  if (hint.ahead && hint.ahead->dy == dy) {
    // Measured with the row before.
    const RowHint::Ahead a = *hint.ahead;
    hint.ahead.reset();
    return settle(a.windows, a.covered, a.deep, p.cover.data() + a.at, p.depth.data() + a.at, left, right, alpha, out,
                  runs, crossings);
  }
  hint.ahead.reset();
  if (!hint.lastCrossings || !hint.beforeLastCrossings) return false;
  const std::optional<Windows> now = guessWindows(*hint.lastCrossings, *hint.beforeLastCrossings, 1, 0, left, right);
  if (!now) return false;
  // The next row too, guessed two rows on (so a little wider), in the same call: its pixels are
  // worked out beside this row's instead of after them.
  std::optional<Windows> next = guessWindows(*hint.lastCrossings, *hint.beforeLastCrossings, 2, 0.25f, left, right);
  // Each row's results fit a word of bits.
  if (next && next->size() > 24) next.reset();
  const int n = now->size();
  if (n > 32) return false;
  // The lanes of the call's last register would be idle: they widen the last row's windows.
  constexpr int kRegister = 8;
  Windows w = *now;
  widen(next ? *next : w, (kRegister - (n + (next ? next->size() : 0)) % kRegister) % kRegister, left, right);
  // (At most 64 results, and a register's room past them.)
  constexpr size_t kPacked = 64 + kRegister;
  if (p.cover.size() < kPacked) p.cover.resize(kPacked), p.depth.resize(kPacked);
  const ContinuousFillSpan spans[] = {{w.l0, w.l1},
                                      {w.r0, w.r1},
                                      {next ? next->l0 : 0, next ? next->l1 : 0},
                                      {next ? next->r0 : 0, next ? next->r1 : 0}};
  const float dys[] = {dy, dy, nextDy, nextDy};
  const ContinuousFillBits bits =
      fillLanes().measureRows(plan, spans, dys, next ? 4 : 2, p.cover.data(), p.depth.data());
  if (next) hint.ahead = RowHint::Ahead{nextDy, *next, uint32_t(bits.covered >> n), uint32_t(bits.deep >> n), n};
  return settle(w, uint32_t(bits.covered), uint32_t(bits.deep), p.cover.data(), p.depth.data(), left, right, alpha, out,
                runs, crossings);
}

bool ContinuousFillRows::settle(const Windows& w, uint32_t covered, uint32_t deepBits, const float* cover,
                                const float* depth, int left, int right, float alpha, PremulColor* out, RowRuns* runs,
                                std::optional<EndCrossings>* crossings) const {
  const int n = w.l1 - w.l0, total = w.size();
  const uint32_t kept = total >= 32 ? ~0u : (1u << total) - 1;  // the bits past are another row's
  covered &= kept, deepBits &= kept;
  const auto bit = [](uint32_t set, int i) { return (set >> i & 1) != 0; };
  // A window that does not hold its end: the guess missed (rarely, by a pixel), and the row
  // is measured the other way.
  if ((w.l0 > left && bit(covered, 0)) || !bit(deepBits, n - 1) || !bit(deepBits, n) ||
      (w.r1 < right && bit(covered, total - 1)))
    return false;
  // Each window holds its end: a convex shape's covered pixels, and its deep ones, are one
  // run each in a row. (Indices count results: the left window's from 0, the right's from n.)
  const int first = std::countr_zero(covered);               // result n - 1 is deep, so covered
  const uint32_t shallowLeft = ~deepBits & ((1u << n) - 1);  // the deep run ends at n - 1
  const int wholeFrom = std::max(first, shallowLeft ? 32 - std::countl_zero(shallowLeft) : 0);
  const uint32_t shallowRight = n + 1 < 32 ? ~deepBits & ~((2u << n) - 1) : 0;  // from n + 1 on
  const int wholeTo = std::min(total, shallowRight ? std::countr_zero(shallowRight) : 32);
  const uint32_t coveredPast = wholeTo < 32 ? covered & ~((1u << wholeTo) - 1) : 0;
  const int end = coveredPast ? 32 - std::countl_zero(coveredPast) : wholeTo;
  // The windows' values by column.
  const EndValues leftEnd{cover - w.l0, depth - w.l0}, rightEnd{cover + n - w.r0, depth + n - w.r0};
  colorsOf(leftEnd.cover, w.l0 + first, w.l0 + wholeFrom, alpha, out - left);
  colorsOf(rightEnd.cover, w.r0 + wholeTo - n, w.r0 + end - n, alpha, out - left);
  *runs = {w.l0 + first, w.l0 + wholeFrom, w.r0 + wholeTo - n, w.r0 + end - n};
  // The next rows' guess, from where this one's ends lie between pixels.
  *crossings = crossingsOf(*runs, left, right, leftEnd, rightEnd);
  return true;
}

}  // namespace tarvo::raster
