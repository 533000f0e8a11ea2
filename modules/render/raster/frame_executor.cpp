#include "frame_executor.h"

#include "glyph_draws.h"
#include "text/glyph_rows.h"

#include "blend.h"
#include "blend_rows.h"
#include "continuous_fill.h"
#include "falloff_rows.h"
#include "image_filter.h"
#include "image_sampler.h"
#include "pixel_rows.h"
#include "shading.h"

#include "lanes/lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace tarvo::raster {

namespace {

using gfx::IRect;
using gfx::Matrix;
using gfx::Rect;

inline unsigned div255(unsigned v) { return (v + 128 + ((v + 128) >> 8)) >> 8; }

// Limits that keep any one draw's rasterisation bounded in time: a stroke wider than this
// many device pixels covers any surface anyway, and a path cut into more dashes than this
// is drawn solid.
constexpr double kMaxStrokePixels = 65536;
constexpr double kMaxDashes = 100000;

// How much stroking work grows with the matrix. With perspective, strokes are made in
// local units (and projected afterwards), so only the local width counts; the device
// scale there is unbounded near the eye and says nothing about the work.
double lengthScale(const Matrix& m) {
    if (m.hasPerspective()) return 1.0;
    return std::max(double(m.getMaxScale()), 1e-9);
}

// Length of the control polygon: at least the path's length.
double controlLength(const gfx::Path& p) {
    double length = 0;
    const auto& pts = p.points();
    for (size_t i = 1; i < pts.size(); ++i) length += std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
    return length;
}

struct PixelTarget {
    uint8_t* base = nullptr;  // the pixel at (area.left, area.top)
    size_t rowBytes = 0;
    PixelFormat format = PixelFormat::kRGBA8888;
    IRect area;
    uint8_t* at(int x, int y) const {
        return base + size_t(y - area.top) * rowBytes + size_t(x - area.left) * bytesPerPixel(format);
    }
};

struct Clip {
    IRect bounds;                      // nothing outside is visible; empty: nothing at all
    std::shared_ptr<const Mask> mask;  // partial coverage over mask->area ⊇ bounds; null: full
    unsigned coverage(int x, int y) const { return mask ? mask->at(x, y) : 255u; }
};

struct Layer {
    Layer() = default;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;
    // Its large buffers go back to the scratch store for the next frame's layers.
    ~Layer() {
        if (!scratch) return;
        scratch->give(std::move(pixels));
        scratch->give(std::move(filteredBytes.bytes));
    }
    ScratchBytes* scratch = nullptr;
    std::vector<uint8_t> pixels;
    IRect filterLimit;  // how far a filtered layer's stages may reach
    IRect visible;      // what its result can show: the clip it was opened under
    IRect fullArea;     // its extent over all bands
    PixelTarget target;
    bool hasPaint = false;
    DecodedPaint paint;
    Matrix matrix;        // the matrix it was opened under (its filter's scale)
    // A filtered layer's result, made once all bands have drawn it: in bytes (as target's
    // format) where the filter ran on them, else in float.
    FilterImage filtered;
    FilterBytes filteredBytes;
    bool inBytes = false;
};

// Integer source-over of premultiplied 8888 pixels of src onto dst over r, scaled by alpha8
// and the clip's coverage.
void srcOver8888(const PixelTarget& src, const PixelTarget& dst, const IRect& r, const Clip& clip, unsigned alpha8) {
    if (!clip.mask && alpha8 == 255) {
        for (int y = r.top; y < r.bottom; ++y) pixelsOverRow8888(dst.at(r.left, y), src.at(r.left, y), r.width());
        return;
    }
    if (!clip.mask) {
        // Branch-free so the compiler can vectorise it.
        for (int y = r.top; y < r.bottom; ++y) {
            const uint8_t* in = src.at(r.left, y);
            uint8_t* out = dst.at(r.left, y);
            int n = r.width() * 4;
            for (int i = 0; i < n; i += 4) {
                unsigned sa = div255(in[i + 3] * alpha8);
                for (int c = 0; c < 4; ++c)
                    out[i + c] = uint8_t(std::min(255u, div255(in[i + c] * alpha8) + div255(out[i + c] * (255 - sa))));
            }
        }
        return;
    }
    for (int y = r.top; y < r.bottom; ++y) {
        const uint8_t* in = src.at(r.left, y);
        uint8_t* out = dst.at(r.left, y);
        for (int x = r.left; x < r.right; ++x, in += 4, out += 4) {
            unsigned k = div255(alpha8 * clip.mask->at(x, y));
            if (!k || !in[3]) continue;
            unsigned sa = div255(in[3] * k);
            for (int c = 0; c < 4; ++c) out[c] = uint8_t(std::min(255u, div255(in[c] * k) + div255(out[c] * (255 - sa))));
        }
    }
}

struct State {
    Matrix matrix;
    Clip clip;
    // The clip's bounds as they would be without the band: the same in every band, so what
    // all bands share (a filtered layer's area, a blurred mask) is laid out alike in each.
    IRect fullClip;
    std::shared_ptr<Layer> layer;
};

// A program-shaded draw's colours before its paint's alpha and colour filter, worked out once
// for all bands with the rows spread over the whole pool (a dock-sized glass surface lies
// under few bands, so their threads alone would leave most of the pool waiting). Each pixel's
// colour depends on its position alone, so the bands' pixels are those they would shade.
struct ShadedRows {
    IRect area;
    std::vector<PremulColor> colors;
    // The colours of [left, right) of row y; null where the rows do not hold them all.
    const PremulColor* span(int left, int right, int y) const {
        if (left < area.left || right > area.right || y < area.top || y >= area.bottom) return nullptr;
        return colors.data() + size_t(y - area.top) * size_t(area.width()) + size_t(left - area.left);
    }
};

// What the bands of one buffer share: filtered layers (one over the whole area, each band
// drawing its own rows) and blurred masks, keyed by the index of the op that makes them.
class SharedWork {
public:
    std::shared_ptr<Layer> layer(size_t key, const std::function<std::shared_ptr<Layer>()>& make) {
        std::lock_guard lock(mutex_);
        auto& slot = layers_[key];
        if (!slot) slot = make();
        return slot;
    }
    std::shared_ptr<Layer> findLayer(size_t key) {
        std::lock_guard lock(mutex_);
        auto it = layers_.find(key);
        return it == layers_.end() ? nullptr : it->second;
    }
    void forgetLayer(size_t key) {
        std::lock_guard lock(mutex_);
        layers_.erase(key);
    }
    // Masks are stored between the bands' runs, never while they draw.
    std::map<size_t, Mask> masks;
    // Each op's device bounds under the matrix it is drawn with, worked out once for all
    // bands: a draw clear of a band's clip is skipped there. Empty: nothing is skipped.
    std::vector<std::optional<IRect>> drawBounds;
    FlattenedPaths flattened;  // the buffer's curves cut into lines once
    // Program-shaded draws' colours by op, stored between the bands' runs, never while they draw.
    std::map<size_t, ShadedRows> shaded;
    ScratchBytes* scratch = nullptr;  // where layers take their pixels from

private:
    std::mutex mutex_;
    std::map<size_t, std::shared_ptr<Layer>> layers_;
};

// The rows a band owns in layers that reach beyond the surface: the first and last bands
// take everything above and below it.
struct BandRows {
    int top, bottom;
};

// What a draw paints with: one colour, an image or a shader (both scaled by the paint's
// alpha), then the paint's colour filter.
struct Source {
    PremulColor color;
    const ImageSampler* sampler = nullptr;
    float alpha = 1;
    const ShaderContext* shader = nullptr;
    const ColorFilterNode* filter = nullptr;
    const std::function<PremulColor(int, int)>* custom = nullptr;  // a mesh's own colours
    // The sampler's image is alpha-only: its alpha masks the paint's shader (at the paint's
    // alpha) or else color (the paint's, alpha included).
    bool tintAlphaOnly = false;
    bool uniform() const { return !sampler && !shader && !filter && !custom; }
    PremulColor at(int x, int y) const {
        if (uniform()) return color;
        if (custom) return (*custom)(x, y);
        return sampler ? fromSample(x, y, sampler->sample(x, y)) : fromSample(x, y, {});
    }
    // Source colours of count pixels from (x, y), in place of the sampler's colours there
    // (as at() gives them): a blit samples and filters whole rows at a time.
    void fromSampledRow(int x, int y, int count, PremulColor* colors) const {
        // An image at full alpha, untinted, is its samples (each times 1).
        if (!(sampler && !tintAlphaOnly && !shader && alpha == 1))
            for (int i = 0; i < count; ++i) colors[i] = unfiltered(x + i, y, colors[i]);
        if (filter) applyColorFilterRow(*filter, colors, count);
    }
    // Source colours of count pixels in place of the shader's colours there (no sampler).
    void fromShadedRow(PremulColor* colors, int count) const {
        for (int i = 0; i < count; ++i) {
            const PremulColor& c = colors[i];
            colors[i] = {c.r * alpha, c.g * alpha, c.b * alpha, c.a * alpha};
        }
        if (filter) applyColorFilterRow(*filter, colors, count);
    }

private:
    PremulColor fromSample(int x, int y, const PremulColor& sampled) const {
        PremulColor c = unfiltered(x, y, sampled);
        return filter ? applyColorFilter(*filter, c) : c;
    }
    // The colour before the paint's colour filter; sampled is the sampler's (if any).
    PremulColor unfiltered(int x, int y, const PremulColor& sampled) const {
        PremulColor c;
        if (sampler && tintAlphaOnly) {
            float a = sampled.a;
            PremulColor base = color;
            if (shader) {
                base = shader->at(x, y);
                a *= alpha;
            }
            c = {base.r * a, base.g * a, base.b * a, base.a * a};
        } else {
            c = sampler ? sampled : shader ? shader->at(x, y) : color;
            if (sampler || shader) c = {c.r * alpha, c.g * alpha, c.b * alpha, c.a * alpha};
        }
        return c;
    }
};

// The paint's source: its colour, or its shader under the device matrix; false when the
// shader cannot be placed (a singular matrix), which draws nothing. keepRange: the target is
// half-float, which keeps runtime effect colours outside 0…alpha.
bool paintSource(const DecodedPaint& p, const Matrix& m, bool keepRange, std::optional<ShaderContext>* context,
                 Source* src) {
    src->color = p.color;
    src->alpha = p.color.a;
    if (p.shader) {
        *context = ShaderContext::make(*p.shader, m, p.color, keepRange);
        if (!*context) return false;
        src->shader = &**context;
    }
    if (p.colorFilter) {
        if (src->shader) src->filter = p.colorFilter.get();
        else src->color = applyColorFilter(*p.colorFilter, p.color);
    }
    return true;
}

// How far a stroke can reach outside its path's bounds, in local units: half its width (a
// hairline's pixel counted as width 1), times the miter limit at miter joins, and a square
// cap's half diagonal.
float strokeReach(const DecodedPaint& p) {
    float r = std::max(p.strokeWidth, 1.f) / 2;
    if (p.join == gfx::StrokeJoin::kMiter) r *= std::max(1.f, p.miter);
    if (p.cap == gfx::StrokeCap::kSquare) r = std::max(r, p.strokeWidth * 0.7072f);
    return r;
}

// The device area a draw can touch, or none where it is unbounded. shapeOnly: the area of the
// shape itself, a blurred mask's reach left out; margin: whole pixels added on every side.
std::optional<IRect> opDeviceBounds(const DecodedOp& op, const Matrix& m, bool shapeOnly = false, int margin = 2) {
    Rect local;
    switch (op.op) {
        case gfx::cmd::Op::kDrawPaint: return std::nullopt;
        case gfx::cmd::Op::kDrawImageRect: local = op.rect; break;
        case gfx::cmd::Op::kDrawGlyphRun:
            // Prepared coverage is in device pixels already.
            if (!op.glyphMask) return IRect{};
            return op.glyphMask->area();
        case gfx::cmd::Op::kDrawVertices: {
            const auto& p = op.vertices->positions;
            if (p.empty()) return IRect{};
            local = {p[0].x, p[0].y, p[0].x, p[0].y};
            for (const auto& v : p)
                local = {std::min(local.left, v.x), std::min(local.top, v.y), std::max(local.right, v.x),
                         std::max(local.bottom, v.y)};
            break;
        }
        default: {
            const DecodedPaint& p = op.paint;
            if (p.hasMaskFilter && !shapeOnly) return std::nullopt;
            const bool stroke = op.forceStroke || p.style != gfx::PaintStyle::kFill;
            if (op.path.isInverseFillType() && !stroke) return std::nullopt;
            local = op.path.getBounds();
            if (stroke) local = local.makeOutset(strokeReach(p), strokeReach(p));
        }
    }
    Rect dev = m.mapRect(local);
    if (!dev.isFinite()) return std::nullopt;
    IRect area = dev.roundOut();
    return IRect{area.left - margin, area.top - margin, area.right + margin, area.bottom + margin};
}

// Narrows band-free clip bounds by a clip op under matrix m, by the same steps a band
// narrows its own.
void narrowFullClip(const DecodedOp& op, const Matrix& m, IRect& fullClip) {
    if (op.clipIntersect == op.path.isInverseFillType() || fullClip.isEmpty()) return;
    IRect limit;
    Rect dev = m.mapRect(op.isRect ? op.rect : op.path.getBounds());
    if (op.isRect && m.rectStaysRect() && (!op.clipAA || dev.round().toRect() == dev)) limit = dev.round();
    else if (!dev.isFinite()) limit = fullClip;
    else {
        limit = m.mapRect(op.path.getBounds()).roundOut();
        limit = {limit.left - 1, limit.top - 1, limit.right + 1, limit.bottom + 1};
    }
    if (!fullClip.intersect(limit)) fullClip = {};
}

// A draw's mask-filter sigma in device pixels.
float maskDeviceSigma(const DecodedPaint& p, const Matrix& m) {
    float sigma = p.maskFilter.sigma;
    if (p.maskFilter.respectMatrix) sigma *= m.hasPerspective() ? 1.f : std::max(m.getMaxScale(), 0.f);
    return sigma;
}

// Runs a buffer over one band of the surface, a stretch of ops at a time: the executor
// stops every band where work that reads across bands (a filter, a blurred mask) has to
// run once over everything the bands drew.
class BandRenderer {
public:
    BandRenderer(const DecodedBuffer& buffer, Surface& surface, const IRect& band, BandRows rows, SharedWork& shared,
                 WorkerPool* pool)
        : buffer_(buffer), shared_(shared), pool_(pool), rows_(rows),
          surfaceArea_(IRect::makeWH(surface.width(), surface.height())) {
        base_.base = surface.row(band.top);
        base_.rowBytes = surface.rowBytes();
        base_.format = surface.format();
        base_.area = {0, band.top, surface.width(), band.bottom};
        State s;
        s.clip.bounds = band;
        s.fullClip = IRect::makeWH(surface.width(), surface.height());
        stack_.push_back(std::move(s));
    }

