#include "glyph_draws.h"

#include "text/glyph_outline.h"
#include "text/glyph_rows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace tarvo::raster {

namespace {

using gfx::cmd::Op;

render::text::GlyphLook lookOf(const gfx::Font& font) {
    return {font.hinting, font.normalHinting, font.embolden, font.oblique};
}

std::vector<std::pair<uint32_t, float>> coordinatesOf(const gfx::Font& font) {
    std::vector<std::pair<uint32_t, float>> out;
    for (const gfx::FontAxisValue& v : font.variations) out.emplace_back(v.axis, v.value);
    return out;
}

// How a run's glyphs reach the device under an affine matrix as masks, or nothing when they
// are drawn as outlines: under perspective, or when the font's size under the matrix reaches
// past kMaxMaskGlyphSize across or down.
// The matrix is first held to 1/1024ths, as Skia's scaler keys its glyphs: nearly equal matrices
// share masks, and a turn by a half (whose sine is 1e-16, not 0) keeps glyphs on the axes.
std::optional<render::text::GlyphTransform> maskTransform(const gfx::Matrix& m, float size) {
    if (m.hasPerspective()) return std::nullopt;
    auto relaxed = [&](gfx::Matrix::Index i) { return std::round(m[i] * 1024.0f) / 1024.0f * size; };
    const float a = relaxed(gfx::Matrix::kScaleX), b = relaxed(gfx::Matrix::kSkewX);
    const float c = relaxed(gfx::Matrix::kSkewY), d = relaxed(gfx::Matrix::kScaleY);
    constexpr float kMax = kMaxMaskGlyphSize * kMaxMaskGlyphSize;
    if (!(a * a + c * c <= kMax) || !(b * b + d * d <= kMax)) return std::nullopt;
    return render::text::splitGlyphMatrix(a, b, c, d);
}

// A pen coordinate put on whole pixels (the nearest, halves up) and its quarter phase.
render::text::GlyphPlacement placeOn(double v, bool keepFraction) {
    if (keepFraction) return render::text::placeOnPhase(v);
    return {long(std::floor(v + 0.5)), 0};
}

// Colour glyphs as image draws in local coordinates, the paint's alpha (not its colour or
// shader) applied to their own colours.
void colorGlyphImages(const DecodedOp& op, render::text::GlyphCache& cache, std::vector<DecodedOp>* out) {
    const DecodedGlyphRun& g = *op.glyphs;
    const auto coordinates = coordinatesOf(g.run.font);
    for (size_t i = 0; i < g.run.glyphs.size(); ++i) {
        const render::text::GlyphMask* mask =
            cache.mask(g.typeface, g.run.font.size, g.run.glyphs[i], 0, coordinates, lookOf(g.run.font));
        if (!mask || !mask->color || mask->width <= 0 || mask->height <= 0) continue;
        DecodedOp image;
        image.op = Op::kDrawImageRect;
        image.image = RasterImage::makeFromPixels(mask->width, mask->height, PixelFormat::kRGBA8888,
                                                  mask->pixels.data(), size_t(mask->width) * 4, true);
        if (!image.image) continue;
        const float s = mask->scale;
        const float x = g.origin.x + g.run.positions[i].x + float(mask->left) * s;
        const float y = g.origin.y + g.run.positions[i].y + float(mask->top) * s;
        image.src = {0, 0, float(mask->width), float(mask->height)};
        image.rect = {x, y, x + float(mask->width) * s, y + float(mask->height) * s};
        image.sampling.filter = gfx::FilterMode::kLinear;
        image.constraint = gfx::SrcRectConstraint::kFast;
        image.hasPaint = true;
        image.paint = op.paint;
        image.paint.shader = nullptr;
        image.paint.style = gfx::PaintStyle::kFill;
        image.paint.hasMaskFilter = false;
        image.path.addRect(image.rect);
        image.isRect = true;
        out->push_back(std::move(image));
    }
}

// The run's outlines as one path in local coordinates.
gfx::Path outlinePath(const DecodedGlyphRun& g) {
    gfx::Path path;
    const auto coordinates = coordinatesOf(g.run.font);
    for (size_t i = 0; i < g.run.glyphs.size(); ++i) {
        render::text::appendGlyphOutline(*g.typeface, g.run.font.size, g.run.glyphs[i], coordinates,
                                         g.origin.x + g.run.positions[i].x, g.origin.y + g.run.positions[i].y, &path,
                                         g.run.font.embolden, g.run.font.oblique);
    }
    return path;
}

// The run's coverage in device pixels, its glyphs' masks made under the transform; null when
// it draws nothing inside limit. Sub-pixel pens keep their fraction across for glyphs on the
// axes and both ways for turned or skewed ones.
std::shared_ptr<const Mask> deviceCoverage(const DecodedGlyphRun& g, const gfx::Matrix& m,
                                           const render::text::GlyphTransform& transform,
                                           render::text::GlyphCache& cache, const gfx::IRect& limit,
                                           const std::array<uint8_t, 256>* gammaTable) {
    struct Placed {
        const render::text::GlyphMask* mask;
        uint32_t glyph;
        int phaseX, phaseY, x, y;
    };
    std::vector<Placed> placed;
    const auto coordinates = coordinatesOf(g.run.font);
    const render::text::GlyphLook look = lookOf(g.run.font);
    const bool onAxes = transform.axisAligned();
    render::text::GlyphCache::Strike* strike = cache.strike(g.typeface, transform, coordinates, look);
    if (!strike) return nullptr;
    const uint64_t evictions = cache.evictions();
    gfx::IRect area;
    bool any = false;
    for (size_t i = 0; i < g.run.glyphs.size(); ++i) {
        // The matrix has no perspective here: mapXY's affine terms, without its per-call checks.
        const float px = g.origin.x + g.run.positions[i].x, py = g.origin.y + g.run.positions[i].y;
        const gfx::Point pen{m[0] * px + m[1] * py + m[2], m[3] * px + m[4] * py + m[5]};
        if (!std::isfinite(pen.x) || !std::isfinite(pen.y) || std::fabs(pen.x) > 1e7f || std::fabs(pen.y) > 1e7f)
            continue;
        // Quarter pixels: the whole pixel and the phase of the mask drawn there.
        const auto across = placeOn(double(pen.x), g.run.font.subpixel);
        const auto down = placeOn(double(pen.y), g.run.font.subpixel && !onAxes);
        const render::text::GlyphMask* mask = cache.mask(*strike, g.run.glyphs[i], across.phase, down.phase);
        if (!mask || mask->color || mask->width <= 0 || mask->height <= 0) continue;
        const int x = int(across.whole) + mask->left, y = int(down.whole) + mask->top;
        const gfx::IRect r{x, y, x + mask->width, y + mask->height};
        if (!any) area = r;
        else area = {std::min(area.left, r.left), std::min(area.top, r.top), std::max(area.right, r.right),
                     std::max(area.bottom, r.bottom)};
        any = true;
        placed.push_back({mask, g.run.glyphs[i], across.phase, down.phase, x, y});
    }
    if (!any || !area.intersect(limit)) return nullptr;
    auto out = std::make_shared<Mask>();
    out->area = area;
    out->coverage.assign(size_t(area.width()) * size_t(area.height()), 0);
    // Making later masks may have evicted earlier ones: then each is looked up again (a hit)
    // and used at once.
    const bool stillValid = cache.evictions() == evictions;
    std::vector<uint8_t> corrected;
    for (const Placed& p : placed) {
        const render::text::GlyphMask* found = stillValid ? p.mask : cache.mask(*strike, p.glyph, p.phaseX, p.phaseY);
        if (!found || found->color) continue;
        const render::text::GlyphMask& mask = *found;
        // The mask's columns and rows inside the area.
        const int x0 = std::max(p.x, area.left), x1 = std::min(p.x + mask.width, area.right);
        const int y0 = std::max(p.y, area.top), y1 = std::min(p.y + mask.height, area.bottom);
        if (x0 >= x1 || y0 >= y1) continue;
        const int count = x1 - x0, rows = y1 - y0;
        const uint8_t* src = mask.pixels.data() + size_t(y0 - p.y) * size_t(mask.width) + size_t(x0 - p.x);
        size_t stride = size_t(mask.width);
        if (gammaTable) {
            corrected.resize(size_t(count) * size_t(rows));
            for (int r = 0; r < rows; ++r)
                for (int i = 0; i < count; ++i)
                    corrected[size_t(r) * size_t(count) + size_t(i)] = (*gammaTable)[src[size_t(r) * stride + size_t(i)]];
            src = corrected.data();
            stride = size_t(count);
        }
        // Glyph over glyph, as drawing them one after another would composite.
        render::text::coverageOver(out->coverage.data() + size_t(y0 - area.top) * size_t(area.width()) +
                                       size_t(x0 - area.left),
                                   size_t(area.width()), src, stride, count, rows);
    }
    return out;
}

}  // namespace

