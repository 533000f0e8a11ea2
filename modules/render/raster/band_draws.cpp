// A band's draws of shapes, glyph runs and images, each through a blit.
#include "band_renderer.h"

#include "glyph_draws.h"
#include "text/glyph_rows.h"

#include <cmath>
#include <cstring>

namespace tarvo::raster::detail {

namespace {

// Linear sampling whose every pixel centre lands on a texel centre (the image at its own size
// under a whole-pixel offset, as icons and cached composites are drawn) weighs each texel
// alone: the pixel is its texel, so the draw is the same one with nearest sampling, which
// blends the texels' bytes as they are instead of weighing four of them per pixel.
gfx::SamplingOptions samplingAsDrawn(const DecodedOp& op, const Matrix& device) {
  const gfx::SamplingOptions& s = op.sampling;
  if (s.useCubic || s.filter != gfx::FilterMode::kLinear || s.mipmap != gfx::MipmapMode::kNone) return s;
  const std::optional<Matrix> inverse = device.invert();
  if (!inverse || op.src.isEmpty() || op.rect.isEmpty()) return s;
  const Matrix toTexel = Matrix::concat(Matrix::rectToRect(op.rect, op.src), *inverse);
  const bool wholeTexels =
      toTexel.isTranslate() && toTexel[2] == std::floor(toTexel[2]) && toTexel[5] == std::floor(toTexel[5]);
  return wholeTexels ? gfx::SamplingOptions::nearest() : s;
}

}  // namespace

// The device area a shape draw can touch before any clip, the same in every band; none
// where it maps to non-finite coordinates.
std::optional<IRect> BandRenderer::shapeArea(const DecodedOp& op, const DecodedPaint& p, bool stroke) {
  const Matrix& m = top().matrix;
  Rect local = op.path.getBounds();
  if (stroke) local = local.makeOutset(strokeReach(p), strokeReach(p));
  Rect dev = m.mapRect(local);
  if (!dev.isFinite()) return std::nullopt;
  IRect area = dev.roundOut();
  return IRect{area.left - 2, area.top - 2, area.right + 2, area.bottom + 2};
}

void BandRenderer::drawShape(const DecodedOp& op) {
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
  // rows tall), rasterised over the shape's area; a retained draw's may come from the memo.
  Mask mask{area, std::move(shapeCoverage_)};
  std::shared_ptr<const Mask> kept;
  const Mask* coverage = &shapeCoverage(op, p, fill, stroke, &mask, shareOutline, &kept);
  if (inverse) {
    if (kept) mask.coverage = kept->coverage;
    for (auto& v : mask.coverage) v = uint8_t(255 - v);
    coverage = &mask;
  }
  blit(area, coverage, src, p.blend);
  shapeCoverage_ = std::move(mask.coverage);
}

// A glyph run's device coverage (made before the bands ran) through the clip with the paint.
void BandRenderer::drawGlyphMask(const DecodedOp& op) {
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
    uint8_t color[4];
    colorBytes8888(src.color, t.format == PixelFormat::kBGRA8888, color);
    op.glyphMask->colorOver(t.at(area.left, area.top), t.rowBytes, area, color);
    return;
  }
  const Mask& whole = op.glyphMask->mask();
  Mask part{area, std::vector<uint8_t>(size_t(area.width()) * size_t(area.height()))};
  for (int y = area.top; y < area.bottom; ++y)
    std::memcpy(
        part.coverage.data() + size_t(y - area.top) * size_t(area.width()),
        &whole.coverage[size_t(y - whole.area.top) * size_t(whole.area.width()) + size_t(area.left - whole.area.left)],
        size_t(area.width()));
  blit(area, &part, src, op.paint.blend);
}

void BandRenderer::drawImage(const DecodedOp& op) {
  const Clip& clip = top().clip;
  if (clip.bounds.isEmpty()) return;
  DecodedPaint p;
  if (op.hasPaint) p = op.paint;
  p.style = gfx::PaintStyle::kFill;
  ImageSampler sampler(*op.image, op.src, op.rect, top().matrix, samplingAsDrawn(op, top().matrix), op.constraint);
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

}  // namespace tarvo::raster::detail