    void useRasterizer(CoverageRasterizer& coverage) { coverage_ = &coverage; }
    const State& current() const { return stack_.back(); }

    // Ops from..to-1, none of which needs the other bands.
    void runOps(size_t from, size_t to) {
        const bool culled = shared_.drawBounds.size() == buffer_.ops.size();
        for (size_t i = from; i < to; ++i) {
            const DecodedOp& op = buffer_.ops[i];
            // Draws paint nothing outside the clip's bounds.
            if (culled && shared_.drawBounds[i] && !shared_.drawBounds[i]->intersects(top().clip.bounds)) continue;
            current_ = i;
            blender_ = op.hasPaint && op.paint.blender ? &op.paint : nullptr;
            if (!shared_.shaded.empty())
                if (auto it = shared_.shaded.find(i); it != shared_.shaded.end()) shaded_ = &it->second;
            dispatch(op);
            blender_ = nullptr;
            shaded_ = nullptr;
        }
    }

    // The pixels a program-shaded draw (op index) can shade in this band: its device bounds
    // within the clip's.
    IRect shadedArea(size_t index) const {
        const std::optional<IRect>& bounds = shared_.drawBounds.size() == buffer_.ops.size()
                                                 ? shared_.drawBounds[index] : std::optional<IRect>{};
        IRect area = current().clip.bounds;
        if (!bounds || !area.intersect(*bounds)) return {};
        return area;
    }
    // The context the draw's shader has here, as the draw makes it (the same in every band).
    std::optional<ShaderContext> shaderContext(size_t index) const {
        const DecodedPaint& p = buffer_.ops[index].paint;
        if (!p.shader) return std::nullopt;
        return ShaderContext::make(*p.shader, current().matrix, p.color, keepsRange());
    }

    // A draw with an image filter, first half: drawn plainly into an implicit layer (one for
    // all bands) bounded by the draw's own pixels, with no margin, as Skia sizes it: a
    // filter that repeats its input's edges (a transform's sampling) repeats the draw's edge.
    void beginFilteredDraw(size_t index) {
        const DecodedOp& op = buffer_.ops[index];
        current_ = index;
        DecodedOp layer;
        layer.op = gfx::cmd::Op::kSaveLayer;
        layer.hasPaint = true;
        layer.paint.color = {0, 0, 0, 1};
        layer.paint.blend = op.paint.blend;
        layer.paint.imageFilter = op.paint.imageFilter;
        std::optional<IRect> bounds = opDeviceBounds(op, current().matrix, false, 0);
        saveLayer(layer, index, bounds ? &*bounds : nullptr);
        DecodedOp plain = op;
        plain.paint.imageFilter = nullptr;
        plain.paint.blend = gfx::BlendMode::kSrcOver;
        dispatch(plain);
    }

    // Closes the innermost save or layer (a filtered one composites its shared result).
    void restoreOne() {
        if (stack_.size() > 1) restore();
    }

    // What a backdrop reads: the pixels under the current layer (this band's rows of
    // them), the extent they have over all bands, and the rows this band owns.
    const PixelTarget& currentTarget() const { return target(); }
    IRect deviceBounds() const {
        for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
            if (it->layer) return it->layer->fullArea;
        return surfaceArea_;
    }
    BandRows rows() const { return rows_; }
    // The area over all bands that a layer opened by op covers (without a filter's reach).
    IRect layerArea(const DecodedOp& op) const {
        IRect area = current().fullClip;
        if (op.hasBounds && !area.intersect(current().matrix.mapRect(op.rect).roundOut())) area = {};
        return area;
    }

    // A layer with a backdrop: opened, then filled with the filtered backdrop (made once
    // for all bands) in place of transparency.
    void openBackdropLayer(size_t index, const FilterImage& backdrop) {
        current_ = index;
        saveLayer(buffer_.ops[index], index);
        const Layer& layer = *top().layer;
        IRect r = backdrop.bounds;
        if (!r.intersect(layer.target.area) || !r.intersect(top().clip.bounds)) return;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) storePixel(layer.target.format, layer.target.at(x, y), backdrop.at(x, y));
    }

    // A draw whose blurred mask was made for all bands: its rows of it.
    void drawSharedMask(size_t index) {
        current_ = index;
        dispatch(buffer_.ops[index]);
    }

    // The device area a draw can touch, or none where it is unbounded.
    std::optional<IRect> drawDeviceBounds(const DecodedOp& op) const { return opDeviceBounds(op, current().matrix); }

private:

    void dispatch(const DecodedOp& op) {
        {
            switch (op.op) {
                case gfx::cmd::Op::kSave: save(); break;
                case gfx::cmd::Op::kSaveLayer: saveLayer(op, current_); break;
                case gfx::cmd::Op::kRestore: restore(); break;
                case gfx::cmd::Op::kSetMatrix: stack_.back().matrix = op.matrix; break;
                case gfx::cmd::Op::kClipRect:
                case gfx::cmd::Op::kClipRRect:
                case gfx::cmd::Op::kClipPath: clip(op); break;
                case gfx::cmd::Op::kDrawImageRect: drawImage(op); break;
                case gfx::cmd::Op::kDrawVertices: drawVertices(op); break;
                case gfx::cmd::Op::kDrawGlyphRun: drawGlyphMask(op); break;
                default: drawShape(op); break;
            }
        }
    }

    State& top() { return stack_.back(); }
    const PixelTarget& target() const {
        for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
            if (it->layer) return it->layer->target;
        return base_;
    }

    void save() {
        State s;
        s.matrix = top().matrix;
        s.clip = top().clip;
        s.fullClip = top().fullClip;
        stack_.push_back(std::move(s));
    }

    // Opens a layer. A filtered one (key: the op that opens it) is one layer for all bands
    // over the whole clip, grown by what the filter pulls in and cut to the layer's bounds
    // (deviceBounds: an implicit layer's, in device space); each band draws its own rows.
    void saveLayer(const DecodedOp& op, size_t key, const IRect* deviceBounds = nullptr) {
        State& cur = top();
        const bool filtered = op.hasPaint && op.paint.imageFilter;
        const PixelTarget& parent = target();
        const PixelFormat format = (op.layerFlags & gfx::kSaveLayerF16ColorType) ? PixelFormat::kF16 : parent.format;
        auto makeLayer = [&](const IRect& area) {
            auto layer = std::make_shared<Layer>();
            layer->target.format = format;
            layer->target.area = area;
            layer->target.rowBytes = size_t(std::max(area.width(), 0)) * bytesPerPixel(format);
            const size_t size = layer->target.rowBytes * size_t(std::max(area.height(), 0));
            layer->scratch = shared_.scratch;
            layer->pixels = shared_.scratch ? shared_.scratch->takeZeroed(size) : std::vector<uint8_t>(size);
            layer->target.base = layer->pixels.data();
            layer->hasPaint = op.hasPaint;
            layer->paint = op.paint;
            layer->matrix = cur.matrix;
            return layer;
        };
        IRect bounds = cur.fullClip;
        if (op.hasBounds && !bounds.intersect(cur.matrix.mapRect(op.rect).roundOut())) bounds = {};
        if (deviceBounds && !bounds.intersect(*deviceBounds)) bounds = {};
        std::shared_ptr<Layer> layer;
        IRect area, fullArea;
        if (filtered) {
            fullArea = cur.fullClip;
            if (!fullArea.isEmpty()) {
                int outset = filterOutset(*op.paint.imageFilter, cur.matrix);
                fullArea = {fullArea.left - outset, fullArea.top - outset, fullArea.right + outset,
                            fullArea.bottom + outset};
            }
            const IRect filterLimit = fullArea;
            if (op.hasBounds && !fullArea.intersect(cur.matrix.mapRect(op.rect).roundOut())) fullArea = {};
            if (deviceBounds && !fullArea.intersect(*deviceBounds)) fullArea = {};
            layer = shared_.layer(key, [&] {
                auto l = makeLayer(fullArea);
                l->filterLimit = filterLimit;
                l->visible = cur.fullClip;
                return l;
            });
            // This band's rows of it.
            area = fullArea;
            if (!area.intersect({fullArea.left, rows_.top, fullArea.right, rows_.bottom})) area = {};
        } else {
            area = cur.clip.bounds;
            if (!area.intersect(bounds)) area = {};
            fullArea = bounds;
            layer = makeLayer(area);
        }
        layer->fullArea = fullArea;
        if ((op.layerFlags & gfx::kSaveLayerInitWithPrevious) && !area.isEmpty()) {
            IRect copy = area;
            if (copy.intersect(parent.area))
                for (int y = copy.top; y < copy.bottom; ++y)
                    for (int x = copy.left; x < copy.right; ++x)
                        storePixel(format, layer->target.at(x, y), loadPixel(parent.format, parent.at(x, y)));
        }
        State s;
        s.matrix = cur.matrix;
        s.clip = cur.clip;
        s.clip.bounds = area;
        s.fullClip = fullArea;
        // The parent's clip applies when the filtered result is composited.
        if (filtered) s.clip.mask = nullptr;
        s.layer = std::move(layer);
        stack_.push_back(std::move(s));
    }

    void restore() {
        if (stack_.size() <= 1) return;
        std::shared_ptr<Layer> layer = std::move(top().layer);
        stack_.pop_back();
        if (layer && layer->hasPaint && layer->paint.imageFilter) compositeFiltered(*layer);
        else if (layer) compositeLayer(*layer);
    }

    // Draws a finished layer back through the clip it was opened under, with the layer
    // paint's alpha, colour filter and blend mode.
    void compositeLayer(const Layer& layer) {
        const IRect& area = layer.target.area;
        if (area.isEmpty()) return;
        const PixelTarget& parent = target();
        const Clip& clip = top().clip;
        float alpha = layer.hasPaint ? layer.paint.color.a : 1.f;
        gfx::BlendMode mode = layer.hasPaint ? layer.paint.blend : gfx::BlendMode::kSrcOver;
        const ColorFilterNode* filter = layer.hasPaint ? layer.paint.colorFilter.get() : nullptr;
        IRect r = area;
        if (!r.intersect(clip.bounds)) return;
        bool bytes8888 = parent.format == PixelFormat::kRGBA8888 || parent.format == PixelFormat::kBGRA8888;
        if (bytes8888 && layer.target.format == parent.format && mode == gfx::BlendMode::kSrcOver && !filter) {
            // Integer source-over of premultiplied bytes, the layer scaled by its alpha.
            srcOver8888(layer.target, parent, r, clip, unitToByte(alpha));
            return;
        }
        if (bytes8888 && layer.target.format == parent.format && !filter) {
            blendLayerPixels(layer.target, parent, r, clip, mode, alpha);
            return;
        }
        blendLayerRows(parent, r, clip, mode, [&](int x, int y) {
            PremulColor s = loadPixel(layer.target.format, layer.target.at(x, y));
            s = {s.r * alpha, s.g * alpha, s.b * alpha, s.a * alpha};
            return filter ? applyColorFilter(*filter, s) : s;
        });
    }