bool hasUnpreparedGlyphRuns(const DecodedBuffer& buffer) {
    for (const DecodedOp& op : buffer.ops)
        if (op.op == Op::kDrawGlyphRun && op.glyphs && !op.glyphMask) return true;
    return false;
}

// The coverage table for the paint's colour (unpremultiplied) under the gamma, or none. A
// shaded paint has no one colour: it takes the middle grey (127, 128, 127), as Skia's does.
static const std::array<uint8_t, 256>* gammaTableFor(const DecodedPaint& paint, const render::text::GlyphMaskGamma* gamma) {
    if (gamma == nullptr) return nullptr;
    if (paint.shader) return &gamma->table(render::text::GlyphMaskGamma::luminance(127, 128, 127));
    const PremulColor& c = paint.color;
    auto level = [&](float v) {
        return uint8_t(std::lround(std::clamp(c.a > 0 ? v / c.a : 0.0f, 0.0f, 1.0f) * 255));
    };
    return &gamma->table(render::text::GlyphMaskGamma::luminance(level(c.r), level(c.g), level(c.b)));
}

void prepareGlyphRuns(DecodedBuffer& buffer, render::text::GlyphCache& cache, const gfx::IRect& limit,
                      const render::text::GlyphMaskGamma* gamma) {
    if (!hasUnpreparedGlyphRuns(buffer)) return;
    // Colour glyphs become several ops, so then the ops are rebuilt; otherwise runs keep their
    // place and only runs that draw nothing are taken out (ops are large: most stay unmoved).
    bool rebuild = false;
    for (const DecodedOp& op : buffer.ops)
        if (op.op == Op::kDrawGlyphRun && op.glyphs && !op.glyphMask &&
            render::text::GlyphCache::hasColorStrikes(*op.glyphs->typeface))
            rebuild = true;
    std::vector<DecodedOp> rebuilt;
    if (rebuild) rebuilt.reserve(buffer.ops.size());
    size_t kept = 0;
    auto keep = [&](DecodedOp& op, size_t at) {
        if (rebuild) rebuilt.push_back(std::move(op));
        else if (kept++ != at) buffer.ops[kept - 1] = std::move(op);
    };
    std::vector<gfx::Matrix> matrices{gfx::Matrix()};
    for (size_t i = 0; i < buffer.ops.size(); ++i) {
        DecodedOp& op = buffer.ops[i];
        switch (op.op) {
            case Op::kSave:
            case Op::kSaveLayer: matrices.push_back(matrices.back()); break;
            case Op::kRestore:
                if (matrices.size() > 1) matrices.pop_back();
                break;
            case Op::kSetMatrix: matrices.back() = op.matrix; break;
            default: break;
        }
        if (op.op != Op::kDrawGlyphRun || !op.glyphs || op.glyphMask) {
            keep(op, i);
            continue;
        }
        const DecodedGlyphRun& g = *op.glyphs;
        if (!(g.run.font.size > 0)) continue;  // nothing to draw at size 0 or less
        if (render::text::GlyphCache::hasColorStrikes(*g.typeface)) {
            colorGlyphImages(op, cache, &rebuilt);
            continue;
        }
        const gfx::Matrix& m = matrices.back();
        const auto transform = op.paint.style == gfx::PaintStyle::kFill && !op.paint.hasMaskFilter
                                   ? maskTransform(m, g.run.font.size)
                                   : std::nullopt;
        if (transform) {
            std::shared_ptr<const Mask> mask =
                deviceCoverage(g, m, *transform, cache, limit, gammaTableFor(op.paint, gamma));
            if (!mask) continue;
            op.glyphMask = std::move(mask);
            keep(op, i);
            continue;
        }
        op.op = Op::kDrawPath;
        op.path = outlinePath(g);
        op.glyphs = nullptr;
        keep(op, i);
    }
    if (rebuild) buffer.ops = std::move(rebuilt);
    else buffer.ops.resize(kept);
}

}  // namespace tarvo::raster
