#pragma once

#include "byte_stream.h"
#include "geometry.h"

#include <cstdint>
#include <vector>

namespace tarvo::gfx {

// One design-axis value of a variable font (axis tag as four bytes, big end first).
struct FontAxisValue {
  uint32_t axis = 0;
  float value = 0;
  bool operator==(const FontAxisValue&) const = default;
};

// A font as glyph draws name it: a typeface the native side holds (its handle), a size in
// local units, and how glyphs are rasterised.
struct Font {
  uint32_t typeface = 0;
  float size = 12;
  bool hinting = true;         // hinted outlines; off draws them as designed
  bool normalHinting = false;  // with hinting: the font's own instructions in both directions, not light
  bool subpixel = true;        // pen positions keep their fraction; off puts glyphs on whole pixels
  bool embolden = false;       // outlines grown by a size-dependent stroke (a synthetic bold)
  bool oblique = false;        // outlines slanted by a quarter of their height (a synthetic italic)
  std::vector<FontAxisValue> variations;
};

// Glyphs of one font, each at a pen position on its baseline, relative to the draw's origin.
struct GlyphRun {
  Font font;
  std::vector<uint32_t> glyphs;
  std::vector<Point> positions;  // one per glyph

  bool valid() const { return glyphs.size() == positions.size(); }
  // Local area the ink can reach around the pens (outlines are not known here): a size
  // to the left, two to the right and above, one below. Empty for an empty run.
  Rect conservativeBounds(float x, float y) const;
};

// The glyph run's fields in the layout both the display list and the command buffer use:
//   u32 typeface, f32 size, u32 flags (1 hinting, 2 subpixel, 4 embolden, 8 oblique, 16 normal hinting),
//   u32 axis count a,
//   a × (u32 axis, f32 value), f32 origin x, f32 origin y, u32 glyph count n,
//   n × u32 glyph, n × 2 f32 positions
void writeGlyphRun(ByteWriter& w, const GlyphRun& run, Point origin);
// False when the fields are malformed (counts past the data, non-finite numbers).
bool readGlyphRun(ByteReader& r, GlyphRun* run, Point* origin);

inline constexpr uint32_t kMaxGlyphRunAxes = 64;

}  // namespace tarvo::gfx