    // The clip's coverage of row y from x rightwards; null where the clip has no mask.
    static const uint8_t* clipCoverage(const Clip& clip, int x, int y) {
        if (!clip.mask) return nullptr;
        const Mask& m = *clip.mask;
        return &m.coverage[size_t(y - m.area.top) * m.area.width() + size_t(x - m.area.left)];
    }

    // Blends r of a layer's 8888 pixels, times alpha, onto the parent's (the same format) with
    // mode through the clip's coverage, in lanes.
    void blendLayerPixels(const PixelTarget& layer, const PixelTarget& parent, const IRect& r, const Clip& clip,
                          gfx::BlendMode mode, float alpha) {
        const BlendRowKernels& kernels = blendRowKernels();
        for (int y = r.top; y < r.bottom; ++y)
            kernels.blendPixelsRow(int(mode), layer.at(r.left, y), alpha, parent.at(r.left, y),
                                   clipCoverage(clip, r.left, y), r.width(), parent.format == PixelFormat::kBGRA8888);
    }

    // Blends each row of r's colours (source(x, y), premultiplied) onto the parent with mode
    // through the clip's coverage, in lanes: an 8888 parent's bytes directly, any other
    // format's pixels (F16, A8) as floats, loaded and stored around the blend. Either way
    // the bytes of blend() a pixel at a time, mixed by the coverage; a pixel the clip does
    // not cover is not written.
    template <typename Source>
    void blendLayerRows(const PixelTarget& parent, const IRect& r, const Clip& clip, gfx::BlendMode mode,
                        Source&& source) {
        const int width = r.width();
        sampled_.resize(size_t(width));
        const BlendRowKernels& kernels = blendRowKernels();
        const bool bytes8888 = parent.format == PixelFormat::kRGBA8888 || parent.format == PixelFormat::kBGRA8888;
        if (!bytes8888) parentRow_.resize(size_t(width));
        for (int y = r.top; y < r.bottom; ++y) {
            const uint8_t* cov = clipCoverage(clip, r.left, y);
            for (int i = 0; i < width; ++i) sampled_[size_t(i)] = source(r.left + i, y);
            if (bytes8888) {
                kernels.blendRow(int(mode), &sampled_[0].r, 4, parent.at(r.left, y), cov, width,
                                 parent.format == PixelFormat::kBGRA8888);
                continue;
            }
            for (int i = 0; i < width; ++i) parentRow_[size_t(i)] = loadPixel(parent.format, parent.at(r.left + i, y));
            kernels.blendFloatRow(int(mode), &sampled_[0].r, 4, &parentRow_[0].r, cov, width);
            for (int i = 0; i < width; ++i)
                if (!cov || cov[i]) storePixel(parent.format, parent.at(r.left + i, y), parentRow_[size_t(i)]);
        }
    }

    // Composites this band's rows of a filtered layer's result through the clip with the
    // layer's alpha, colour filter and blend mode.
    void compositeFiltered(const Layer& layer) {
        const FilterImage& out = layer.filtered;
        const PixelTarget& parent = target();
        const Clip& clip = top().clip;
        const FilterBytes& bytes = layer.filteredBytes;
        PixelTarget result{const_cast<uint8_t*>(bytes.bytes.data()), size_t(bytes.bounds.width()) * 4,
                           layer.target.format, bytes.bounds};
        IRect r = layer.inBytes ? bytes.bounds : out.bounds;
        if (!r.intersect(clip.bounds)) return;
        const float alpha = layer.paint.color.a;
        if (layer.inBytes && result.format == parent.format && layer.paint.blend == gfx::BlendMode::kSrcOver &&
            !layer.paint.colorFilter) {
            srcOver8888(result, parent, r, clip, unitToByte(alpha));
            return;
        }
        const bool bytes8888 = parent.format == PixelFormat::kRGBA8888 || parent.format == PixelFormat::kBGRA8888;
        if (bytes8888 && layer.inBytes && result.format == parent.format && !layer.paint.colorFilter) {
            blendLayerPixels(result, parent, r, clip, layer.paint.blend, alpha);
            return;
        }
        blendLayerRows(parent, r, clip, layer.paint.blend, [&](int x, int y) {
            PremulColor s = layer.inBytes ? loadPixel(result.format, result.at(x, y)) : out.at(x, y);
            s = {s.r * alpha, s.g * alpha, s.b * alpha, s.a * alpha};
            return layer.paint.colorFilter ? applyColorFilter(*layer.paint.colorFilter, s) : s;
        });
    }

    void clip(const DecodedOp& op) {
        State& s = top();
        Clip& c = s.clip;
        const Matrix& m = s.matrix;
        bool keepInside = op.clipIntersect != op.path.isInverseFillType();
        narrowFullClip(op, m, s.fullClip);
        if (c.bounds.isEmpty()) return;
        if (keepInside && op.isRect && m.rectStaysRect()) {
            Rect dev = m.mapRect(op.rect);
            IRect exact = dev.round();
            if (!op.clipAA || exact.toRect() == dev) {
                if (!c.bounds.intersect(exact)) c.bounds = {};
                return;
            }
        }
        IRect area = c.bounds;
        if (keepInside) {
            IRect shapeArea = m.mapRect(op.path.getBounds()).roundOut();
            shapeArea = {shapeArea.left - 1, shapeArea.top - 1, shapeArea.right + 1, shapeArea.bottom + 1};
            if (!area.intersect(shapeArea)) {
                c.bounds = {};
                return;
            }
        }
        if (!keepInside) {
            differenceClip(op, area);
            return;
        }
        Mask shape{area, std::vector<uint8_t>(size_t(area.width()) * area.height(), 0)};
        Shape geometry;
        geometry.path = &op.path;
        geometry.matrix = m;
        geometry.antiAlias = op.clipAA;
        geometry.flattened = sharedFlattening(op);
        // A clip that maps to non-finite coordinates keeps nothing (or, as a difference, all).
        if (m.mapRect(op.path.getBounds()).isFinite()) coverage_->rasterize(geometry, &shape);
        if (!keepInside)
            for (uint8_t& v : shape.coverage) v = uint8_t(255u - v);
        if (c.mask) combineRows(&shape, *c.mask);
        c.bounds = area;
        c.mask = std::make_shared<Mask>(std::move(shape));
    }

    // A clip that keeps what is outside a shape: only the shape's bounds (and a pixel round
    // them) are rasterised and inverted; the rest of the clip keeps its coverage. A shape
    // clear of the clip, or one that maps to non-finite coordinates, leaves it as it is.
    void differenceClip(const DecodedOp& op, const IRect& area) {
        Clip& c = top().clip;
        const Matrix& m = top().matrix;
        const Rect dev = m.mapRect(op.path.getBounds());
        if (!dev.isFinite()) return;
        IRect inner = dev.roundOut();
        inner = {inner.left - 1, inner.top - 1, inner.right + 1, inner.bottom + 1};
        if (!inner.intersect(area)) return;
        Mask shape{inner, std::vector<uint8_t>(size_t(inner.width()) * inner.height(), 0)};
        Shape geometry;
        geometry.path = &op.path;
        geometry.matrix = m;
        geometry.antiAlias = op.clipAA;
        geometry.flattened = sharedFlattening(op);
        coverage_->rasterize(geometry, &shape);
        const int width = area.width();
        Mask result{area, {}};
        if (c.mask) {
            result.coverage.resize(size_t(width) * area.height());
            for (int y = area.top; y < area.bottom; ++y)
                std::memcpy(result.coverage.data() + size_t(y - area.top) * width,
                            &c.mask->coverage[size_t(y - c.mask->area.top) * c.mask->area.width() +
                                              (area.left - c.mask->area.left)],
                            size_t(width));
        } else {
            result.coverage.assign(size_t(width) * area.height(), 255);
        }
        const int innerWidth = inner.width();
        for (int y = inner.top; y < inner.bottom; ++y) {
            uint8_t* row = result.coverage.data() + size_t(y - area.top) * width + (inner.left - area.left);
            const uint8_t* cut = shape.coverage.data() + size_t(y - inner.top) * innerWidth;
            if (c.mask)
                for (int i = 0; i < innerWidth; ++i) row[i] = uint8_t(div255(unsigned(255u - cut[i]) * row[i]));
            else
                for (int i = 0; i < innerWidth; ++i) row[i] = uint8_t(255u - cut[i]);
        }
        c.bounds = area;
        c.mask = std::make_shared<Mask>(std::move(result));
    }

    // Scales mask by the previous clip's coverage over mask's area (inside it). Row by row
    // with plain pointers: this runs for every clip of every band, and a per-pixel lookup
    // kept the loop from vectorising.
    static void combineRows(Mask* mask, const Mask& previous) {
        const IRect& area = mask->area;
        const int width = area.width();
        for (int y = area.top; y < area.bottom; ++y) {
            uint8_t* row = mask->coverage.data() + size_t(y - area.top) * width;
            const uint8_t* prev = &previous.coverage[size_t(y - previous.area.top) * previous.area.width() +
                                                     (area.left - previous.area.left)];
            for (int i = 0; i < width; ++i) row[i] = uint8_t(div255(unsigned(row[i]) * prev[i]));
        }
    }

    // The device area a shape draw can touch before any clip, the same in every band; none
    // where it maps to non-finite coordinates.
    std::optional<IRect> shapeArea(const DecodedOp& op, const DecodedPaint& p, bool stroke) {
        const Matrix& m = top().matrix;
        Rect local = op.path.getBounds();
        if (stroke) local = local.makeOutset(strokeReach(p), strokeReach(p));
        Rect dev = m.mapRect(local);
        if (!dev.isFinite()) return std::nullopt;
        IRect area = dev.roundOut();
        return IRect{area.left - 2, area.top - 2, area.right + 2, area.bottom + 2};
    }

    IRect deviceArea(const DecodedOp& op, const DecodedPaint& p, bool stroke) {
        return clippedArea(shapeArea(op, p, stroke));
    }

    // A shape's area cut to the clip (the clip itself where the area is not finite).
    IRect clippedArea(std::optional<IRect> area) {
        if (!area) return top().clip.bounds;
        if (!area->intersect(top().clip.bounds)) return {};
        return *area;
    }

    // Whether a draw over area lies in this band's rows alone, so that no other band
    // rasterises it.
    bool withinBand(const std::optional<IRect>& area) const {
        return area && area->top >= rows_.top && area->bottom <= rows_.bottom;
    }

    void drawShape(const DecodedOp& op) {
        const Clip& clip = top().clip;
        if (clip.bounds.isEmpty()) return;
        const DecodedPaint& p = op.paint;
        const Matrix& m = top().matrix;
        Source src;
        std::optional<ShaderContext> shader;
        if (!paintSource(p, m, keepsRange(), &shader, &src)) return;
        if (op.op == gfx::cmd::Op::kDrawPaint) {
            blit(clip.bounds, nullptr, src, p.blend);
            return;
        }
        bool stroke = op.forceStroke || p.style != gfx::PaintStyle::kFill;
        bool fill = !op.forceStroke && p.style != gfx::PaintStyle::kStroke;
        if (op.isRect && fill && !stroke && m.rectStaysRect() && !p.hasMaskFilter) {
            Rect dev = m.mapRect(op.rect);
            IRect exact = dev.round();
            if (!p.antiAlias || exact.toRect() == dev) {
                if (exact.intersect(clip.bounds)) blit(exact, nullptr, src, p.blend);
                return;
            }
        }
        bool inverse = op.path.isInverseFillType() && !stroke;
        if (p.hasMaskFilter) {
            drawBlurred(op, p, src);
            return;
        }
        const std::optional<IRect> whole = inverse ? std::nullopt : shapeArea(op, p, stroke);
        IRect area = inverse ? clip.bounds : clippedArea(whole);
        if (area.isEmpty()) return;
        // A shape only this band draws makes its outline here, outside the frame's shared
        // store (and its lock, which every band's draws would otherwise queue on).
        const bool shareOutline = !withinBand(whole);
        // The band's coverage store, reused draw after draw (a band's shapes are at most its
        // rows tall), zeroed to the shape's area.
        Mask mask{area, std::move(shapeCoverage_)};
        mask.coverage.assign(size_t(area.width()) * size_t(area.height()), 0);
        rasterizeInto(op, p, fill, stroke, &mask, shareOutline);
        if (inverse)
            for (auto& v : mask.coverage) v = uint8_t(255 - v);
        blit(area, &mask, src, p.blend);
        shapeCoverage_ = std::move(mask.coverage);
    }

