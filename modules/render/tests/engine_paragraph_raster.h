// A paragraph painted by the engine into an image of its own, for the native tests' text
// leaf stand-in: the image covers the paragraph's visual bounds and its shadows at a scale,
// with the paint origin at a given fraction of a pixel so glyphs keep their phases. (The
// module makes a leaf's raster by drawing the paragraph on a raster surface's canvas.)
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "text/glyph_cache.h"
#include "text/paragraph.h"
#include "text/paragraph_bounds.h"
#include "text/paragraph_paint.h"

namespace tarvo::render::testing {

// The largest raster made, in pixels.
constexpr std::int64_t kMaxParagraphRasterPixels = std::int64_t{1} << 26;

struct ParagraphRaster {
  // Where pixel (0, 0) lies relative to the whole pixel the paint origin falls in.
  int left = 0, top = 0;
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // premultiplied RGBA, transparent where nothing was drawn
  bool empty() const { return width <= 0 || height <= 0; }
};

// Empty when the paragraph draws nothing, the scale is not positive and finite, or the image
// would exceed kMaxParagraphRasterPixels.
inline ParagraphRaster rasterizeParagraph(const text::Paragraph& paragraph, float scale, float fractionX,
                                          float fractionY, text::GlyphCache& glyphs, float pixelScale = 1.0f) {
  ParagraphRaster raster;
  if (!(scale > 0) || !std::isfinite(scale)) return raster;
  text::TextBounds bounds = text::paragraphVisualBounds(paragraph);
  // Shadows reach beyond the glyphs by their offset and three blur sigmas.
  const text::TextBounds glyphArea = bounds;
  for (const text::StyleBlock& block : paragraph.blocks()) {
    for (const text::Shadow& shadow : block.style.shadows) {
      const float reach = float(3 * std::max(0.0, shadow.blurSigma));
      bounds.join({glyphArea.left + shadow.offsetX - reach, glyphArea.top + shadow.offsetY - reach,
                   glyphArea.right + shadow.offsetX + reach, glyphArea.bottom + shadow.offsetY + reach});
    }
  }
  if (bounds.empty()) return raster;
  const double limit = 1 << 30;
  const auto edge = [&](float v, float fraction, bool up) {
    const double at = double(v) * scale + fraction;
    return int(std::clamp(up ? std::ceil(at) + 1 : std::floor(at) - 1, -limit, limit));
  };
  const int left = edge(bounds.left, fractionX, false), right = edge(bounds.right, fractionX, true);
  const int top = edge(bounds.top, fractionY, false), bottom = edge(bounds.bottom, fractionY, true);
  const std::int64_t width = std::int64_t{right} - left, height = std::int64_t{bottom} - top;
  if (width <= 0 || height <= 0 || width * height > kMaxParagraphRasterPixels) return raster;
  raster.left = left;
  raster.top = top;
  raster.width = int(width);
  raster.height = int(height);
  raster.pixels.assign(size_t(width * height * 4), 0);
  text::PixelTarget target{raster.pixels.data(), raster.width, raster.height, size_t(width) * 4};
  target.scale = scale;
  text::paintParagraph(paragraph, target, fractionX - float(left), fractionY - float(top), glyphs, pixelScale);
  return raster;
}

}  // namespace tarvo::render::testing
