// Whole-shape masks: one mask per shape and linear transform, placed at any translation,
// resampled at fractional ones while the switch is on and the position is new.
#include "whole_shape_mask.h"

#include "four_sample.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace tarvo::raster {
namespace {

// Turns a filled shape into reusable coverage bytes and reads them back for a draw or clip at its
// own position. findOrCreate caches a bordered mask under a key that leaves out translation, and
// returns it with a whole-pixel origin and a fraction. A placement function turns that result into
// a texel position and remainder, which the sampling loops use to fill the output. maskAfterMiss
// drives this sequence and rasterizes exactly when no mask is returned or it cannot be placed. The
// cache's maps share one key and age by recording number, so purge relies on those numbers rising.
constexpr size_t kMaxShapeWords = 65530;
// Applies before the border is added, so stored masks reach 4098 a side, while the size in the key
// still fits 16 bits per axis.
constexpr int kMaxWholeMaskSide = 4096;
constexpr double kMaxOrigin = 1e8;

// The range checks come before the cast because converting an out-of-range double to an integer is
// undefined. Rounding goes down, not toward zero: -0.5 gives -1.
int32_t saturatingFloor(double v) {
    if (std::isnan(v)) return 0;
    double f = std::floor(v);
    if (f <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (f >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return int32_t(f);
}

// Callers add or subtract in 64 bits first, so the sum itself cannot overflow before it is
// clamped.
int32_t saturate(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Keys compare coefficients and points by bit pattern, so 0.0 and -0.0 make different keys.
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

}  // namespace

// Xor before multiply makes the result depend on word order. A collision costs only time, since
// the maps still compare whole keys.
size_t WholeShapeMaskCache::KeyHash::operator()(const Key& k) const {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t w : k) h = (h ^ w) * 1099511628211ull;
    return size_t(h);
}

// Works in a fixed order: refuse what cannot be masked, build the key, record the position, decide
// on resampling, then build or reuse the mask. The early refusals leave the maps untouched; the
// resampling refusal comes after the history and last use are updated.
WholeShapeMaskResult WholeShapeMaskCache::findOrCreate(uint32_t recording, MaskPathState& state,
                                                       const WholeShapeRequest& request,
                                                       CoverageRasterizer& rasterizer) {
    const gfx::Matrix& m = request.transform;
    if (!request.fill || !request.path || m.hasPerspective()) return {};
    gfx::Path shape = *request.path;
    // The inverse flag is dropped here, so the mask holds the plain shape's coverage and callers
    // must deal with inverse fills themselves.
    if (shape.isInverseFillType()) shape.toggleInverseFillType();

    const double tx = m[gfx::Matrix::kTransX], ty = m[gfx::Matrix::kTransY];
    gfx::Matrix linear = m;
    linear.set(gfx::Matrix::kTransX, 0);
    linear.set(gfx::Matrix::kTransY, 0);

    const gfx::Rect b = linear.mapRect(shape.getBounds());
    // Leaves at least a pixel around the bounds. With left 2.3 and right 5.6, the origin is
    // floor(1.3) = 1, the far edge is ceil(6.6) = 7, and the width is 6.
    const double ox0 = std::floor(double(b.left) - 1), oy0 = std::floor(double(b.top) - 1);
    const double w = std::ceil(double(b.right) + 1) - ox0, h = std::ceil(double(b.bottom) + 1) - oy0;
    // Written as a negated condition so that NaN is refused as well, because comparisons with NaN
    // are false.
    if (!(w > 0 && w <= kMaxWholeMaskSide && h > 0 && h <= kMaxWholeMaskSide)) return {};
    if (!(std::fabs(ox0 + std::floor(tx)) <= kMaxOrigin && std::fabs(oy0 + std::floor(ty)) <= kMaxOrigin)) return {};
    const int W = int(w), H = int(h), originX0 = int(ox0), originY0 = int(oy0);

    // The key: kind, the linear coefficients, the size, then the shape.
    Key key;
    const bool pathData = !shape.isEmpty();
    // Bit 0 is difference, bit 1 path data, bit 2 even-odd and bit 4 four-sample. Each changes the
    // stored bytes or how the shape is read, so such masks must not share a slot.
    key.push_back((request.difference ? 1u : 0u) | (pathData ? 2u : 0u) |
                  (pathData && shape.isEvenOdd() ? 4u : 0u) | (request.fourSample ? 16u : 0u));
    key.push_back(bits(m[gfx::Matrix::kScaleX]));
    key.push_back(bits(m[gfx::Matrix::kSkewX]));
    key.push_back(bits(m[gfx::Matrix::kSkewY]));
    key.push_back(bits(m[gfx::Matrix::kScaleY]));
    key.push_back(uint32_t(W & 0xffff) | (uint32_t(H & 0xffff) << 16));
    if (pathData) {
        const auto& verbs = shape.verbs();
        const auto& pts = shape.points();
        // One word for the verb count, one per four verbs rounded up, and two per point: 5 verbs
        // and 4 points take 1 + 2 + 8 = 11.
        const size_t words = 1 + (verbs.size() + 3) / 4 + 2 * pts.size();
        if (words >= kMaxShapeWords) return {};
        // The count keeps the packing unambiguous, since the last verb word is padded with zeros.
        key.push_back(uint32_t(verbs.size()));
        for (size_t i = 0; i < verbs.size(); i += 4) {
            uint32_t packed = 0;
            for (size_t j = 0; j < 4 && i + j < verbs.size(); ++j) packed |= uint32_t(verbs[i + j]) << (8 * j);
            key.push_back(packed);
        }
        for (auto p : pts) {
            key.push_back(bits(p.x));
            key.push_back(bits(p.y));
        }
    } else {
        key.push_back(0);  // the empty shape
    }

    // Skew counts as approximate even at a whole-pixel translation.
    const bool approximate = tx != std::floor(tx) || ty != std::floor(ty) || m[gfx::Matrix::kSkewX] != 0 ||
                             m[gfx::Matrix::kSkewY] != 0;

    // History of positions in this recording and the one before.
    const std::pair<float, float> p{float(tx), float(ty)};
    // Creates the entry on first use, and it stays even if the request is refused further down.
    Positions& hist = history_[key];
    if (hist.generation == recording) {
        if (std::find(hist.current.begin(), hist.current.end(), p) == hist.current.end()) hist.current.push_back(p);
    } else if (hist.generation + 1 == recording) {
        // The recording just before this one becomes the previous list. After a longer gap both
        // lists are dropped instead, so old positions no longer count as seen.
        hist.previous = std::move(hist.current);
        hist.current.clear();
        hist.generation = recording;
        hist.current.push_back(p);
    } else {
        hist.previous.clear();
        hist.current.clear();
        hist.generation = recording;
        hist.current.push_back(p);
    }
    // Looks only at the previous recording, so repeats within one recording do not count. A shape
    // at x = 10.5 in recording 7 may be resampled, but at the same spot in recording 8 it is
    // refused and gets an exact mask.
    const bool seenBefore = std::find(hist.previous.begin(), hist.previous.end(), p) != hist.previous.end();
    // Set before the refusal below, so a mask already stored for this key survives purge while its
    // shape is still being requested.
    lastUse_[key] = recording;

    if (approximate && (seenBefore || !state.wholeMaskResampling)) return {};

    auto& slot = masks_[key];
    if (!slot) {
        auto mask = std::make_shared<WholeShapeMask>();
        mask->width = W + 2;
        mask->height = H + 2;
        mask->texels.assign(size_t(mask->width) * mask->height, 0);
        gfx::Matrix place = linear;
        // Moves content pixel (0, 0) to texel (1, 1), inside the border. The placement functions
        // add 1 to match.
        place.postConcat(gfx::Matrix::translate(float(1 - originX0), float(1 - originY0)));
        if (request.fourSample) {
            rasterizeFourSample(shape, place, mask->width, mask->height, mask->texels.data(), size_t(mask->width));
        } else {
            Shape s;
            s.path = &shape;
            s.matrix = place;
            Mask cov;
            cov.area = gfx::IRect::makeWH(mask->width, mask->height);
            cov.coverage.assign(mask->texels.size(), 0);
            rasterizer.rasterize(s, &cov);
            mask->texels = std::move(cov.coverage);
        }
        // Inverts the border too, so the surroundings of a difference mask read 255, the same
        // value maskAfterMiss uses beyond the texels.
        if (request.difference)
            for (auto& t : mask->texels) t = uint8_t(255 - t);
        slot = std::move(mask);
    }

    if (approximate) ++state.approximateMaskDraws;
    WholeShapeMaskResult out;
    // Shares ownership, so the result stays usable after purge drops the cache's own reference.
    out.mask = slot;
    out.valid = true;
    // Floor keeps the fraction non-negative: tx = -2.25 gives -3 and 0.75, and with originX0 = 1
    // the origin is -2.
    const int32_t fx = saturatingFloor(tx), fy = saturatingFloor(ty);
    out.originX = saturate(int64_t(fx) + originX0);
    out.originY = saturate(int64_t(fy) + originY0);
    out.fractionX = float(tx - std::floor(tx));
    out.fractionY = float(ty - std::floor(ty));
    return out;
}

void WholeShapeMaskCache::purge(uint32_t recording) {
    for (auto it = lastUse_.begin(); it != lastUse_.end();) {
        // Widened to 64 bits so that adding 1 cannot wrap. For recording 9, entries last used in 7
        // or earlier go and those from 8 stay.
        if (uint64_t(it->second) + 1 < recording) {
            // Must come before the lastUse_ erase, which destroys the key being read. Keys added
            // through noteUse may have no mask, and then this does nothing.
            masks_.erase(it->first);
            it = lastUse_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = history_.begin(); it != history_.end();) {
        if (uint64_t(it->second.generation) + 1 < recording) it = history_.erase(it);
        else ++it;
    }
}

WholeMaskPlacement placeWholePathMask(const WholeShapeMaskResult& mask, int32_t ox, int32_t oy) {
    WholeMaskPlacement out;
    if (!mask.valid) return out;
    // For o = 12 and origin = 10, a fraction of 0.25 gives position 3 and remainder 0.25, while
    // 0.75 gives position 2 and remainder -0.25. The + 1 is the border texel; past one half, the
    // mask's shift to the next pixel cancels it.
    auto axis = [](int32_t o, int32_t origin, float f, int32_t* position, float* remainder) {
        int64_t base = int64_t(o) - origin;
        if (f > 0.5f) {  // NaN stays on the near side
            *position = saturate(base);
            *remainder = f - 1;
        } else {
            *position = saturate(base + 1);
            *remainder = f;
        }
    };
    axis(ox, mask.originX, mask.fractionX, &out.positionX, &out.remainderX);
    axis(oy, mask.originY, mask.fractionY, &out.positionY, &out.remainderY);
    // A negative position means the entry starts before the mask's border, and the caller then
    // falls back to an exact mask.
    out.placed = out.positionX >= 0 && out.positionY >= 0;
    return out;
}

WholeClipPlacement placeWholeClipMask(const WholeShapeMaskResult& mask, int32_t left, int32_t top, bool difference) {
    WholeClipPlacement out;
    if (!mask.valid) return out;
    const int32_t dx = saturate(int64_t(left) - mask.originX), dy = saturate(int64_t(top) - mask.originY);
    // A difference clip may start before the mask, since everything out there reads as 255.
    if (!difference && (dx < 0 || dy < 0)) return out;
    out.placed = true;
    out.positionX = saturate(int64_t(dx) + 1);
    out.positionY = saturate(int64_t(dy) + 1);
    // The fraction is passed on unrounded, unlike for path masks, so it is not folded into the
    // range around zero.
    out.remainderX = mask.fractionX;
    out.remainderY = mask.fractionY;
    return out;
}

}  // namespace tarvo::raster

namespace tarvo::raster {

Mask wholeMaskCoverage(const WholeShapeMask& mask, const WholeMaskPlacement& placement, const gfx::IRect& entry) {
    Mask out;
    const bool remainder = placement.hasRemainder();
    out.area = remainder ? gfx::IRect::makeLTRB(entry.left - 1, entry.top - 1, entry.right + 1, entry.bottom + 1)
                         : entry;
    out.coverage.assign(size_t(out.area.width()) * out.area.height(), 0);
    if (!placement.placed || mask.width <= 0 || mask.height <= 0) return out;
    const double rx = placement.remainderX, ry = placement.remainderY;
    const double w = entry.width(), h = entry.height();
    const double px = placement.positionX, py = placement.positionY;
    // Half a texel inwards keeps nearest sampling on texel centres of the entry; half a texel
    // outwards lets bilinear sampling blend in the neighbours.
    const double inset = remainder ? -0.5 : 0.5;
    const double loU = px + inset, hiU = px + w - inset, loV = py + inset, hiV = py + h - inset;
    auto texel = [&](int i, int j) -> double {
        if (i < 0 || j < 0 || i >= mask.width || j >= mask.height) return 0;
        return mask.at(i, j);
    };
    for (int y = out.area.top; y < out.area.bottom; ++y) {
        const double cy = y + 0.5 - (entry.top + ry);  // the pixel centre in the placed entry
        if (cy < 0 || cy >= h) continue;
        const double v = std::clamp(py + cy, loV, hiV);
        for (int x = out.area.left; x < out.area.right; ++x) {
            const double cx = x + 0.5 - (entry.left + rx);
            if (cx < 0 || cx >= w) continue;
            const double u = std::clamp(px + cx, loU, hiU);
            double value;
            if (!remainder) {
                value = texel(int(std::floor(u)), int(std::floor(v)));
            } else {
                // Texel centres lie at half coordinates. At u = 3.25, fu is 2.75, so i = 2 and a =
                // 0.75: a quarter of texel 2 and three quarters of texel 3.
                const double fu = u - 0.5, fv = v - 0.5;
                const int i = int(std::floor(fu)), j = int(std::floor(fv));
                const double a = fu - i, b = fv - j;
                value = (1 - a) * (1 - b) * texel(i, j) + a * (1 - b) * texel(i + 1, j) + (1 - a) * b * texel(i, j + 1) +
                        a * b * texel(i + 1, j + 1);
            }
            // Indexed from out.area, which is a pixel larger than entry on each side when there is
            // a remainder.
            out.coverage[size_t(y - out.area.top) * out.area.width() + (x - out.area.left)] =
                uint8_t(std::lround(std::clamp(value, 0.0, 255.0)));
        }
    }
    return out;
}

}  // namespace tarvo::raster

namespace tarvo::raster {
namespace {

// The exact coverage of the request over area.
Mask exactMask(const WholeShapeRequest& request, const gfx::IRect& area, CoverageRasterizer& rasterizer) {
    Mask out;
    out.area = area;
    out.coverage.assign(size_t(std::max(area.width(), 0)) * size_t(std::max(area.height(), 0)), 0);
    if (!request.path || out.coverage.empty()) return out;
    if (request.fourSample) {
        gfx::Matrix m = request.transform;
        // The four-sample call receives only a size and a buffer, so the area's corner is moved to
        // (0, 0); the other branch passes the area in the mask itself.
        m.postConcat(gfx::Matrix::translate(float(-area.left), float(-area.top)));
        rasterizeFourSample(*request.path, m, area.width(), area.height(), out.coverage.data(), size_t(area.width()));
    } else {
        Shape s;
        s.path = request.path;
        s.matrix = request.transform;
        s.stroke = !request.fill;
        rasterizer.rasterize(s, &out);
    }
    if (request.path->isInverseFillType())
        for (auto& c : out.coverage) c = uint8_t(255 - c);
    return out;
}

// Same weighting as in wholeMaskCoverage, but the caller chooses what lies beyond the mask: 0 for
// an intersect clip, 255 for a difference clip.
double bilinear(const WholeShapeMask& mask, double u, double v, double outside) {
    auto texel = [&](int i, int j) -> double {
        if (i < 0 || j < 0 || i >= mask.width || j >= mask.height) return outside;
        return mask.at(i, j);
    };
    const double fu = u - 0.5, fv = v - 0.5;
    const int i = int(std::floor(fu)), j = int(std::floor(fv));
    const double a = fu - i, b = fv - j;
    return (1 - a) * (1 - b) * texel(i, j) + a * (1 - b) * texel(i + 1, j) + (1 - a) * b * texel(i, j + 1) +
           a * b * texel(i + 1, j + 1);
}

}  // namespace

MissedMask maskAfterMiss(WholeMaskCause cause, WholeShapeMaskCache& cache, uint32_t recording, MaskPathState& state,
                         const WholeShapeRequest& request, const gfx::IRect& entry, CoverageRasterizer& rasterizer) {
    MissedMask out;
    const bool inverse = request.path && request.path->isInverseFillType();
    if (cause == WholeMaskCause::kPathMaskStoreFull) {
        // Inverse fills go straight to the exact mask, because findOrCreate would return the
        // coverage of the plain shape.
        if (!inverse) {
            auto whole = cache.findOrCreate(recording, state, request, rasterizer);
            auto placement = placeWholePathMask(whole, entry.left, entry.top);
            // An invalid result is never placed, so this test also guards the dereference of
            // whole.mask.
            if (placement.placed) {
                out.coverage = wholeMaskCoverage(*whole.mask, placement, entry);
                out.fromWholeMask = true;
                return out;
            }
        }
        out.coverage = exactMask(request, entry, rasterizer);
        return out;
    }
    // A clip: the mask over the requested rectangle, sampled at the draw's pixel centres
    // offset by the placement less the remainder; linear only with a remainder.
    auto whole = cache.findOrCreate(recording, state, request, rasterizer);
    auto placement = placeWholeClipMask(whole, entry.left, entry.top, request.difference);
    if (!placement.placed) {
        out.coverage = exactMask(request, entry, rasterizer);
        // exactMask ignores the difference flag, so it is applied here; whole masks already have
        // it in their texels.
        if (request.difference)
            for (auto& c : out.coverage.coverage) c = uint8_t(255 - c);
        return out;
    }
    out.fromWholeMask = true;
    out.coverage.area = entry;
    out.coverage.coverage.assign(size_t(entry.width()) * size_t(entry.height()), 0);
    const bool linear = placement.remainderX != 0 || placement.remainderY != 0;
    // Maps device to mask coordinates: with left 12, position 3 and remainder 0.25, the centre of
    // pixel 12 lands at 12.5 + 3 - 12 - 0.25 = 3.25.
    const double offU = double(placement.positionX) - entry.left - placement.remainderX;
    const double offV = double(placement.positionY) - entry.top - placement.remainderY;
    const double loU = placement.positionX - 0.5, hiU = placement.positionX + entry.width() + 0.5;
    const double loV = placement.positionY - 0.5, hiV = placement.positionY + entry.height() + 0.5;
    const WholeShapeMask& mask = *whole.mask;
    for (int y = entry.top; y < entry.bottom; ++y) {
        const double v = std::clamp(y + 0.5 + offV, loV, hiV);
        for (int x = entry.left; x < entry.right; ++x) {
            const double u = std::clamp(x + 0.5 + offU, loU, hiU);
            double value;
            if (linear) {
                value = bilinear(mask, u, v, request.difference ? 255 : 0);
            } else {
                const int i = int(std::floor(u)), j = int(std::floor(v));
                value = (i >= 0 && j >= 0 && i < mask.width && j < mask.height) ? mask.at(i, j)
                                                                                 : (request.difference ? 255 : 0);
            }
            out.coverage.coverage[size_t(y - entry.top) * entry.width() + (x - entry.left)] =
                uint8_t(std::lround(std::clamp(value, 0.0, 255.0)));
        }
    }
    return out;
}

}  // namespace tarvo::raster