    // A glyph run's device coverage (made before the bands ran) through the clip with the paint.
    void drawGlyphMask(const DecodedOp& op) {
        const Clip& clip = top().clip;
        if (clip.bounds.isEmpty() || !op.glyphMask) return;
        IRect area = op.glyphMask->area();
        if (!area.intersect(clip.bounds)) return;
        Source src;
        std::optional<ShaderContext> shader;
        if (!paintSource(op.paint, top().matrix, keepsRange(), &shader, &src)) return;
        const PixelTarget& t = target();
        if (src.uniform() && !blender_ && !clip.mask && op.paint.blend == gfx::BlendMode::kSrcOver &&
            (t.format == PixelFormat::kRGBA8888 || t.format == PixelFormat::kBGRA8888)) {
            // A plain colour over 8888 pixels: the glyph kernel, straight from the run's
            // coverage (the same arithmetic as the uniform row, so the same bytes).
            const PremulColor& c = src.color;
            const bool bgra = t.format == PixelFormat::kBGRA8888;
            const uint8_t color[4] = {unitToByte(bgra ? c.b : c.r), unitToByte(c.g), unitToByte(bgra ? c.r : c.b),
                                      unitToByte(c.a)};
            op.glyphMask->colorOver(t.at(area.left, area.top), t.rowBytes, area, color);
            return;
        }
        const Mask& whole = op.glyphMask->mask();
        Mask part{area, std::vector<uint8_t>(size_t(area.width()) * size_t(area.height()))};
        for (int y = area.top; y < area.bottom; ++y)
            std::memcpy(part.coverage.data() + size_t(y - area.top) * size_t(area.width()),
                        &whole.coverage[size_t(y - whole.area.top) * size_t(whole.area.width()) +
                                        size_t(area.left - whole.area.left)],
                        size_t(area.width()));
        blit(area, &part, src, op.paint.blend);
    }

public:
    // The blurred coverage of a mask-filter draw for all bands, made from this band's state
    // (the matrix and the band-free clip are the same in every band).
    void makeSharedMask(size_t index, WorkerPool* pool) {
        WorkerPool* own = pool_;
        pool_ = pool;
        current_ = index;
        std::optional<Mask> mask = blurredMask(buffer_.ops[index], top().fullClip);
        if (mask) shared_.masks[index] = std::move(*mask);
        pool_ = own;
    }

private:
    // A draw's coverage blurred by its mask filter, unclipped, over the shape's area grown
    // by the kernel's reach; coverage further than that outside limit reaches nothing there.
    std::optional<Mask> blurredMask(const DecodedOp& op, const IRect& limit) {
        const DecodedPaint& p = op.paint;
        const bool stroke = op.forceStroke || p.style != gfx::PaintStyle::kFill;
        const bool fill = !op.forceStroke && p.style != gfx::PaintStyle::kStroke;
        const Matrix& m = top().matrix;
        const float sigma = maskDeviceSigma(p, m);
        int r = gaussianRadius(sigma);
        Rect local = op.path.getBounds();
        if (stroke) local = local.makeOutset(strokeReach(p), strokeReach(p));
        Rect dev = m.mapRect(local);
        if (!dev.isFinite()) return std::nullopt;
        IRect area = dev.roundOut();
        area = {area.left - r - 2, area.top - r - 2, area.right + r + 2, area.bottom + r + 2};
        if (!area.intersect({limit.left - r - 2, limit.top - r - 2, limit.right + r + 2, limit.bottom + r + 2}))
            return std::nullopt;
        Mask mask{area, std::vector<uint8_t>(size_t(area.width()) * area.height(), 0)};
        rasterizeInto(op, p, fill, stroke, &mask);
        std::vector<uint8_t> original;
        if (p.maskFilter.style != 0) original = mask.coverage;
        blurMask(mask.coverage, area, sigma, pool_);
        for (size_t i = 0; i < original.size(); ++i) {
            unsigned b = mask.coverage[i], o = original[i];
            switch (p.maskFilter.style) {
                case 1: mask.coverage[i] = uint8_t(o + b - div255(o * b)); break;  // solid
                case 2: mask.coverage[i] = uint8_t(div255(b * (255 - o))); break;  // outer
                case 3: mask.coverage[i] = uint8_t(div255(b * o)); break;          // inner
                default: break;
            }
        }
        return mask;
    }

    // A draw whose coverage is blurred (a blur mask filter): the mask made for all bands,
    // or (inside a filtered draw's own layer) one made here; only the visible part is
    // blitted.
    void drawBlurred(const DecodedOp& op, const DecodedPaint& p, const Source& src) {
        std::optional<Mask> own;
        const Mask* mask = nullptr;
        if (auto it = shared_.masks.find(current_); it != shared_.masks.end() && &buffer_.ops[current_] == &op) {
            mask = &it->second;
        } else {
            own = blurredMask(op, top().clip.bounds);
            if (!own) return;
            mask = &*own;
        }
        IRect visible = mask->area;
        if (!visible.intersect(top().clip.bounds)) return;
        const IRect& area = mask->area;
        Mask clipped{visible, std::vector<uint8_t>(size_t(visible.width()) * visible.height())};
        for (int y = visible.top; y < visible.bottom; ++y)
            std::memcpy(clipped.coverage.data() + size_t(y - visible.top) * visible.width(),
                        mask->coverage.data() + size_t(y - area.top) * area.width() + (visible.left - area.left),
                        size_t(visible.width()));
        blit(visible, &clipped, src, p.blend);
    }

    // The frame's shared flattened curves for an op of the buffer (whose path lives as long as
    // the frame); none for ops made while drawing.
    FlattenedPaths* sharedFlattening(const DecodedOp& op) const {
        const DecodedOp* first = buffer_.ops.data();
        const std::less<const DecodedOp*> before;
        return !before(&op, first) && before(&op, first + buffer_.ops.size()) ? &shared_.flattened : nullptr;
    }

    void rasterizeInto(const DecodedOp& op, const DecodedPaint& p, bool fill, bool stroke, Mask* mask,
                       bool shareOutline = true) {
        Shape s;
        s.path = &op.path;
        s.matrix = top().matrix;
        s.antiAlias = p.antiAlias;
        s.flattened = shareOutline ? sharedFlattening(op) : nullptr;
        // Geometry that maps to non-finite device coordinates draws nothing.
        if (!s.matrix.mapRect(op.path.getBounds()).isFinite()) return;
        if (fill) coverage_->rasterize(s, mask);
        if (!stroke) return;
        s.stroke = true;
        s.strokeWidth = p.strokeWidth;
        s.cap = p.cap;
        s.join = p.join;
        s.miter = p.miter;
        s.dash = &p.dash;
        s.dashPhase = p.dashPhase;
        double scale = lengthScale(s.matrix);
        if (double(s.strokeWidth) * scale > kMaxStrokePixels) s.strokeWidth = float(kMaxStrokePixels / scale);
        if (!p.dash.empty()) {
            double period = 0;
            for (float v : p.dash) period += v;
            // Hairline dashes are laid out in device units, others in local ones.
            double length = controlLength(op.path) * (s.strokeWidth > 0 ? 1.0 : scale);
            if (!(length / period <= kMaxDashes)) s.dash = nullptr;
        }
        // An anti-aliased stroke no wider than a device pixel is a hairline whose coverage
        // is scaled by its width (the mean of the lengths a unit width's x and y take on
        // the device, each measured as the longer side plus half the shorter).
        float hairlineCoverage = 1;
        if (!fill && p.antiAlias && s.strokeWidth > 0 && !s.matrix.hasPerspective()) {
            auto len = [](gfx::Point v) {
                float x = std::fabs(v.x), y = std::fabs(v.y);
                if (x < y) std::swap(x, y);
                return x + y / 2;
            };
            const gfx::Point o = s.matrix.mapXY(0, 0);
            const gfx::Point a = s.matrix.mapXY(s.strokeWidth, 0), b = s.matrix.mapXY(0, s.strokeWidth);
            const float l0 = len({a.x - o.x, a.y - o.y}), l1 = len({b.x - o.x, b.y - o.y});
            if (l0 <= 1 && l1 <= 1) {
                hairlineCoverage = (l0 + l1) / 2;
                s.strokeWidth = 0;
            }
        }
        if (!fill) {
            coverage_->rasterize(s, mask);
            if (hairlineCoverage < 1) {
                const unsigned k = unitToByte(hairlineCoverage);
                for (uint8_t& v : mask->coverage) v = uint8_t(div255(v * k));
            }
            return;
        }
        // Stroke and fill: the union of both coverages.
        Mask strokeMask{mask->area, std::vector<uint8_t>(mask->coverage.size(), 0)};
        coverage_->rasterize(s, &strokeMask);
        for (size_t i = 0; i < mask->coverage.size(); ++i)
            mask->coverage[i] = std::max(mask->coverage[i], strokeMask.coverage[i]);
    }

    void drawImage(const DecodedOp& op) {
        const Clip& clip = top().clip;
        if (clip.bounds.isEmpty()) return;
        DecodedPaint p;
        if (op.hasPaint) p = op.paint;
        p.style = gfx::PaintStyle::kFill;
        ImageSampler sampler(*op.image, op.src, op.rect, top().matrix, op.sampling, op.constraint);
        if (!sampler.valid()) return;
        Source src{{}, &sampler, op.hasPaint ? op.paint.color.a : 1.f};
        // An alpha-only image is coloured by the paint (opaque black without one).
        std::optional<ShaderContext> tint;
        if (op.image->alphaOnly()) {
            src.tintAlphaOnly = true;
            src.color = op.hasPaint ? op.paint.color : PremulColor{0, 0, 0, 1};
            if (op.hasPaint && op.paint.shader) {
                tint = ShaderContext::make(*op.paint.shader, top().matrix, op.paint.color, keepsRange());
                if (!tint) return;
                src.shader = &*tint;
            }
        }
        if (op.hasPaint && op.paint.colorFilter) src.filter = op.paint.colorFilter.get();
        IRect area = deviceArea(op, p, false);
        if (area.isEmpty()) return;
        const Matrix& m = top().matrix;
        if (m.rectStaysRect()) {
            Rect dev = m.mapRect(op.rect);
            IRect exact = dev.round();
            if (!p.antiAlias || exact.toRect() == dev) {
                if (exact.intersect(clip.bounds)) blit(exact, nullptr, src, p.blend);
                return;
            }
        }
        Mask mask{area, std::vector<uint8_t>(size_t(area.width()) * area.height(), 0)};
        rasterizeInto(op, p, true, false, &mask);
        blit(area, &mask, src, p.blend);
    }

