// A band's layers: opening (one for all bands when filtered), and compositing back onto the parent.
#include "band_renderer.h"

#include "blend_rows.h"
#include "image_filter.h"
#include "pixel_rows.h"

#include <cstring>

namespace tarvo::raster::detail {

namespace {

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

}  // namespace

// Opens a layer. A filtered one (key: the op that opens it) is one layer for all bands
// over what its filter reads to fill the clip (for a filter that moves its input, that lies
// partly or wholly outside the clip), cut to the layer's bounds (deviceBounds: an implicit
// layer's, in device space); each band draws its own rows.
void BandRenderer::saveLayer(const DecodedOp& op, size_t key, const IRect* deviceBounds) {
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
    fullArea = cur.fullClip.isEmpty() ? IRect{} : filterInputBounds(*op.paint.imageFilter, cur.fullClip, cur.matrix);
    // Hostile reaches cost bounded memory: no further than a margin around the surface
    // and the clip.
    IRect reach = cur.fullClip;
    reach.join(surfaceArea_);
    reach = {reach.left - kMaxFilterOutset, reach.top - kMaxFilterOutset, reach.right + kMaxFilterOutset,
             reach.bottom + kMaxFilterOutset};
    if (!fullArea.intersect(reach)) fullArea = {};
    if (op.hasBounds && !fullArea.intersect(cur.matrix.mapRect(op.rect).roundOut())) fullArea = {};
    if (deviceBounds && !fullArea.intersect(*deviceBounds)) fullArea = {};
    layer = shared_.layer(key, [&] {
      auto l = makeLayer(fullArea);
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

void BandRenderer::restore() {
  if (stack_.size() <= 1) return;
  std::shared_ptr<Layer> layer = std::move(top().layer);
  stack_.pop_back();
  if (layer && layer->hasPaint && layer->paint.imageFilter) compositeFiltered(*layer);
  else if (layer) compositeLayer(*layer);
}

// Draws a finished layer back through the clip it was opened under, with the layer
// paint's alpha, colour filter and blend mode.
void BandRenderer::compositeLayer(const Layer& layer) {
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

// Blends r of a layer's 8888 pixels, times alpha, onto the parent's (the same format) with
// mode through the clip's coverage, in lanes.
void BandRenderer::blendLayerPixels(const PixelTarget& layer, const PixelTarget& parent, const IRect& r,
                                    const Clip& clip, gfx::BlendMode mode, float alpha) {
  const BlendRowKernels& kernels = blendRowKernels();
  for (int y = r.top; y < r.bottom; ++y)
    kernels.blendPixelsRow(int(mode), layer.at(r.left, y), alpha, parent.at(r.left, y), clipCoverage(clip, r.left, y),
                           r.width(), parent.format == PixelFormat::kBGRA8888);
}

// Blends each row of r's colours (source(x, y), premultiplied) onto the parent with mode
// through the clip's coverage, in lanes: an 8888 parent's bytes directly, any other
// format's pixels (F16, A8) as floats, loaded and stored around the blend. Either way
// the bytes of blend() a pixel at a time, mixed by the coverage; a pixel the clip does
// not cover is not written.
template <typename Source>
void BandRenderer::blendLayerRows(const PixelTarget& parent, const IRect& r, const Clip& clip, gfx::BlendMode mode,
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
    // F16 rows convert in lanes; A8 a pixel at a time.
    const bool halves = parent.format == PixelFormat::kF16;
    if (halves) kernels.halfRowToFloats(parent.at(r.left, y), width, &parentRow_[0].r);
    else
      for (int i = 0; i < width; ++i) parentRow_[size_t(i)] = loadPixel(parent.format, parent.at(r.left + i, y));
    kernels.blendFloatRow(int(mode), &sampled_[0].r, 4, &parentRow_[0].r, cov, width);
    if (halves) kernels.floatsToHalfRow(&parentRow_[0].r, cov, width, parent.at(r.left, y));
    else
      for (int i = 0; i < width; ++i)
        if (!cov || cov[i]) storePixel(parent.format, parent.at(r.left + i, y), parentRow_[size_t(i)]);
  }
}

// Composites this band's rows of a filtered layer's result through the clip with the
// layer's alpha, colour filter and blend mode.
void BandRenderer::compositeFiltered(const Layer& layer) {
  const FilterImage& out = layer.filtered;
  const PixelTarget& parent = target();
  const Clip& clip = top().clip;
  const FilterBytes& bytes = layer.filteredBytes;
  PixelTarget result{const_cast<uint8_t*>(bytes.bytes.data()), size_t(bytes.bounds.width()) * 4, layer.target.format,
                     bytes.bounds};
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

}  // namespace tarvo::raster::detail
