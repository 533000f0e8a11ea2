#include "paint.h"

namespace tarvo::gfx {

Rect Paint::computeFastBounds(const Rect& g) const {
  // Blurs and shadows reach beyond the geometry by amounts only the rasteriser works out:
  // such draws are never rejected early.
  if (maskFilter_ || imageFilter_) return Rect::makeLargest();
  if (style_ == PaintStyle::kFill) return g;
  float w = strokeWidth_ > 0 ? strokeWidth_ : 1.f;  // hairlines cover a device pixel
  float radius = w / 2;
  if (join_ == StrokeJoin::kMiter) radius *= std::max(1.f, miter_);
  if (cap_ == StrokeCap::kSquare) radius = std::max(radius, w * 0.7072f);
  return g.makeOutset(radius, radius);
}

}  // namespace tarvo::gfx