    // Each triangle's coverage (not anti-aliased, so shared edges leave no seam), shaded by
    // barycentric interpolation of the vertex colours and of the texture coordinates (or the
    // positions) at which the paint's shader is read; mode combines the shader (the paint's
    // colour without one) as source with the colours as destination.
    void drawVertices(const DecodedOp& op) {
        if (top().clip.bounds.isEmpty()) return;
        const DecodedVertices& v = *op.vertices;
        const DecodedPaint& p = op.paint;
        const Matrix& m = top().matrix;
        std::optional<ShaderContext> shader;
        if (p.shader && !(shader = ShaderContext::make(*p.shader, Matrix(), p.color, keepsRange()))) return;
        DecodedPaint coverPaint = p;
        coverPaint.antiAlias = false;
        coverPaint.style = gfx::PaintStyle::kFill;
        const PixelTarget& t = target();
        // Source-over onto 8888 without a blender: each triangle is walked as spans of rows
        // and its colours blended a row at a time. The spans take the pixels the aliased
        // rasteriser takes (centres inside, edges half-open: a centre on a left or top edge
        // is out, on a right or bottom edge in), so meshes still tile without seams.
        const bool spans = (t.format == PixelFormat::kRGBA8888 || t.format == PixelFormat::kBGRA8888) && !blender_ &&
                           p.blend == gfx::BlendMode::kSrcOver;
        const bool colored = !v.colors.empty();
        const PremulColor opaquePaint = p.color.a > 0
                                            ? PremulColor{p.color.r / p.color.a, p.color.g / p.color.a, p.color.b / p.color.a, 1}
                                            : PremulColor{0, 0, 0, 0};
        const auto& uv = v.texCoords.empty() ? v.positions : v.texCoords;
        std::vector<float> us, ws;  // a span's shader coordinates
        // Shadow rings (the falloff program over its ramp) take their colours in lanes.
        const FalloffRowKernels* falloffKernels = spans && shader ? falloffRowKernels(lanes::bestTarget()) : nullptr;
        const std::optional<FalloffProgram> falloff =
            falloffKernels && !keepsRange() ? falloffProgramOf(*p.shader) : std::nullopt;
        // The span's colours in sampled_ source-over onto its pixels, under the clip's mask.
        const auto blendSpan = [&](int y, int x0, int n) {
            const Clip& clip = top().clip;
            const uint8_t* cov;
            if (clip.mask) {
                cov = clip.mask->coverage.data() + size_t(y - clip.mask->area.top) * clip.mask->area.width() +
                      (x0 - clip.mask->area.left);
            } else {
                covered_.assign(size_t(n), 255);
                cov = covered_.data();
            }
            colorsOverRow8888(t.at(x0, y), sampled_.data(), cov, n, t.format == PixelFormat::kBGRA8888);
        };
        for (size_t t3 = 0; t3 + 2 < v.triangles.size(); t3 += 3) {
            const uint32_t i[3] = {v.triangles[t3], v.triangles[t3 + 1], v.triangles[t3 + 2]};
            gfx::Point d[3];
            for (int k = 0; k < 3; ++k) d[k] = m.mapXY(v.positions[i[k]].x, v.positions[i[k]].y);
            const double det = double(d[1].y - d[2].y) * (d[0].x - d[2].x) + double(d[2].x - d[1].x) * (d[0].y - d[2].y);
            if (!std::isfinite(det) || std::fabs(det) < 1e-12) continue;
            auto shade = [&](int x, int y) {
                const double px = x + 0.5, py = y + 0.5;
                float l0 = float((double(d[1].y - d[2].y) * (px - d[2].x) + double(d[2].x - d[1].x) * (py - d[2].y)) / det);
                float l1 = float((double(d[2].y - d[0].y) * (px - d[2].x) + double(d[0].x - d[2].x) * (py - d[2].y)) / det);
                float l2 = 1 - l0 - l1;
                auto mix = [&](const PremulColor& a, const PremulColor& b, const PremulColor& c) {
                    return PremulColor{a.r * l0 + b.r * l1 + c.r * l2, a.g * l0 + b.g * l1 + c.g * l2,
                                       a.b * l0 + b.b * l1 + c.b * l2, a.a * l0 + b.a * l1 + c.a * l2};
                };
                PremulColor out = p.color;
                // The shader (or the paint's colour, opaque) is the source, the vertex colours
                // the destination; the paint's alpha applies after.
                PremulColor s = opaquePaint;
                if (shader) {
                    float u = uv[i[0]].x * l0 + uv[i[1]].x * l1 + uv[i[2]].x * l2;
                    float w = uv[i[0]].y * l0 + uv[i[1]].y * l1 + uv[i[2]].y * l2;
                    s = shader->sample(u, w);
                    out = s;
                }
                if (colored) out = blend(v.mode, s, mix(v.colors[i[0]], v.colors[i[1]], v.colors[i[2]]));
                float a = std::clamp(out.a, 0.f, 1.f);
                out = {std::clamp(out.r, 0.f, a), std::clamp(out.g, 0.f, a), std::clamp(out.b, 0.f, a), a};
                if (colored || shader) {
                    float k = p.color.a;
                    out = {out.r * k, out.g * k, out.b * k, out.a * k};
                }
                return p.colorFilter ? applyColorFilter(*p.colorFilter, out) : out;
            };
            if (spans) {
                if (!std::isfinite(d[0].x + d[0].y + d[1].x + d[1].y + d[2].x + d[2].y)) continue;
                // The barycentrics' steps along a row, the same for every row of the triangle.
                const double step0 = double(d[1].y - d[2].y) / det, step1 = double(d[2].y - d[0].y) / det;
                triangleSpans(v, i, m, [&](int y, int x0, int x1) {
                    const int n = x1 - x0;
                    sampled_.resize(size_t(n));
                    if (shader && !colored && !p.colorFilter) {
                        // The shader over the span's points at once; the rest as shade() does.
                        us.resize(size_t(n));
                        ws.resize(size_t(n));
                        // The barycentrics are linear along the row: each is its value at the
                        // span's first centre plus a step per pixel (in double, so the floats
                        // taken from them are shade()'s but where a sum lands within an ulp
                        // of a float's rounding edge).
                        const double py = y + 0.5, first = x0 + 0.5 - d[2].x;
                        const double base0 = (double(d[1].y - d[2].y) * first + double(d[2].x - d[1].x) * (py - d[2].y)) / det;
                        const double base1 = (double(d[2].y - d[0].y) * first + double(d[0].x - d[2].x) * (py - d[2].y)) / det;
                        const float u0 = uv[i[0]].x, u1 = uv[i[1]].x, u2 = uv[i[2]].x;
                        const float w0 = uv[i[0]].y, w1 = uv[i[1]].y, w2 = uv[i[2]].y;
                        if (falloff) {
                            // A shadow ring's falloff: the same colours in lanes, with no call per
                            // point, blended straight onto the pixels where no mask covers them partly.
                            const FalloffSpan fs{base0, base1, step0, step1, {u0, u1, u2}, {w0, w1, w2}, p.color.a};
                            us.resize(size_t(n) + 8);
                            if (!top().clip.mask) {
                                if (falloffKernels->over(*falloff, fs, n, us.data(), t.at(x0, y),
                                                         t.format == PixelFormat::kBGRA8888))
                                    return;
                            } else if (falloffKernels->colors(*falloff, fs, n, us.data(), &sampled_[0].r)) {
                                return blendSpan(y, x0, n);
                            }
                        }
                        float* uRow = us.data();
                        float* wRow = ws.data();
                        for (int k = 0; k < n; ++k) {
                            const float l0 = float(base0 + k * step0), l1 = float(base1 + k * step1);
                            const float l2 = 1 - l0 - l1;
                            uRow[k] = u0 * l0 + u1 * l1 + u2 * l2;
                            wRow[k] = w0 * l0 + w1 * l1 + w2 * l2;
                        }
                        shader->samplePoints(us.data(), ws.data(), n, sampled_.data());
                        // Each colour's four channels at once: std::clamp(v, 0, hi) is
                        // max(0, min(hi, v)) in lanes (NaN and signed zeros alike), alpha
                        // within [0, 1] and the colour within [0, alpha], all times k.
                        const lanes::F32x4 k = lanes::splat<lanes::F32x4>(p.color.a);
                        const lanes::F32x4 zero{}, one = lanes::splat<lanes::F32x4>(1.f);
                        for (PremulColor& c : sampled_) {
                            const lanes::F32x4 v = lanes::load<lanes::F32x4>(&c.r);
                            const lanes::F32x4 a = lanes::max(zero, lanes::min(one, lanes::splat<lanes::F32x4>(v[3])));
                            lanes::store(&c.r, lanes::max(zero, lanes::min(a, v)) * k);
                        }
                    } else {
                        for (int x = x0; x < x1; ++x) sampled_[size_t(x - x0)] = shade(x, y);
                    }
                    blendSpan(y, x0, n);
                });
                continue;
            }
            DecodedOp tri;
            tri.op = gfx::cmd::Op::kDrawPath;
            tri.path.moveTo(v.positions[i[0]].x, v.positions[i[0]].y);
            tri.path.lineTo(v.positions[i[1]].x, v.positions[i[1]].y);
            tri.path.lineTo(v.positions[i[2]].x, v.positions[i[2]].y);
            tri.path.close();
            IRect area = deviceArea(tri, coverPaint, false);
            if (area.isEmpty()) continue;
            Mask mask{area, std::vector<uint8_t>(size_t(area.width()) * area.height(), 0)};
            rasterizeInto(tri, coverPaint, true, false, &mask);
            const std::function<PremulColor(int, int)> custom = shade;
            Source src;
            src.custom = &custom;
            blit(area, &mask, src, p.blend);
        }
    }

    // The aliased coverage of one of a mesh's triangles as row spans within the clip's
    // bounds: span(y, x0, x1) for pixels x0..x1-1 of row y. The corners are mapped and the
    // edges crossed in double, as the rasteriser's aliased edges are, so the spans are its
    // pixels: rows whose centre lies in (top, bottom] of an edge, pixels whose centre lies
    // in (left crossing, right crossing].
    template <typename Span>
    void triangleSpans(const DecodedVertices& v, const uint32_t* i, const Matrix& m, Span&& span) {
        struct Edge {
            double x0, y0, x1, y1;
        };
        double px[3], py[3];
        for (int k = 0; k < 3; ++k) {
            const double x = v.positions[i[k]].x, y = v.positions[i[k]].y;
            px[k] = x * double(m[0]) + y * double(m[1]) + double(m[2]);
            py[k] = x * double(m[3]) + y * double(m[4]) + double(m[5]);
        }
        Edge edges[3];
        int count = 0;
        for (int k = 0; k < 3; ++k) {
            const int j = (k + 1) % 3;
            if (py[k] == py[j]) continue;
            edges[count++] = py[k] < py[j] ? Edge{px[k], py[k], px[j], py[j]} : Edge{px[j], py[j], px[k], py[k]};
        }
        if (count < 2) return;
        const IRect& bounds = top().clip.bounds;
        const double top = std::min({py[0], py[1], py[2]}), bottom = std::max({py[0], py[1], py[2]});
        const int r0 = int(std::clamp<double>(std::floor(top + 0.5), bounds.top, bounds.bottom));
        const int r1 = int(std::clamp<double>(std::floor(bottom + 0.5), bounds.top, bounds.bottom));
        for (int y = r0; y < r1; ++y) {
            const double yc = y + 0.5;
            double xs[3];
            int n = 0;
            for (int k = 0; k < count; ++k) {
                const Edge& e = edges[k];
                // The same rows as the rasteriser's: centres in (y0, y1].
                if (!(y >= std::floor(e.y0 + 0.5) && y < std::floor(e.y1 + 0.5))) continue;
                const double slope = (e.x1 - e.x0) / (e.y1 - e.y0);
                xs[n++] = e.x0 + (yc - e.y0) * slope;
            }
            if (n != 2) continue;
            const double a = std::min(xs[0], xs[1]), b = std::max(xs[0], xs[1]);
            const int x0 = int(std::clamp<double>(std::floor(a + 0.5), bounds.left, bounds.right));
            const int x1 = int(std::clamp<double>(std::floor(b + 0.5), bounds.left, bounds.right));
            if (x1 > x0) span(y, x0, x1);
        }
    }

    // A half-float target keeps runtime effect colours as computed (see ShaderContext::make).
    bool keepsRange() const { return target().format == PixelFormat::kF16; }

