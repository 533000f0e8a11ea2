/*
 * Turns glyph runs into bytes and back, and estimates the area their ink can cover. The writer and
 * the reader walk the same fields in the same order, so a change to one needs its match in the
 * other. The reader tests each count before sizing a vector by it.
 */
#include "glyph_run.h"

#include <algorithm>
#include <cmath>

namespace tarvo::gfx {

// For a single pen at the origin and size 12, drawn at (0, 0), this gives {-12, -24, 24, 12}.
Rect GlyphRun::conservativeBounds(float x, float y) const {
  if (positions.empty()) return Rect::makeEmpty();
  Rect b{positions[0].x, positions[0].y, positions[0].x, positions[0].y};
  for (const Point& p : positions) {
    b.left = std::min(b.left, p.x);
    b.top = std::min(b.top, p.y);
    b.right = std::max(b.right, p.x);
    b.bottom = std::max(b.bottom, p.y);
  }
  // The sign is dropped because a negative size would turn the margins inwards.
  const float s = std::fabs(font.size);
  return {x + b.left - s, y + b.top - 2 * s, x + b.right + 2 * s, y + b.bottom + s};
}

void writeGlyphRun(ByteWriter& w, const GlyphRun& run, Point origin) {
  w.u32(run.font.typeface);
  w.f32(run.font.size);
  w.u32((run.font.hinting ? 1u : 0u) | (run.font.subpixel ? 2u : 0u) | (run.font.embolden ? 4u : 0u) |
        (run.font.oblique ? 8u : 0u) | (run.font.normalHinting ? 16u : 0u));
  w.u32(uint32_t(run.font.variations.size()));
  for (const FontAxisValue& v : run.font.variations) {
    w.u32(v.axis);
    w.f32(v.value);
  }
  w.f32(origin.x);
  w.f32(origin.y);
  // Where the two lists differ in length, only the glyphs that have a position are written, so the
  // count matches both arrays that follow.
  const size_t n = std::min(run.glyphs.size(), run.positions.size());
  w.u32(uint32_t(n));
  w.u32s(run.glyphs.data(), n);
  w.floats(reinterpret_cast<const float*>(run.positions.data()), n * 2);
}

// On false, run and origin may already be partly overwritten.
bool readGlyphRun(ByteReader& r, GlyphRun* run, Point* origin) {
  run->font.typeface = r.u32();
  run->font.size = r.f32();
  const uint32_t flags = r.u32(), axes = r.u32();
  // 31 is the sum of the five flag bits, so a higher value has an unknown one set.
  if (!r.ok() || flags > 31 || axes > kMaxGlyphRunAxes || !std::isfinite(run->font.size)) return false;
  run->font.hinting = flags & 1;
  run->font.subpixel = flags & 2;
  run->font.embolden = flags & 4;
  run->font.oblique = flags & 8;
  run->font.normalHinting = flags & 16;
  run->font.variations.resize(axes);
  for (FontAxisValue& v : run->font.variations) {
    v.axis = r.u32();
    v.value = r.f32();
    if (!std::isfinite(v.value)) return false;
  }
  origin->x = r.f32();
  origin->y = r.f32();
  const uint32_t n = r.u32();
  // A glyph takes 12 bytes, four for its id and eight for its position: 120 bytes left allow at
  // most 10. Dividing avoids the overflow n * 12 could have.
  if (!r.ok() || !std::isfinite(origin->x) || !std::isfinite(origin->y) || n > r.remaining() / 12) return false;
  run->glyphs.resize(n);
  r.u32s(run->glyphs.data(), n);
  run->positions.resize(n);
  r.floats(reinterpret_cast<float*>(run->positions.data()), size_t(n) * 2);
  for (const Point& p : run->positions)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  return r.ok();
}

}  // namespace tarvo::gfx
