/*
 * Works out device rectangles that bound what a draw can touch or what a clip op leaves. A draw's
 * local bounds are widened for strokes, mapped through the matrix and rounded outward; no value
 * means no limit, while an empty rectangle means nothing to draw. Clip narrowing changes the
 * caller's rectangle in place and can only shrink it. No state is kept between calls.
 */
#include "draw_bounds.h"

#include <algorithm>

namespace tarvo::raster::detail {

using gfx::IRect;
using gfx::Matrix;
using gfx::Rect;

float strokeReach(const DecodedPaint& p) {
  float r = std::max(p.strokeWidth, 1.f) / 2;
  if (p.join == gfx::StrokeJoin::kMiter) r *= std::max(1.f, p.miter);
  // 0.7072 is just over half of √2, a square cap's corner distance at width 1: width 10 reaches
  // 7.072.
  if (p.cap == gfx::StrokeCap::kSquare) r = std::max(r, p.strokeWidth * 0.7072f);
  return r;
}

std::optional<IRect> opDeviceBounds(const DecodedOp& op, const Matrix& m, bool shapeOnly, int margin) {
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

void narrowFullClip(const DecodedOp& op, const Matrix& m, IRect& fullClip) {
  // Intersecting with an inverse fill, or subtracting a plain one, keeps the outside of the path,
  // so its bounds limit nothing.
  if (op.clipIntersect == op.path.isInverseFillType() || fullClip.isEmpty()) return;
  IRect limit;
  Rect dev = m.mapRect(op.isRect ? op.rect : op.path.getBounds());
  // Rounding is exact for an unantialiased or pixel-aligned rectangle. Other shapes can touch
  // partial pixels: edges 10.4 and 20.6 round out to 10 and 21, then widen to 9 and 22.
  if (op.isRect && m.rectStaysRect() && (!op.clipAA || dev.round().toRect() == dev)) limit = dev.round();
  else if (!dev.isFinite()) limit = fullClip;
  else {
    limit = m.mapRect(op.path.getBounds()).roundOut();
    limit = {limit.left - 1, limit.top - 1, limit.right + 1, limit.bottom + 1};
  }
  if (!fullClip.intersect(limit)) fullClip = {};
}

float maskDeviceSigma(const DecodedPaint& p, const Matrix& m) {
  float sigma = p.maskFilter.sigma;
  if (p.maskFilter.respectMatrix) sigma *= m.hasPerspective() ? 1.f : std::max(m.getMaxScale(), 0.f);
  return sigma;
}

}  // namespace tarvo::raster::detail