    void blit(const IRect& area, const Mask* mask, const Source& src, gfx::BlendMode mode) {
        const PixelTarget& t = target();
        const Clip& clip = top().clip;
        bool bytes8888 = t.format == PixelFormat::kRGBA8888 || t.format == PixelFormat::kBGRA8888;
        bool fast = bytes8888 && src.uniform() && !blender_ && (mode == gfx::BlendMode::kSrcOver || mode == gfx::BlendMode::kSrc);
        uint8_t s8[4] = {};
        if (fast) {
            const PremulColor& c = src.color;
            bool bgra = t.format == PixelFormat::kBGRA8888;
            s8[0] = unitToByte(bgra ? c.b : c.r);
            s8[1] = unitToByte(c.g);
            s8[2] = unitToByte(bgra ? c.r : c.b);
            s8[3] = unitToByte(c.a);
        }
        // Opaque results replace the pixel outright where coverage is full.
        bool replaces = fast && (mode == gfx::BlendMode::kSrc || s8[3] == 255);
        // A continuous-corner box in one colour measures only the ends of its rows.
        const std::optional<ContinuousFillRows> continuousFill =
            src.shader && !src.custom && !src.sampler && !keepsRange()
                ? ContinuousFillRows::make(src.shader->node(), src.shader->inverse())
                : std::nullopt;
        ContinuousFillRows::RowHint continuousHint;
        int bpp = bytesPerPixel(t.format);
        for (int y = area.top; y < area.bottom; ++y) {
            const uint8_t* maskRow = mask ? mask->coverage.data() + size_t(y - area.top) * area.width() : nullptr;
            const uint8_t* clipRow =
                clip.mask ? clip.mask->coverage.data() + size_t(y - clip.mask->area.top) * clip.mask->area.width() -
                                clip.mask->area.left
                          : nullptr;
            uint8_t* px = t.at(area.left, y);
            if (replaces && !maskRow && !clipRow) {
                fillRow8888(px, s8, area.width());
                continue;
            }
            uint8_t* rowStart = px;
            if (fast) {
                // The clip's own row is the coverage when the draw has no mask (a full mask
                // scales nothing: 255·c/255 = c).
                const uint8_t* cov = maskRow ? maskRow : clipRow ? clipRow + area.left : nullptr;
                if (!cov || (maskRow && clipRow)) {
                    coverageRow(area, maskRow, clipRow);
                    cov = covered_.data();
                }
                uniformRow8888(rowStart, s8, cov, area.width(), mode == gfx::BlendMode::kSrc);
                continue;
            }
            // Image draws sample their row in one go (see ImageSampler::sampleRow).
            const PremulColor* sampledRow = nullptr;
            if (src.sampler && !src.custom) {
                // Unfiltered texels at full paint alpha blend straight from the image's bytes.
                const int32_t* offsets = nullptr;
                const uint8_t* texels = nullptr;
                if (bytes8888 && !blender_ && src.alpha == 1 && !src.filter && !src.tintAlphaOnly && !src.shader &&
                    (texels = src.sampler->nearestRow(area.left, y, area.width(), &offsets))) {
                    const uint8_t* cov = maskRow ? maskRow : clipRow ? clipRow + area.left : nullptr;
                    if (maskRow && clipRow) {
                        coverageRow(area, maskRow, clipRow);
                        cov = covered_.data();
                    }
                    const bool bgra = t.format == PixelFormat::kBGRA8888;
                    if (mode == gfx::BlendMode::kSrcOver)
                        texelsOverRow8888(rowStart, texels, offsets, cov, area.width(), bgra);
                    else
                        texelsInModeRow(mode, rowStart, texels, offsets, cov, area.width(), bgra);
                    continue;
                }
                sampled_.resize(size_t(area.width()));
                src.sampler->sampleRow(area.left, y, area.width(), sampled_.data());
                src.fromSampledRow(area.left, y, area.width(), sampled_.data());
                sampledRow = sampled_.data() - area.left;
                if (bytes8888 && !blender_ && mode == gfx::BlendMode::kSrcOver) {
                    coverageRow(area, maskRow, clipRow);
                    colorsOverRow8888(rowStart, sampled_.data(), covered_.data(), area.width(),
                                      t.format == PixelFormat::kBGRA8888);
                    continue;
                }
            } else if (src.shader && !src.custom) {
                // Shaders too a row at a time (the map to shader space made once per row).
                sampled_.resize(size_t(area.width()));
                const PremulColor* ready = shaded_ ? shaded_->span(area.left, area.right, y) : nullptr;
                if (!ready && !maskRow && continuousFill && bytes8888 && !blender_ && !src.filter &&
                    mode == gfx::BlendMode::kSrcOver) {
                    continuousFillRow(*continuousFill, continuousHint, area, y, src.alpha, clipRow, rowStart);
                    continue;
                }
                if (!ready && maskRow && bytes8888 && !blender_ && mode == gfx::BlendMode::kSrcOver) {
                    // A ring or a band shades and blends only the runs its mask covers.
                    const uint8_t* cov = maskRow;
                    if (clipRow) {
                        coverageRow(area, maskRow, clipRow);
                        cov = covered_.data();
                    }
                    // The covered pixels' centres, shaded in one go where a program runs once
                    // over them (else run by run, as rows), then blended run by run.
                    runs_.clear();
                    pointXs_.clear();
                    const bool points = src.shader->programOverPoints();
                    int n = 0;
                    forCoveredRuns(maskRow, area.width(), [&](int start, int end) {
                        runs_.push_back({start, end});
                        if (!points) src.shader->sampleRow(area.left + start, y, end - start, sampled_.data() + n);
                        n += end - start;
                        if (points)
                            for (int i = start; i < end; ++i) pointXs_.push_back(float(area.left + i) + 0.5f);
                    });
                    if (points) {
                        pointYs_.assign(size_t(n), float(y) + 0.5f);
                        src.shader->samplePoints(pointXs_.data(), pointYs_.data(), n, sampled_.data());
                    }
                    src.fromShadedRow(sampled_.data(), n);
                    const PremulColor* colors = sampled_.data();
                    for (const auto& [start, end] : runs_) {
                        colorsOverRow8888(rowStart + size_t(start) * 4, colors, cov + start, end - start,
                                          t.format == PixelFormat::kBGRA8888);
                        colors += end - start;
                    }
                    continue;
                }
                if (ready)
                    std::memcpy(sampled_.data(), ready, size_t(area.width()) * sizeof(PremulColor));
                else if (maskRow)
                    sampleCoveredRuns(*src.shader, area, y, maskRow, sampled_.data());
                else
                    src.shader->sampleRow(area.left, y, area.width(), sampled_.data());
                src.fromShadedRow(sampled_.data(), area.width());
                sampledRow = sampled_.data() - area.left;
                if (bytes8888 && !blender_ && mode == gfx::BlendMode::kSrcOver) {
                    coverageRow(area, maskRow, clipRow);
                    colorsOverRow8888(rowStart, sampled_.data(), covered_.data(), area.width(),
                                      t.format == PixelFormat::kBGRA8888);
                    continue;
                }
            }
            if (bytes8888 && !blender_) {
                // Every other mode onto 8-bit pixels: the row's colours blended in lanes.
                const float* colors = &src.color.r;
                int step = 0;
                if (!src.uniform()) {
                    if (!sampledRow) {
                        sampled_.resize(size_t(area.width()));
                        for (int x = area.left; x < area.right; ++x) sampled_[size_t(x - area.left)] = src.at(x, y);
                    }
                    colors = &sampled_[0].r;
                    step = 4;
                }
                // The mask's own row where no clip scales it.
                const uint8_t* cov = clipRow ? nullptr : maskRow;
                if (clipRow) {
                    coverageRow(area, maskRow, clipRow);
                    cov = covered_.data();
                }
                blendRowKernels().blendRow(int(mode), colors, step, rowStart, cov, area.width(),
                                           t.format == PixelFormat::kBGRA8888);
                continue;
            }
            for (int x = area.left; x < area.right; ++x) {
                if (maskRow && !maskRow[x - area.left]) {
                    // Runs without coverage (the inside of a stroke's bounds) are skipped
                    // eight bytes at a time.
                    while (x + 9 <= area.right) {
                        uint64_t word;
                        std::memcpy(&word, maskRow + (x + 1 - area.left), 8);
                        if (word) break;
                        x += 8;
                    }
                    continue;
                }
                px = rowStart + size_t(x - area.left) * bpp;
                unsigned cov = maskRow ? maskRow[x - area.left] : 255u;
                if (clipRow) cov = div255(cov * clipRow[x]);
                if (!cov) continue;
                PremulColor s = sampledRow ? sampledRow[x] : src.at(x, y);
                PremulColor d = loadPixel(t.format, px);
                PremulColor out = blendPixel(mode, s, d);
                if (cov < 255) {
                    float k = cov / 255.f;
                    out = {d.r + (out.r - d.r) * k, d.g + (out.g - d.g) * k, d.b + (out.b - d.b) * k,
                           d.a + (out.a - d.a) * k};
                }
                storePixel(t.format, px, out);
            }
        }
    }

    // Unfiltered texels (texel i at texels + offsets[i], or + 4·i without offsets) at full
    // alpha onto a row of 8888 pixels with any mode but source-over: a cached composite drawn
    // back with source is a copy of its bytes where nothing covers it partly, and every other
    // case blends the texels' bytes in lanes, which is the sampled row's arithmetic (a texel's
    // colour is its bytes / 255 either way) without a sample per pixel.
    void texelsInModeRow(gfx::BlendMode mode, uint8_t* px, const uint8_t* texels, const int32_t* offsets,
                         const uint8_t* cov, int count, bool bgra) {
        const size_t bytes = size_t(count) * 4;
        if (mode == gfx::BlendMode::kSrc && !cov && !offsets && !bgra) {
            std::memcpy(px, texels, bytes);
            return;
        }
        // The row's texels gathered in the pixels' channel order.
        texelRow_.resize(bytes);
        uint8_t* row = texelRow_.data();
        if (offsets)
            for (int i = 0; i < count; ++i) std::memcpy(row + size_t(i) * 4, texels + offsets[i], 4);
        else
            std::memcpy(row, texels, bytes);
        if (bgra)
            for (size_t i = 0; i < bytes; i += 4) std::swap(row[i], row[i + 2]);
        if (mode == gfx::BlendMode::kSrc && !cov) {
            std::memcpy(px, row, bytes);
            return;
        }
        blendRowKernels().blendPixelsRow(int(mode), row, 1.f, px, cov, count, bgra);
    }

    // The runs of a mask row that cover anything, as [start, end) offsets: a ring or a band
    // shades its few covered pixels rather than its whole bounds. Short gaps are taken
    // through (each run costs a call).
    template <typename Run>
    static void forCoveredRuns(const uint8_t* maskRow, int width, Run&& run) {
        constexpr int kGap = 16;
        int x = 0;
        while (x < width) {
            int start = x;
            // Empty stretches (the inside of a ring) are passed eight bytes at a time.
            for (uint64_t word; start + 8 <= width && (std::memcpy(&word, maskRow + start, 8), word == 0);) start += 8;
            while (start < width && !maskRow[start]) ++start;
            if (start == width) break;
            int end = start, zeros = 0;
            while (end < width && zeros < kGap) {
                zeros = maskRow[end] ? 0 : zeros + 1;
                ++end;
            }
            end -= zeros;
            run(start, end);
            x = end;
        }
    }

    // A shader's row where the mask covers anything; the rest is transparent (coverage 0).
    static void sampleCoveredRuns(const ShaderContext& shader, const IRect& area, int y, const uint8_t* maskRow,
                                  PremulColor* out) {
        std::fill(out, out + area.width(), PremulColor{});
        forCoveredRuns(maskRow, area.width(),
                       [&](int start, int end) { shader.sampleRow(area.left + start, y, end - start, out + start); });
    }

    // One row's coverage (the draw's mask scaled by the clip's) into covered_, as the
    // per-pixel loop works it out.
    // One row of a continuous-corner box in one colour, source-over onto 8888 pixels: the
    // colours the program gives, with its ends measured and its whole middle taken as the
    // colour; the pixels it leaves transparent keep their bytes, as the row blend keeps them.
    void continuousFillRow(const ContinuousFillRows& fill, ContinuousFillRows::RowHint& hint, const IRect& area, int y,
                           float alpha, const uint8_t* clipRow, uint8_t* px) {
        ContinuousFillRows::RowRuns runs;
        fill.row(area.left, area.right, y, alpha, sampled_.data(), hint, &runs);
        const int from = runs.measuredFrom - area.left, wholeFrom = runs.wholeFrom - area.left;
        const int wholeTo = runs.wholeTo - area.left, to = runs.measuredTo - area.left;
        const bool bgra = target().format == PixelFormat::kBGRA8888;
        const PremulColor whole = fill.interiorColor(alpha);
        coverageRow(area, nullptr, clipRow);
        const auto over = [&](int start, int end) {
            if (end > start)
                colorsOverRow8888(px + size_t(start) * 4, sampled_.data() + start, covered_.data() + start, end - start,
                                  bgra);
        };
        if (whole.a != 1.f || clipRow) {
            // The middle blends as the program's colours would.
            std::fill(sampled_.begin() + wholeFrom, sampled_.begin() + wholeTo, whole);
            over(from, to);
            return;
        }
        // An opaque colour replaces the middle: c + d·(1 − 1) is c whatever the pixel.
        over(from, wholeFrom);
        const uint8_t bytes[4] = {unitToByte(bgra ? whole.b : whole.r), unitToByte(whole.g),
                                  unitToByte(bgra ? whole.r : whole.b), unitToByte(whole.a)};
        // Sixteen pixels a copy of a fixed size (a few vector stores), then the rest.
        uint8_t pattern[64];
        for (int i = 0; i < 16; ++i) std::memcpy(pattern + 4 * i, bytes, 4);
        int x = wholeFrom;
        for (; x + 16 <= wholeTo; x += 16) std::memcpy(px + size_t(x) * 4, pattern, 64);
        for (; x < wholeTo; ++x) std::memcpy(px + size_t(x) * 4, bytes, 4);
        over(wholeTo, to);
    }

    void coverageRow(const IRect& area, const uint8_t* maskRow, const uint8_t* clipRow) {
        const int width = area.width();
        if (!maskRow && !clipRow) {
            // Full coverage: the row stays full from one row to the next.
            if (covered_.size() != size_t(width) || !coveredFull_) covered_.assign(size_t(width), 255);
            coveredFull_ = true;
            return;
        }
        coveredFull_ = false;
        covered_.resize(size_t(width));
        for (int i = 0; i < width; ++i) {
            unsigned cov = maskRow ? maskRow[i] : 255u;
            if (clipRow) cov = div255(cov * clipRow[area.left + i]);
            covered_[size_t(i)] = uint8_t(cov);
        }
    }

