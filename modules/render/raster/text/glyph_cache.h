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
                        const std::vector<FontVariation>& variations = {});
  // The same with the variation coordinates as (axis tag, value) and the hinting switch:
  // light hinting, or none (outlines as designed).
  const GlyphMask* mask(const std::shared_ptr<Typeface>& typeface, float size, uint32_t glyph, int phase,
                        const std::vector<std::pair<uint32_t, float>>& coordinates, bool hinting);
  // Whether the face's glyphs come from colour bitmap strikes (drawn as images, scaled).
  static bool hasColorStrikes(const Typeface& typeface);
  size_t bytes() const { return bytes_; }
  size_t entries() const { return entries_.size(); }

 private:
  // typeface, size bits, glyph, phase, variation coordinates, hinting
  using Key = std::tuple<const Typeface*, uint32_t, uint32_t, int, std::vector<std::pair<uint32_t, float>>, bool>;
  struct Entry {
    std::shared_ptr<Typeface> typeface;  // kept alive so that its address names only it
    std::unique_ptr<GlyphMask> mask;
    std::list<Key>::iterator use;
  };
  std::unique_ptr<GlyphMask> render(const Typeface& typeface, float size, uint32_t glyph, int phase,
                                    const std::vector<std::pair<uint32_t, float>>& variations, bool hinting) const;

  size_t maxBytes_;
  size_t bytes_ = 0;
  std::map<Key, Entry> entries_;
  std::list<Key> uses_;  // most recent first
};

}  // namespace tarvo::render::text
