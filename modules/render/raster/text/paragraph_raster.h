// A paragraph painted into an image of its own: what a text leaf without a canvas glyph draw
// hands to the canvas. The image covers the paragraph's visual bounds and its shadows at a
// scale, with the paint origin at a given fraction of a pixel so glyphs keep their phases.
#pragma once

#include <cstdint>
#include <vector>

#include "text/glyph_cache.h"
#include "text/paragraph.h"

namespace tarvo::render::text {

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
ParagraphRaster rasterizeParagraph(const Paragraph& paragraph, float scale, float fractionX, float fractionY,
                                   GlyphCache& glyphs, float pixelScale = 1.0f);

}  // namespace tarvo::render::text