    // The draw's blender or blend mode. Source-over, nearly every draw, is written out here
    // (the same arithmetic as blend()) so the per-pixel loop makes no call for it.
    PremulColor blendPixel(gfx::BlendMode mode, const PremulColor& s, const PremulColor& d) const {
        if (blender_) return runBlender(s, d);
        if (mode != gfx::BlendMode::kSrcOver) return blend(mode, s, d);
        const float keep = 1.f - s.a;
        return {s.r + d.r * keep, s.g + d.g * keep, s.b + d.b * keep, s.a + d.a * keep};
    }

    PremulColor runBlender(const PremulColor& s, const PremulColor& d) const {
        effects::float4 o = blender_->blender->blender({s.r, s.g, s.b, s.a}, {d.r, d.g, d.b, d.a},
                                                        {blender_->blenderUniforms.data()});
        float a = std::clamp(o.a, 0.f, 1.f);
        return {std::clamp(o.r, 0.f, a), std::clamp(o.g, 0.f, a), std::clamp(o.b, 0.f, a), a};
    }

    const DecodedPaint* blender_ = nullptr;  // the current draw's blender effect
    const ShadedRows* shaded_ = nullptr;     // the current draw's shader colours, made for all bands
    std::vector<PremulColor> sampled_;       // one row of an image draw's samples, kept between rows
    std::vector<PremulColor> parentRow_;     // a float row of an F16 or A8 parent under a layer composite
    std::vector<uint8_t> texelRow_;          // one row of texels in the pixels' channel order
    std::vector<std::pair<int, int>> runs_;  // a row's covered runs, [start, end) from the draw's left
    std::vector<float> pointXs_, pointYs_;   // their pixel centres
    std::vector<uint8_t> covered_;           // one row's coverage for the 8888 row blenders
    std::vector<uint8_t> shapeCoverage_;     // a shape draw's coverage, kept between draws
    bool coveredFull_ = false;               // covered_ is all 255
    const DecodedBuffer& buffer_;
    SharedWork& shared_;
    CoverageRasterizer* coverage_ = nullptr;
    WorkerPool* pool_;
    BandRows rows_;
    size_t current_ = 0;  // the op being drawn
    PixelTarget base_;
    IRect surfaceArea_;
    std::vector<State> stack_;
};

}  // namespace

FrameExecutor::FrameExecutor(int threads, CoverageBackend backend) : backend_(backend), pool_(threads) {
    for (int i = 0; i < pool_.threadCount(); ++i) rasterizers_.push_back(makeCoverageRasterizer(backend));
}

FrameExecutor::~FrameExecutor() = default;

bool FrameExecutor::execute(const uint8_t* data, size_t size, const ImageLookup& images, Surface& surface,
                            std::string* error) {
    return execute(data, size, images, TypefaceLookup{}, surface, error);
}

bool FrameExecutor::execute(const uint8_t* data, size_t size, const ImageLookup& images,
                            const TypefaceLookup& typefaces, Surface& surface, std::string* error) {
    DecodedBuffer buffer;
    if (!decodeCommandBuffer(data, size, images, typefaces, &buffer, error)) return false;
    prepareGlyphRuns(buffer, glyphs_, glyphLimit(surface), glyphGamma(surface));
    run(buffer, surface);
    return true;
}

void FrameExecutor::execute(const DecodedBuffer& buffer, Surface& surface) {
    if (hasUnpreparedGlyphRuns(buffer)) {
        DecodedBuffer prepared = buffer;
        prepareGlyphRuns(prepared, glyphs_, glyphLimit(surface), glyphGamma(surface));
        run(prepared, surface);
        return;
    }
    run(buffer, surface);
}

const render::text::GlyphMaskGamma* FrameExecutor::glyphGamma(const Surface& surface) {
    const SurfacePropertySet& set = surface.properties();
    if (set.textGamma == 1.0f && set.textMaskBoost == 0.0f) return nullptr;
    if (!gamma_ || gammaOf_ != set.textGamma || boostOf_ != set.textMaskBoost) {
        gamma_.emplace(set.textGamma, set.textMaskBoost);
        gammaOf_ = set.textGamma;
        boostOf_ = set.textMaskBoost;
    }
    return &*gamma_;
}

// Glyph coverage is kept to the surface and a margin that filtered layers may reach into.
gfx::IRect FrameExecutor::glyphLimit(const Surface& surface) {
    constexpr int kMargin = 1024;
    return {-kMargin, -kMargin, surface.width() + kMargin, surface.height() + kMargin};
}

namespace {

// The buffer cut where the bands must stop for work over what all of them drew.
struct Step {
    enum Kind { kOps, kFilteredDraw, kFilteredRestore, kBlurredMaskDraw, kBackdropLayer, kEndRestore, kShadedDraw } kind;
    size_t from = 0, to = 0;  // kOps: ops from..to-1; others: the op (or the layer's opener)
};

// Every op but those that only change the state (saves, layers, restores, matrices, clips).
bool drawsPixels(gfx::cmd::Op op) {
    using gfx::cmd::Op;
    switch (op) {
        case Op::kSave: case Op::kSaveLayer: case Op::kRestore: case Op::kSetMatrix: case Op::kClipRect:
        case Op::kClipRRect: case Op::kClipPath:
            return false;
        default: return true;
    }
}

bool drawsThroughShape(gfx::cmd::Op op) {
    using gfx::cmd::Op;
    return drawsPixels(op) && op != Op::kDrawImageRect && op != Op::kDrawVertices && op != Op::kDrawPaint;
}

// shadedApart: whether a draw is a program-shaded one worth shading for all bands at once.
std::vector<Step> schedule(const DecodedBuffer& buffer, const std::function<bool(size_t)>& shadedApart) {
    std::vector<Step> steps;
    std::vector<size_t> open;  // the ops that opened each save level
    size_t from = 0;
    auto isFilteredLayer = [&](size_t i) {
        const DecodedOp& op = buffer.ops[i];
        return op.op == gfx::cmd::Op::kSaveLayer && op.hasPaint && op.paint.imageFilter;
    };
    auto cut = [&](size_t i, Step::Kind kind, size_t key) {
        if (from < i) steps.push_back({Step::kOps, from, i});
        steps.push_back({kind, key, key});
        from = i + 1;
    };
    for (size_t i = 0; i < buffer.ops.size(); ++i) {
        const DecodedOp& op = buffer.ops[i];
        if (op.op == gfx::cmd::Op::kSave || op.op == gfx::cmd::Op::kSaveLayer) {
            open.push_back(i);
            if (op.backdrop) cut(i, Step::kBackdropLayer, i);
        } else if (op.op == gfx::cmd::Op::kRestore) {
            const size_t opener = open.back();
            open.pop_back();
            if (isFilteredLayer(opener)) cut(i, Step::kFilteredRestore, opener);
        } else if (op.hasPaint && op.paint.imageFilter) {
            cut(i, Step::kFilteredDraw, i);
        } else if (op.hasPaint && op.paint.hasMaskFilter && drawsThroughShape(op.op)) {
            cut(i, Step::kBlurredMaskDraw, i);
        } else if (shadedApart(i)) {
            cut(i, Step::kShadedDraw, i);
        }
    }
    if (from < buffer.ops.size()) steps.push_back({Step::kOps, from, buffer.ops.size()});
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        steps.push_back({isFilteredLayer(*it) ? Step::kFilteredRestore : Step::kEndRestore, *it, *it});
    return steps;
}

// What filtering costs a pixel of its input, in drawn pixels' worth. A Gaussian blur's box
// passes cost the same at every sigma (a running sum per pass), about ten drawn pixels a pixel
// on the blur bench's scenes at one thread; a blurred mask has one channel where a layer has
// four, and so has a drop shadow's alpha before it is tinted under the source; other stages
// touch each pixel once or twice.
constexpr int64_t kBlurWeight = 10, kMaskBlurWeight = 3, kStageWeight = 2;
// A filter's threads: one per this fraction of the bands' pixels per thread.
constexpr int64_t kFilterShare = 8;

int64_t filterWeight(const ImageFilterNode& node) {
    using gfx::cmd::ImageFilterKind;
    int64_t weight = node.kind == ImageFilterKind::kBlur         ? kBlurWeight
                     : node.kind == ImageFilterKind::kDropShadow ? kMaskBlurWeight + kStageWeight
                                                                 : kStageWeight;
    for (const auto& input : node.inputs)
        if (input) weight += filterWeight(*input);
    return weight;
}

int64_t areaOf(const IRect& r) { return r.isEmpty() ? 0 : int64_t(r.width()) * r.height(); }

// A program's shader runs its kernel for every pixel it shades: the glass body, reading tens of
// taps a pixel, takes about a microsecond a pixel, a few hundred plain fills' worth. Weighed so,
// one glass surface the size of a dock takes a thread for every band beneath it.
constexpr int64_t kProgramWeight = 256;

bool runsProgram(const ShaderNode& node) {
    if (node.kernel) return true;
    for (const auto& child : node.children)
        if (child && runsProgram(*child)) return true;
    return false;
}

IRect outsetBy(const IRect& r, int d) { return {r.left - d, r.top - d, r.right + d, r.bottom + d}; }

// Whether op, drawn under matrix m with no clip and no layer open, replaces every pixel of a
// byte surface of size area with one opaque colour: a fill of the whole surface (a paint, or
// a rect that holds every pixel whole, so anti-aliased or not covers each fully) in a plain
// colour, source-over or source. Everything drawn before it is then out of sight.
bool hidesEverything(const DecodedOp& op, const Matrix& m, const IRect& area) {
    using gfx::cmd::Op;
    if (!op.hasPaint || (op.op != Op::kDrawPaint && op.op != Op::kDrawRect)) return false;
    const DecodedPaint& p = op.paint;
    if (p.shader || p.colorFilter || p.hasMaskFilter || p.imageFilter || p.blender || !(p.color.a >= 1.f) ||
        (p.blend != gfx::BlendMode::kSrcOver && p.blend != gfx::BlendMode::kSrc))
        return false;
    if (op.op == Op::kDrawPaint) return true;
    if (!op.isRect || op.forceStroke || p.style != gfx::PaintStyle::kFill || !m.rectStaysRect()) return false;
    const Rect dev = m.mapRect(op.rect);
    return dev.left <= area.left && dev.top <= area.top && dev.right >= area.right && dev.bottom >= area.bottom;
}

// The device bounds of each draw (none for other ops and unbounded draws; empty for draws
// hidden by a later fill of the whole surface when opaqueFillsHide), the matrix followed
// through saves and restores as every band follows it; and in work what the frame's draws
// cover within their clips on a surface of size area, and what each filter, blurred mask and
// backdrop costs.
std::vector<std::optional<IRect>> drawBoundsOf(const DecodedBuffer& buffer, const IRect& area, bool opaqueFillsHide,
                                               FrameWork* work) {
    using gfx::cmd::Op;
    std::vector<std::optional<IRect>> bounds(buffer.ops.size());
    work->filterPixels.assign(buffer.ops.size(), 0);
    struct Level {
        Matrix matrix;
        IRect clip;
        bool clipped = false;  // a clip op narrowed it (its bounds may still be the surface)
        bool layer = false;    // it opened a layer
    };
    std::vector<Level> stack{{Matrix(), area}};
    IRect covered;
    int64_t pixels = 0;
    int layers = 0;          // layers open
    size_t visibleFrom = 0;  // draws before it are hidden
    for (size_t i = 0; i < buffer.ops.size(); ++i) {
        const DecodedOp& op = buffer.ops[i];
        const Level& level = stack.back();
        // What the op touches for the estimate where that is not its bounds.
        std::optional<IRect> reach;
        if (opaqueFillsHide && layers == 0 && !level.clipped && hidesEverything(op, level.matrix, area)) {
            for (; visibleFrom < i; ++visibleFrom)
                if (drawsPixels(buffer.ops[visibleFrom].op)) bounds[visibleFrom] = IRect{};
            pixels = 0;
            covered = {};
        }
        switch (op.op) {
            case Op::kSave: stack.push_back(level); stack.back().layer = false; continue;
            case Op::kSaveLayer: {
                // The layer's pixels are filtered (a backdrop: the pixels under it, grown by the
                // filter's reach) and composited once it is restored.
                IRect layer = level.clip;
                if (op.hasBounds && !layer.intersect(level.matrix.mapRect(op.rect).roundOut())) layer = {};
                if (op.hasPaint && op.paint.imageFilter)
                    work->filterPixels[i] += areaOf(layer) * filterWeight(*op.paint.imageFilter);
                if (op.backdrop)
                    work->filterPixels[i] += areaOf(outsetBy(layer, filterOutset(*op.backdrop, level.matrix))) *
                                             (filterWeight(*op.backdrop) + kStageWeight);
                stack.push_back(level);
                stack.back().layer = true;
                ++layers;
                if (layer.isEmpty()) continue;
                reach = layer;
                break;
            }
            case Op::kRestore:
                if (stack.size() > 1) {
                    layers -= stack.back().layer;
                    stack.pop_back();
                }
                continue;
            case Op::kSetMatrix: stack.back().matrix = op.matrix; continue;
            case Op::kClipRect: case Op::kClipRRect: case Op::kClipPath:
                narrowFullClip(op, stack.back().matrix, stack.back().clip);
                stack.back().clipped = true;
                continue;
            case Op::kDrawPaint: break;
            case Op::kDrawGlyphRun:
                if (op.glyphMask) bounds[i] = op.glyphMask->area();
                break;
            default:
                if (op.hasPaint && (op.paint.imageFilter || op.paint.hasMaskFilter)) {
                    // The bands take it as unbounded; its work is its shape grown by the
                    // filter's or the mask's reach, filtered within the clip so grown.
                    const std::optional<IRect> shape = opDeviceBounds(op, level.matrix, true);
                    const int outset = op.paint.imageFilter ? filterOutset(*op.paint.imageFilter, level.matrix)
                                                            : gaussianRadius(maskDeviceSigma(op.paint, level.matrix)) + 2;
                    IRect filtered = outsetBy(level.clip, outset);
                    if (shape && !filtered.intersect(outsetBy(*shape, outset))) continue;
                    work->filterPixels[i] = areaOf(filtered) * (op.paint.imageFilter ? filterWeight(*op.paint.imageFilter)
                                                                                     : kMaskBlurWeight);
                    reach = filtered;
                    break;
                }
                bounds[i] = opDeviceBounds(op, level.matrix);
        }
        IRect touched = stack.back().clip;
        const std::optional<IRect>& limit = reach ? reach : bounds[i];
        if (limit && !touched.intersect(*limit)) continue;
        const bool program = op.hasPaint && op.paint.shader && runsProgram(*op.paint.shader);
        pixels += areaOf(touched) * (program ? kProgramWeight : 1);
        covered.join(touched);
    }
    work->pixels = pixels;
    work->rowsBegin = covered.top;
    work->rowsEnd = covered.bottom;
    return bounds;
}

// Runs a shared layer's filter over all of its pixels, its rows spread over the pool.
void filterLayer(Layer& layer, WorkerPool& pool) {
    const IRect& area = layer.target.area;
    const PixelFormat format = layer.target.format;
    if ((format == PixelFormat::kRGBA8888 || format == PixelFormat::kBGRA8888) &&
        applyImageFilterBytes(*layer.paint.imageFilter, layer.pixels.data(), layer.target.rowBytes, area,
                              format == PixelFormat::kBGRA8888, layer.matrix, layer.visible, &pool,
                              &layer.filteredBytes, layer.scratch)) {
        layer.inBytes = true;
        if (layer.scratch) layer.scratch->give(std::move(layer.pixels));
        layer.pixels = {};
        return;
    }
    FilterImage source = FilterImage::make(area);
    const int rows = area.height(), chunk = 16;
    pool.run((rows + chunk - 1) / chunk, [&](int index, int) {
        for (int y = area.top + index * chunk; y < std::min(area.bottom, area.top + (index + 1) * chunk); ++y)
            for (int x = area.left; x < area.right; ++x)
                source.ref(x, y) = loadPixel(layer.target.format, layer.target.at(x, y));
    });
    layer.filtered = applyImageFilter(*layer.paint.imageFilter, source, layer.matrix, layer.filterLimit, &pool);
    if (layer.scratch) layer.scratch->give(std::move(layer.pixels));
    layer.pixels = {};
}

// A layer's backdrop: the pixels under it (each band's rows from that band), with the
// filter's reach beyond the device's bounds clamped to its edges, filtered once over the
// layer's area.
FilterImage readBackdrop(const DecodedOp& op, const std::vector<std::unique_ptr<BandRenderer>>& bands,
                         WorkerPool& pool) {
    const BandRenderer& first = *bands[0];
    const IRect area = first.layerArea(op);
    if (area.isEmpty()) return FilterImage::make({});
    const Matrix& matrix = first.current().matrix;
    const int outset = filterOutset(*op.backdrop, matrix);
    const IRect needed{area.left - outset, area.top - outset, area.right + outset, area.bottom + outset};
    IRect have = needed;
    if (!have.intersect(first.deviceBounds())) return FilterImage::make({});
    FilterImage source = FilterImage::make(needed);
    pool.run(int(bands.size()), [&](int index, int) {
        const BandRenderer& band = *bands[size_t(index)];
        const PixelTarget& t = band.currentTarget();
        IRect rows = have;
        if (!rows.intersect(t.area) || !rows.intersect({rows.left, band.rows().top, rows.right, band.rows().bottom})) return;
        for (int y = rows.top; y < rows.bottom; ++y)
            for (int x = rows.left; x < rows.right; ++x) source.ref(x, y) = loadPixel(t.format, t.at(x, y));
    });
    for (int y = needed.top; y < needed.bottom; ++y)
        for (int x = needed.left; x < needed.right; ++x)
            if (x < have.left || x >= have.right || y < have.top || y >= have.bottom)
                source.ref(x, y) = source.at(std::clamp(x, have.left, have.right - 1), std::clamp(y, have.top, have.bottom - 1));
    return applyImageFilter(*op.backdrop, source, matrix, area, &pool);
}

}  // namespace

