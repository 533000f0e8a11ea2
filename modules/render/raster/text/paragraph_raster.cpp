/*
 * Turns a paragraph into its own pixel image: visual bounds are widened for shadows, mapped to
 * whole pixels at the scale, checked for size, and used to allocate and paint a zeroed buffer.
 */
#include "text/paragraph_raster.h"

#include <algorithm>
#include <cmath>

#include "text/paragraph_bounds.h"
#include "text/paragraph_paint.h"

namespace tarvo::render::text {

ParagraphRaster rasterizeParagraph(const Paragraph& paragraph, float scale, float fractionX, float fractionY,
                                   GlyphCache& glyphs, float pixelScale) {
  ParagraphRaster raster;
  // The negated comparison also rejects NaN.
  if (!(scale > 0) || !std::isfinite(scale)) return raster;
  TextBounds bounds = paragraphVisualBounds(paragraph);
  // Shadows reach beyond the glyphs by their offset and three blur sigmas.
  const TextBounds glyphArea = bounds;
  for (const StyleBlock& block : paragraph.blocks()) {
    for (const Shadow& shadow : block.style.shadows) {
      const float reach = float(3 * std::max(0.0, shadow.blurSigma));
      // Measured from the untouched copy, so one shadow's reach never adds to another's.
      bounds.join({glyphArea.left + shadow.offsetX - reach, glyphArea.top + shadow.offsetY - reach,
                   glyphArea.right + shadow.offsetX + reach, glyphArea.bottom + shadow.offsetY + reach});
    }
  }
  if (bounds.empty()) return raster;
  const double limit = 1 << 30;
  const auto edge = [&](float v, float fraction, bool up) {
    const double at = double(v) * scale + fraction;
    // One spare pixel per side: at scale 2 and fraction 0.25, edges 0.5 and 10 become 0 and 22.
    // The clamp keeps large values within int.
    return int(std::clamp(up ? std::ceil(at) + 1 : std::floor(at) - 1, -limit, limit));
  };
  const int left = edge(bounds.left, fractionX, false), right = edge(bounds.right, fractionX, true);
  const int top = edge(bounds.top, fractionY, false), bottom = edge(bounds.bottom, fractionY, true);
  const std::int64_t width = std::int64_t{right} - left, height = std::int64_t{bottom} - top;
  // Clamped sides span at most 2^31, so the 64-bit product cannot overflow.
  if (width <= 0 || height <= 0 || width * height > kMaxParagraphRasterPixels) return raster;
  raster.left = left;
  raster.top = top;
  raster.width = int(width);
  raster.height = int(height);
  raster.pixels.assign(size_t(width * height * 4), 0);
  PixelTarget target{raster.pixels.data(), raster.width, raster.height, size_t(width) * 4};
  target.scale = scale;
  // Subtracting the corner moves the origin into the image: left -3 with fraction 0.25 paints at
  // 3.25, keeping the subpixel phase.
  paintParagraph(paragraph, target, fractionX - float(left), fractionY - float(top), glyphs, pixelScale);
  return raster;
}

}  // namespace tarvo::render::text
