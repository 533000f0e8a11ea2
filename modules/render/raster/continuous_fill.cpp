#include "continuous_fill.h"

#include "effects/shader_dialect.h"
#include "gfx/effect_programs.h"
#include "shading.h"

#include "lanes/lanes.h"

#include <algorithm>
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

// The spans of the row at dy into out and flags, both indexed from left.
void measureSpans(const ContinuousFillPlan& plan, float dy, std::initializer_list<ContinuousFillSpan> spans, int left,
                  PremulColor* out, uint8_t* flags) {
    static_assert(sizeof(PremulColor) == 4 * sizeof(float));
    fillLanes().measure(plan, dy, spans.begin(), int(spans.size()), left, reinterpret_cast<float*>(out), flags);
}

}  // namespace

bool ContinuousFillRows::isColorFill(const ShaderNode& node) {
    return node.kind == gfx::cmd::ShaderKind::kRuntime && node.kernel &&
           node.kernel->id == gfx::kEffectContinuousShape && node.uniforms.size() >= kUniformBytes &&
           node.children.size() == 1 && node.children[0] && node.children[0]->kind == gfx::cmd::ShaderKind::kColor;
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
    if (!(px > 0) || !(hx > 0) || !(hy > 0) || !finite(sx) || !finite(tx) || !finite(sy) || !finite(ty)) return std::nullopt;
    ContinuousFillRows rows(effects::ContinuousShape(hx, hy, radius));
    rows.centerX_ = cx, rows.centerY_ = cy, rows.px_ = px;
    rows.color_ = node.children[0]->color;
    rows.scaleX_ = sx, rows.translateX_ = tx, rows.scaleY_ = sy, rows.translateY_ = ty;
    return rows;
}

PremulColor ContinuousFillRows::interiorColor(float alpha) const {
    // The colour times a coverage of 1, then the program's clamp, then the draw's alpha.
    const F4 zero{}, one = lanes::splat<F4>(1.f);
    const F4 c{color_.r * 1.f, color_.g * 1.f, color_.b * 1.f, color_.a * 1.f};
    const F4 a = lanes::max(zero, lanes::min(one, lanes::splat<F4>(c[3])));
    const F4 v = lanes::max(zero, lanes::min(a, c));
    return {v[0] * alpha, v[1] * alpha, v[2] * alpha, v[3] * alpha};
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
    plan.color[0] = color_.r, plan.color[1] = color_.g, plan.color[2] = color_.b, plan.color[3] = color_.a;
    plan.alpha = alpha;
    plan.whole = -kWholeDepthPixels * px_;
    hint.flags.resize(size_t(right - left));
    // A step's state: bit 0 whether any of four pixels from x is covered, bit 1 + k whether
    // pixel k lies deep inside (so covered wholly).
    constexpr int kSome = 1;
    const auto step = [&](int x) {
        const int n = right - x < 4 ? right - x : 4;
        measureSpans(plan, ys, {{x, x + n}}, left, out, hint.flags.data());
        int state = 0;
        for (int k = 0; k < n; ++k) {
            const uint8_t f = hint.flags[size_t(x - left + k)];
            state |= (f & kFillCovered ? 1 : 0) | (f & kFillDeep ? 2 << k : 0);
        }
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
            const float middle = f1 - f0 >= 8 ? box_.at(((scaleX_ * (float(f0) + 0.5f) + 0.f) + translateX_) - centerX_,
                                                         ys).distance
                                              : -1e30f;
            if (middle >= kEmptyDistancePixels * px_) {
                // Uncovered by a margin in the deepest part: the row is empty.
                runs->measuredFrom = runs->wholeFrom = runs->wholeTo = runs->measuredTo = right;
                hint.left = hint.right = right;  // the next row searches from its ends
                hint.last = hint.beforeLast = std::nullopt;
                return;
            }
            // A middle with nothing covered but by a little may still leave a trace at the
            // corners' runs, where the distance is within a rounding of the middle's: such rows,
            // and rows with a whole middle, are measured below.
            if (middle > -2 * kWholeDepthPixels * px_) {
                if (step(f0) == kSome) {  // covered, none deep
                    const PremulColor c = out[f0 - left];
                    std::fill(out + (f0 - left), out + (f1 + 1 - left), c);
                    // The two ends, measured in one call round the last row's: widened while
                    // their outer pixels are covered (the covered pixels of a row of a convex
                    // shape are one run, so everything past an uncovered one is uncovered).
                    const uint8_t* flags = hint.flags.data() - left;  // indexed by column
                    const auto covered = [&](int x) { return (flags[x] & kFillCovered) != 0; };
                    // (Each window holds a pixel at least: f0's is measured, f1's is not.)
                    int a = std::clamp(hint.left - 1, left, f0);
                    int d = std::clamp(hint.right + 1, std::min(f1 + 2, right), right);
                    measureSpans(plan, ys, {{a, f0}, {f1 + 1, d}}, left, out, hint.flags.data());
                    for (int grow = 8; a > left && covered(a); grow *= 2) {
                        const int next = std::max(left, a - grow);
                        measureSpans(plan, ys, {{next, a}}, left, out, hint.flags.data());
                        a = next;
                    }
                    for (int grow = 8; d < right && covered(d - 1); grow *= 2) {
                        const int next = std::min(right, d + grow);
                        measureSpans(plan, ys, {{d, next}}, left, out, hint.flags.data());
                        d = next;
                    }
                    int first = a, last = d;
                    while (first < f0 && !covered(first)) ++first;
                    while (last > f1 + 1 && !covered(last - 1)) --last;
                    runs->measuredFrom = first;
                    runs->wholeFrom = runs->wholeTo = runs->measuredTo = last;
                    hint.left = first, hint.right = last;
                    hint.last = hint.beforeLast = std::nullopt;
                    return;
                }
            }
        }
    }
    hint.beforeLast = hint.last;
    if (!measureEnds(left, right, ys, plan, out, hint, runs)) {
        hint.last = hint.beforeLast = std::nullopt;
        hint.left = runs->measuredFrom, hint.right = runs->measuredTo;
        return;
    }
    hint.last = *runs;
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

bool ContinuousFillRows::measureEnds(int left, int right, float dy, const ContinuousFillPlan& plan, PremulColor* out,
                                     RowHint& hint, RowRuns* runs) const {
    const uint8_t* flags = hint.flags.data() - left;  // indexed by column
    const auto measure = [&](int from, int to) {
        measureSpans(plan, dy, {{from, to}}, left, out, hint.flags.data());
    };
    const auto covered = [&](int x) { return (flags[x] & kFillCovered) != 0; };
    const auto deep = [&](int x) { return (flags[x] & kFillDeep) != 0; };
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
        measureSpans(plan, dy, {{a, b}, {c, d}}, left, out, hint.flags.data());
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

}  // namespace tarvo::raster