FrameWork frameWorkOf(const DecodedBuffer& buffer, const IRect& area) {
    FrameWork work;
    drawBoundsOf(buffer, area, true, &work);
    return work;
}

void FrameExecutor::run(const DecodedBuffer& buffer, Surface& surface) {
    const int bands = (surface.height() + kBandRows - 1) / kBandRows;
    if (bands <= 0) return;
    SharedWork shared;
    shared.scratch = &scratch_;
    FrameWork work;
    // On byte surfaces an opaque colour replaces a pixel whatever it held (a float pixel may
    // hold a value that colour times zero does not clear).
    const bool bytes = surface.format() == PixelFormat::kRGBA8888 || surface.format() == PixelFormat::kBGRA8888;
    shared.drawBounds = drawBoundsOf(buffer, IRect::makeWH(surface.width(), surface.height()), bytes, &work);
    // Threads for the bands: one per pixelsPerThread_ the draws cover, no more than there are
    // bands under them; a frame that draws little runs on the calling thread alone.
    const int busyBands = work.rowsEnd > work.rowsBegin
                              ? (work.rowsEnd - 1) / kBandRows - work.rowsBegin / kBandRows + 1 : 0;
    const int bandThreads =
        int(std::clamp<int64_t>(std::min<int64_t>(work.pixels / pixelsPerThread_, busyBands), 1, pool_.threadCount()));
    std::vector<std::unique_ptr<BandRenderer>> renderers;
    renderers.reserve(size_t(bands));
    constexpr int kFar = 1 << 28;
    for (int i = 0; i < bands; ++i) {
        IRect band{0, i * kBandRows, surface.width(), std::min(surface.height(), (i + 1) * kBandRows)};
        BandRows rows{i == 0 ? -kFar : band.top, i == bands - 1 ? kFar : band.bottom};
        renderers.push_back(std::make_unique<BandRenderer>(buffer, surface, band, rows, shared, nullptr));
    }
    auto allBands = [&](const std::function<void(BandRenderer&)>& f) {
        pool_.run(bands, [&](int index, int worker) {
            BandRenderer& r = *renderers[size_t(index)];
            r.useRasterizer(*rasterizers_[size_t(worker)]);
            f(r);
        }, bandThreads);
    };
    // Threads for a filter, blurred mask or backdrop: one per kFilterShare-th of pixelsPerThread_
    // its cost is worth. Its runs are one after another with nothing beside them to share
    // the wake-up, so a smaller share than the bands' pays for a thread.
    const int64_t filterShare = std::max<int64_t>(pixelsPerThread_ / kFilterShare, 1);
    auto threadsFor = [&](size_t op) {
        return int(std::clamp<int64_t>(work.filterPixels[op] / filterShare, 1, pool_.threadCount()));
    };
    auto filterShared = [&](size_t key) {
        WorkerPool::Cap cap(pool_, threadsFor(key));
        if (std::shared_ptr<Layer> layer = shared.findLayer(key)) filterLayer(*layer, pool_);
    };
    // A large program-shaded draw under fewer bands than the pool has threads is shaded for all
    // bands at once, its rows over the whole pool (one under more bands is spread by them).
    const IRect surfaceArea = IRect::makeWH(surface.width(), surface.height());
    auto shadedApart = [&](size_t i) {
        const DecodedOp& op = buffer.ops[i];
        if (pool_.threadCount() < 2 || !op.hasPaint || !op.paint.shader || op.paint.hasMaskFilter ||
            op.paint.imageFilter || !drawsThroughShape(op.op) || !runsProgram(*op.paint.shader))
            return false;
        // A continuous-corner box in one colour measures only its rows' ends, in its bands.
        if (ContinuousFillRows::isColorFill(*op.paint.shader)) return false;
        // Shading apart covers the whole bounds; an even-odd shape (a ring, a band round an
        // edge) leaves most of them empty and shades only its covered runs in its bands.
        if (!op.isRect && op.path.fillType() == gfx::PathFillType::kEvenOdd) return false;
        IRect bounds = shared.drawBounds[i] ? *shared.drawBounds[i] : IRect{};
        if (!bounds.intersect(surfaceArea)) return false;
        const int underBands = (bounds.bottom - 1) / kBandRows - bounds.top / kBandRows + 1;
        return underBands < pool_.threadCount() && areaOf(bounds) * kProgramWeight >= 2 * pixelsPerThread_;
    };
    auto shadeForBands = [&](size_t index) {
        IRect area;
        for (const auto& r : renderers) {
            const IRect part = r->shadedArea(index);
            if (part.isEmpty()) continue;
            if (area.isEmpty()) area = part;
            else area.join(part);
        }
        if (area.isEmpty()) return;
        const std::optional<ShaderContext> context = renderers[0]->shaderContext(index);
        if (!context) return;
        ShadedRows& rows = shared.shaded[index];
        rows.area = area;
        rows.colors.resize(size_t(area.width()) * size_t(area.height()));
        const int threads =
            int(std::clamp<int64_t>(areaOf(area) * kProgramWeight / filterShare, 1, pool_.threadCount()));
        pool_.run(area.height(), [&](int row, int) {
            context->sampleRow(area.left, area.top + row, area.width(),
                               rows.colors.data() + size_t(row) * size_t(area.width()));
        }, threads);
    };
    for (const Step& step : schedule(buffer, shadedApart)) {
        switch (step.kind) {
            case Step::kOps: allBands([&](BandRenderer& r) { r.runOps(step.from, step.to); }); break;
            case Step::kFilteredDraw:
                allBands([&](BandRenderer& r) { r.beginFilteredDraw(step.from); });
                filterShared(step.from);
                allBands([](BandRenderer& r) { r.restoreOne(); });
                shared.forgetLayer(step.from);
                break;
            case Step::kFilteredRestore:
                filterShared(step.from);
                allBands([](BandRenderer& r) { r.restoreOne(); });
                shared.forgetLayer(step.from);
                break;
            case Step::kBlurredMaskDraw:
                renderers[0]->useRasterizer(*rasterizers_[0]);
                {
                    WorkerPool::Cap cap(pool_, threadsFor(step.from));
                    renderers[0]->makeSharedMask(step.from, &pool_);
                }
                allBands([&](BandRenderer& r) { r.drawSharedMask(step.from); });
                shared.masks.erase(step.from);
                break;
            case Step::kBackdropLayer: {
                const FilterImage backdrop = [&] {
                    WorkerPool::Cap cap(pool_, threadsFor(step.from));
                    return readBackdrop(buffer.ops[step.from], renderers, pool_);
                }();
                allBands([&](BandRenderer& r) { r.openBackdropLayer(step.from, backdrop); });
                break;
            }
            case Step::kEndRestore: allBands([](BandRenderer& r) { r.restoreOne(); }); break;
            case Step::kShadedDraw:
                shadeForBands(step.from);
                allBands([&](BandRenderer& r) { r.runOps(step.from, step.from + 1); });
                shared.shaded.erase(step.from);
                break;
        }
    }
}

}  // namespace tarvo::raster
