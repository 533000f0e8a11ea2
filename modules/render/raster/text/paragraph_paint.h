// Painting a laid-out paragraph into premultiplied RGBA pixels: backgrounds, shadows,
// glyphs from the glyph cache, decorations.
#pragma once

#include "text/glyph_cache.h"
#include "text/paragraph.h"

#include <cstddef>
#include <cstdint>

namespace tarvo::render::text {

struct PixelTarget {
  uint8_t* pixels = nullptr;  // premultiplied RGBA, 8 bits a channel
  int width = 0, height = 0;
  size_t rowBytes = 0;
  // The surface's text gamma: glyph coverage is corrected by the paint's luminance for it
  // (1: used as rasterised).
  float textGamma = 1.0f;
  // Target pixels per paragraph unit: the paragraph is painted magnified by it about the origin,
  // its glyphs rasterised at the magnified size.
  float scale = 1.0f;
};

// Paints the paragraph with its top-left corner at (x, y).
void paintParagraph(const Paragraph& paragraph, PixelTarget& target, float x, float y, GlyphCache& glyphs);
// The same with the factor from the target's pixels to the pixel grid the text finally lands
// on: the paragraph's grid switches snap glyph origins to that grid (0 leaves them alone).
void paintParagraph(const Paragraph& paragraph, PixelTarget& target, float x, float y, GlyphCache& glyphs,
                    float pixelScale);

}  // namespace tarvo::render::text
