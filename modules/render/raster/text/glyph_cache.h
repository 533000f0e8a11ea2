// Glyph coverage masks rendered by FreeType, kept per face, size, glyph and quarter-pixel
// horizontal phase, with least-recently-used eviction by bytes.
#pragma once

#include "text/typeface.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace tarvo::render::text {

// How a glyph's outline is rasterised: light hinting or none, and the synthetic styles Skia
// applies when a face lacks the wanted weight or slant.
struct GlyphLook {
  bool hinting = true;
  bool embolden = false;  // grown by a 64th of the size
  bool oblique = false;   // slanted right by a quarter of the height
  bool operator<(const GlyphLook& o) const {
    return std::tie(hinting, embolden, oblique) < std::tie(o.hinting, o.embolden, o.oblique);
  }
};

struct GlyphMask {
  int left = 0, top = 0;  // offset of the mask's top-left from the pen position, y down
  int width = 0, height = 0;
  bool color = false;     // premultiplied RGBA (colour emoji) instead of 8-bit coverage
  float scale = 1;        // colour strikes are drawn scaled by this
  std::vector<uint8_t> pixels;
};

class GlyphCache {
 public:
  static constexpr int kPhases = 4;
  explicit GlyphCache(size_t maxBytes = 8 << 20) : maxBytes_(maxBytes) {}

  // The mask of a glyph at a pen position whose fraction selects the phase; nullptr when
  // the glyph draws nothing.
  const GlyphMask* mask(const std::shared_ptr<Typeface>& typeface, float size, uint32_t glyph, int phase,
                        const std::vector<FontVariation>& variations = {}, const GlyphLook& look = {});
  // The same with the variation coordinates as (axis tag, value) and how the outline is
  // rasterised.
  const GlyphMask* mask(const std::shared_ptr<Typeface>& typeface, float size, uint32_t glyph, int phase,
                        const std::vector<std::pair<uint32_t, float>>& coordinates, const GlyphLook& look);
  // Whether the face's glyphs come from colour bitmap strikes (drawn as images, scaled).
  static bool hasColorStrikes(const Typeface& typeface);
  size_t bytes() const { return bytes_; }
  size_t entries() const { return entries_.size(); }
  size_t byteLimit() const { return maxBytes_; }
  // Sets the byte limit and evicts the least recently used masks down to it at once (every
  // mask when it is 0). Masks made later keep to it, except the one a lookup has just made.
  void setByteLimit(size_t maxBytes);

 private:
  // typeface, size bits, glyph, phase, variation coordinates, look
  using Key =
      std::tuple<const Typeface*, uint32_t, uint32_t, int, std::vector<std::pair<uint32_t, float>>, GlyphLook>;
  struct Entry {
    std::shared_ptr<Typeface> typeface;  // kept alive so that its address names only it
    std::unique_ptr<GlyphMask> mask;
    std::list<Key>::iterator use;
  };
  std::unique_ptr<GlyphMask> render(const Typeface& typeface, float size, uint32_t glyph, int phase,
                                    const std::vector<std::pair<uint32_t, float>>& variations,
                                    const GlyphLook& look) const;
  // Evicts least recently used masks while the bytes exceed the limit and more than keep
  // masks remain.
  void evict(size_t keep);

  size_t maxBytes_;
  size_t bytes_ = 0;
  std::map<Key, Entry> entries_;
  std::list<Key> uses_;  // most recent first
};

// Where a glyph mask lands for a pen x: the pen rounded to the nearest quarter pixel, split
// into the whole pixel the mask is placed at and the phase the mask is rendered with (a pen
// at 4.9 draws at pixel 5, phase 0, not at pixel 4 with a phase that wraps round to 0).
struct GlyphPlacement {
  long whole = 0;
  int phase = 0;
};
GlyphPlacement placeOnPhase(double penX);

}  // namespace tarvo::render::text
