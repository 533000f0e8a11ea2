#include "continuous_fill.h"

#include "effects/continuous_shape_lanes.h"
#include "effects/shader_dialect.h"
#include "gfx/effect_programs.h"
#include "shading.h"

#include "lanes/lanes.h"

#include <algorithm>
#include <cmath>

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
    namespace sl = effects::shape_lanes;
    // The program's point of each pixel centre as the shader's row makes it: u = m0·x + m2,
    // v = m4·y + m5 (the map has no turn or skew), relative to the centre.
    const float py = float(y) + 0.5f;
    const float v = (scaleY_ * py + 0.f) + translateY_;
    const F4 ys = lanes::splat<F4>(v - centerY_);
    const F4 zero{}, one = lanes::splat<F4>(1.f);
    const float whole = -kWholeDepthPixels * px_;
    // A row of the straight sides, as ContinuousShape::at sees it: no part of the corner's
    // run across (uy 0) and the row within the sides' reach (qy ≤ 0).
    const float ay = std::fabs(ys[0]);
    const bool straight = box_.radius > 0 && ay - box_.hy + box_.rs <= 0 && ay - box_.hy + box_.rm <= 0;
    if (straight && hint.sideKept) {
        *runs = hint.sideRuns;
        std::copy(hint.sideColors.begin(), hint.sideColors.begin() + (runs->wholeFrom - runs->measuredFrom),
                  out + (runs->measuredFrom - left));
        std::copy(hint.sideColors.begin() + (runs->wholeTo - runs->measuredFrom), hint.sideColors.end(),
                  out + (runs->wholeTo - left));
        return;
    }
    // A step's state: bit 0 whether any pixel is covered, bit 1 + k whether pixel k lies deep
    // inside (so covered wholly).
    constexpr int kNone = 0, kSome = 1;
    // The first of the deep pixels that run to a step's end (4: none), and how many deep
    // pixels run from its start: where a row's whole middle begins seen from the left and
    // ends seen from the right.
    const auto deepTail = [](int state) {
        int k = 4;
        while (k > 0 && (state >> k) & 1) --k;
        return k;
    };
    const auto deepHead = [](int state) {
        int j = 0;
        while (j < 4 && (state >> (j + 1)) & 1) ++j;
        return j;
    };
    // Four pixels from x: their colours (those below right), and whether any is covered at
    // all and all four lie deep inside.
    const F4 color[4] = {lanes::splat<F4>(color_.r), lanes::splat<F4>(color_.g), lanes::splat<F4>(color_.b),
                         lanes::splat<F4>(color_.a)};
    const F4 centres{0.5f, 1.5f, 2.5f, 3.5f};  // float(x + k) + 0.5, exactly, for x below 2^22
    const auto step = [&](int x) {
        const F4 xs = ((scaleX_ * (float(x) + centres) + 0.f) + translateX_) - centerX_;
        const sl::ShapeLanes<F4> s = sl::at(box_, xs, ys);
        const F4 fw = (sl::abs(s.nx) + sl::abs(s.ny)) * px_;
        const F4 coverage = sl::clamp01(0.5f - s.distance / sl::max(fw, sl::splat(1e-4f)));
        // The colour times the coverage (nothing where it is 0 or less), the program's clamp
        // to premultiplied 0…alpha and the draw's alpha: four pixels a channel a register.
        const auto covered = coverage > 0.f;
        F4 c[4];
        for (int ch = 0; ch < 4; ++ch) c[ch] = covered ? color[ch] * coverage : zero;
        const F4 a = lanes::max(zero, lanes::min(one, c[3]));
        for (int ch = 0; ch < 4; ++ch) c[ch] = lanes::max(zero, lanes::min(a, c[ch])) * alpha;
        const int n = right - x < 4 ? right - x : 4;
        PremulColor* o = out + (x - left);
        for (int k = 0; k < n; ++k) o[k] = {c[0][k], c[1][k], c[2][k], c[3][k]};
        const auto deepMask = s.distance <= whole;
        int state = 0;
        for (int k = 0; k < n; ++k) state |= (covered[k] ? 1 : 0) | (deepMask[k] ? 2 << k : 0);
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
                                                         ys[0]).distance
                                              : -1e30f;
            if (middle >= kEmptyDistancePixels * px_) {
                // Uncovered by a margin in the deepest part: the row is empty.
                runs->measuredFrom = runs->wholeFrom = runs->wholeTo = runs->measuredTo = right;
                hint.left = hint.right = right;  // the next row searches from its ends
                return;
            }
            // A middle with nothing covered but by a little may still leave a trace at the
            // corners' runs, where the distance is within a rounding of the middle's: such rows,
            // and rows with a whole middle, are measured below.
            if (middle > -2 * kWholeDepthPixels * px_) {
                if (step(f0) == kSome) {  // covered, none deep
                    const PremulColor c = out[f0 - left];
                    std::fill(out + (f0 - left), out + (f1 + 1 - left), c);
                    // The left end: back from the last row's first covered step while covered,
                    // then on to the middle.
                    int first = f0;
                    int x = std::clamp(hint.left, left, f0);
                    while (x > left && step(x) != kNone) {
                        first = x;
                        x = std::max(x - 4, left);
                    }
                    for (int p = x; p < f0; p += 4)
                        if (step(p) != kNone && first == f0) first = p;
                    // The right end likewise, in steps that end at e.
                    int last = f1 + 1;
                    int e = std::clamp(hint.right, f1 + 1, right);
                    while (e < right && step(e - 4) != kNone) {
                        last = e;
                        e = std::min(e + 4, right);
                    }
                    for (int q = e; q > f1 + 1; q -= 4) {
                        const int at = std::max(q - 4, f1 + 1);
                        if (step(at) != kNone && last == f1 + 1) last = q;
                    }
                    runs->measuredFrom = first;
                    runs->wholeFrom = runs->wholeTo = runs->measuredTo = last;
                    hint.left = first, hint.right = last;
                    return;
                }
            }
        }
    }
    // The covered pixels of a row of a convex shape are one run, and so are those deep
    // inside it. From the left: the step at the last row's first covered pixel, and while
    // steps are covered the steps before it, down to one with nothing covered (everything
    // before it is uncovered too); then on to the right up to the first whole step.
    int firstCovered = right, from = right;
    int x = hint.left < right ? std::max(hint.left, left) : left;
    int next = x;
    if (x > left) {
        next = x + 4;
        for (int p = x;;) {
            const int state = step(p);
            if (state == kNone) break;
            firstCovered = p;
            if (deepTail(state) < 4) from = p + deepTail(state);
            if (p == left) break;
            p = std::max(p - 4, left);
        }
    }
    for (int p = next; from == right && p < right; p += 4) {
        const int state = step(p);
        if (state != kNone && firstCovered == right) firstCovered = p;
        if (deepTail(state) < 4) from = p + deepTail(state);
    }
    runs->measuredFrom = firstCovered;
    hint.left = firstCovered;
    if (from == right) {
        // No whole step: every pixel from the first covered one was measured.
        runs->wholeFrom = runs->wholeTo = runs->measuredTo = right;
        hint.right = right;
        return;
    }
    // From the right likewise, in steps that end at e, down to the left's whole step.
    int lastCovered = from, wholeEnd = from;  // wholeEnd: where the whole middle ends
    int e = std::clamp(hint.right, from, right);
    int nextEnd = e;
    if (e < right) {
        nextEnd = e - 4;
        for (int q = e;;) {
            if (q - 4 < from) break;
            const int state = step(q - 4);
            if (state == kNone) break;
            lastCovered = std::max(lastCovered, q);
            if (deepHead(state) > 0) wholeEnd = std::max(wholeEnd, q - 4 + deepHead(state));
            if (q == right) break;
            q = std::min(q + 4, right);
        }
    }
    for (int q = nextEnd; wholeEnd == from && q - 4 >= from; q -= 4) {
        const int state = step(q - 4);
        if (state != kNone && lastCovered == from) lastCovered = q;
        if (deepHead(state) > 0) wholeEnd = q - 4 + deepHead(state);
    }
    runs->measuredTo = lastCovered;
    if (wholeEnd != from) {
        runs->wholeFrom = from;
        runs->wholeTo = wholeEnd;
        // Kept for the other straight rows when every measured pixel lies where the side's
        // distance alone counts (qx > 0, so the row's own term drops out): the deepest
        // measured pixels of each side have the smallest qx.
        const auto sideTerm = [&](int x) {
            const float xs = ((scaleX_ * (float(x) + 0.5f) + 0.f) + translateX_) - centerX_;
            return std::fabs(xs) - box_.hx + box_.rm;
        };
        if (straight && !hint.sideKept && sideTerm(from - 1) > 0 && sideTerm(runs->wholeTo) > 0) {
            hint.sideKept = true;
            hint.sideRuns = *runs;
            hint.sideColors.assign(out + (runs->measuredFrom - left), out + (runs->measuredTo - left));
        }
    } else {
        // The two ends met with no whole step between: the pixels between them too.
        const int end = std::max(runs->measuredTo, std::min(nextEnd, right));
        for (int at = from; at < end; at += 4) step(at);
        runs->wholeFrom = runs->wholeTo = from;
        runs->measuredTo = std::max(runs->measuredTo, end);
    }
    hint.right = runs->measuredTo;
}

}  // namespace tarvo::raster
