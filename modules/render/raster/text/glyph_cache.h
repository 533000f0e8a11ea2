// Glyph coverage masks rendered by FreeType, kept per strike (face, size or transform,
// variation coordinates and look), glyph and quarter-pixel phase, with least-recently-used
// eviction by bytes.
#pragma once

#include "text/typeface.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvo::render::text {

// How a glyph's outline is rasterised: hinted or not, and the synthetic styles Skia applies
// when a face lacks the wanted weight or slant.
struct GlyphLook {
  bool hinting = true;
  // With hinting: FreeType's normal target (a font's own instructions where it has them, in
  // both directions), as Skia asks for normal and full hinting; otherwise its light target (the
  // autohinter, vertical only), as for slight hinting.
  bool normalHinting = false;
  bool embolden = false;  // grown by a 64th of the size
  bool oblique = false;   // slanted right by a quarter of the height
  bool operator<(const GlyphLook& o) const {
    return std::tie(hinting, normalHinting, embolden, oblique) <
           std::tie(o.hinting, o.normalHinting, o.embolden, o.oblique);
  }
};

// How a glyph's outline reaches the device: FreeType's pixel sizes across and down, then a
// 2×2 matrix (x' = xx·x + xy·y, y' = yx·x + yy·y, y down) that turns, skews or mirrors the
// scaled outline. Upright text has equal sizes and the identity.
struct GlyphTransform {
  float sizeX = 0, sizeY = 0;
  float xx = 1, xy = 0, yx = 0, yy = 1;
  // Whether glyphs stay on the axes (no turn or skew): only then are they hinted, and only
  // then does a sub-pixel pen keep its fraction across alone.
  bool axisAligned() const { return xy == 0 && yx == 0; }
};

// Splits a glyph's whole 2×2 matrix (the draw's matrix times the font's size, scale and skew)
// as Skia's scaler does: a turn that brings the baseline onto the x axis is taken out, the
// scales left on the diagonal become the sizes and the whole matrix over those sizes the
// transform. Matrices with no turn, skew or mirror keep their diagonal as the sizes. Empty
// when a size would be near zero or the matrix is not finite.
std::optional<GlyphTransform> splitGlyphMatrix(float a, float b, float c, float d);

struct GlyphMask {
  int left = 0, top = 0;  // offset of the mask's top-left from the pen position, y down
  int width = 0, height = 0;
  bool color = false;  // premultiplied RGBA (colour emoji) instead of 8-bit coverage
  float scale = 1;     // colour strikes are drawn scaled by this
  std::vector<uint8_t> pixels;
};

// What placing a glyph reads of its mask (see GlyphMask), with the cache's owner of it.
struct GlyphMaskPlace {
  const std::shared_ptr<const GlyphMask>* owner = nullptr;  // null when the glyph draws nothing
  int left = 0, top = 0, width = 0, height = 0;
  bool color = false;
  const uint8_t* pixels = nullptr;
};

class GlyphCache {
 public:
  static constexpr int kPhases = 4;
  explicit GlyphCache(size_t maxBytes = 8 << 20) : maxBytes_(maxBytes) {}
  GlyphCache(const GlyphCache&) = delete;
  GlyphCache& operator=(const GlyphCache&) = delete;

  // The masks of one face under one transform, variation coordinates and look. A run's glyphs
  // share all of that, so they are found through their strike by glyph and phase alone.
  class Strike {
   public:
    const GlyphTransform& transform() const { return transform_; }

   private:
    friend class GlyphCache;
    struct Entry {
      // Shared so that a draw holding a mask keeps it past its eviction.
      std::shared_ptr<const GlyphMask> mask;
      // The cache's order of use, linked through the entries themselves (they stay where the
      // table made them): every lookup moves its entry to the front, and a few pointer writes
      // in place cost less than a list's node transfer call.
      Entry* newer = nullptr;
      Entry* older = nullptr;
      Strike* strike = nullptr;
      uint64_t key = 0;
      // The mask's place and bytes, read by placing a glyph without reaching into the mask.
      GlyphMaskPlace place;
    };
    std::shared_ptr<Typeface> typeface_;  // kept alive so that its address names only it
    GlyphTransform transform_;
    std::vector<std::pair<uint32_t, float>> coordinates_;
    GlyphLook look_;
    std::unordered_map<uint64_t, Entry> masks_;  // by glyph and phases
    // The entries found last, by glyph and phases: a run's glyphs repeat, and this spares most
    // lookups the table's hashing. Consecutive glyphs at their four phases across take
    // neighbouring slots (a script's letters are mostly numbered in a row), so an alphabet's
    // worth of upright glyphs does not collide; phases down, rarer, are spread by an odd step.
    static constexpr size_t kRecent = 256;
    struct Recent {
      uint64_t key = ~uint64_t(0);
      Entry* entry = nullptr;
    };
    std::array<Recent, kRecent> recent_{};
    static size_t recentSlot(uint64_t key) {
      const uint64_t glyph = key >> 32, phaseX = key % GlyphCache::kPhases, phaseY = (key & 15) / GlyphCache::kPhases;
      return size_t(glyph * GlyphCache::kPhases + phaseX + phaseY * 61) % kRecent;
    }
  };

  // The mask of a glyph at a pen position whose fraction selects the phase; nullptr when
  // the glyph draws nothing.
  const GlyphMask* mask(const std::shared_ptr<Typeface>& typeface, float size, uint32_t glyph, int phase,
                        const std::vector<FontVariation>& variations = {}, const GlyphLook& look = {});
  // The same with the variation coordinates as (axis tag, value) and how the outline is
  // rasterised.
  const GlyphMask* mask(const std::shared_ptr<Typeface>& typeface, float size, uint32_t glyph, int phase,
                        const std::vector<std::pair<uint32_t, float>>& coordinates, const GlyphLook& look);
  // The mask of a glyph under a transform, its pen's fractions across and down selecting the
  // phases (phaseY 0 for glyphs on the axes); hinting applies only to glyphs on the axes.
  const GlyphMask* mask(const std::shared_ptr<Typeface>& typeface, const GlyphTransform& transform, uint32_t glyph,
                        int phaseX, int phaseY, const std::vector<std::pair<uint32_t, float>>& coordinates,
                        const GlyphLook& look);

  // The strike of an upright face at a size, or of a face under a transform; nullptr for no
  // face. A strike stays valid until the next call of strike() or setByteLimit(), which may
  // drop strikes whose masks have all been evicted.
  Strike* strike(const std::shared_ptr<Typeface>& typeface, float size,
                 const std::vector<std::pair<uint32_t, float>>& coordinates, const GlyphLook& look);
  Strike* strike(const std::shared_ptr<Typeface>& typeface, const GlyphTransform& transform,
                 const std::vector<std::pair<uint32_t, float>>& coordinates, const GlyphLook& look);
  // A glyph's mask from its strike (phaseY is ignored for glyphs on the axes), made when it
  // is not cached; valid until a mask is evicted (at the latest when the next one is made).
  const GlyphMask* mask(Strike& strike, uint32_t glyph, int phaseX, int phaseY = 0);
  // The same mask, owned with the cache: it stays valid (and unchanged) after its eviction.
  std::shared_ptr<const GlyphMask> sharedMask(Strike& strike, uint32_t glyph, int phaseX, int phaseY = 0);
  // The cache's own owner of that mask (null for none), valid as mask()'s result is: a run
  // copies it once per distinct mask rather than once per glyph.
  const std::shared_ptr<const GlyphMask>* maskOwner(Strike& strike, uint32_t glyph, int phaseX, int phaseY = 0) {
    Strike::Entry* found = entry(strike, glyph, phaseX, phaseY);
    return found ? &found->mask : nullptr;
  }
  // The same owner with the mask's place and bytes as the entry keeps them beside it: a run
  // places each glyph from its entry alone, not from the mask behind it as well.
  GlyphMaskPlace maskPlace(Strike& strike, uint32_t glyph, int phaseX, int phaseY = 0) {
    Strike::Entry* found = entry(strike, glyph, phaseX, phaseY);
    return found ? found->place : GlyphMaskPlace{};
  }

  // Whether the face's glyphs come from colour bitmap strikes (drawn as images, scaled).
  static bool hasColorStrikes(const Typeface& typeface);
  size_t bytes() const { return bytes_; }
  size_t entries() const { return entries_; }
  size_t byteLimit() const { return maxBytes_; }
  // How many masks have been evicted so far: while it stays the same, every mask found since
  // before is still valid.
  uint64_t evictions() const { return evictions_; }
  // Sets the byte limit and evicts the least recently used masks down to it at once (every
  // mask when it is 0). Masks made later keep to it, except the one a lookup has just made.
  void setByteLimit(size_t maxBytes);

 private:
  // What names a strike: the face, the transform's bits (sizes, matrix), the variation
  // coordinates and the look (with hinting only for glyphs on the axes).
  struct StrikeKey {
    const Typeface* typeface;
    std::array<uint32_t, 6> transform;
    std::vector<std::pair<uint32_t, float>> coordinates;
    GlyphLook look;
    bool operator==(const StrikeKey& o) const;
  };
  struct StrikeKeyHash {
    size_t operator()(const StrikeKey& k) const;
  };
  // The glyph's entry, made when it is not cached; nullptr when the glyph draws nothing.
  // Inline for the entries found last (a run's glyphs repeat), the rest in findOrMake.
  Strike::Entry* entry(Strike& strike, uint32_t glyph, int phaseX, int phaseY) {
    // The phase down belongs to glyphs off the axes.
    if (strike.transform_.axisAligned()) phaseY = 0;
    const uint64_t key = uint64_t(glyph) << 32 | uint32_t(phaseX + kPhases * phaseY);
    Strike::Recent& recent = strike.recent_[Strike::recentSlot(key)];
    if (recent.key == key) {
      touch(*recent.entry);
      return recent.entry;
    }
    return findOrMake(strike, key, glyph, phaseX, phaseY);
  }
  Strike::Entry* findOrMake(Strike& strike, uint64_t key, uint32_t glyph, int phaseX, int phaseY);
  std::unique_ptr<GlyphMask> render(const Strike& strike, uint32_t glyph, int phaseX, int phaseY) const;
  // Evicts least recently used masks while the bytes exceed the limit and more than keep
  // masks remain.
  void evict(size_t keep);
  // The order of use: an entry taken out of it, or put (back) at its front.
  void unlink(Strike::Entry& e) {
    (e.newer ? e.newer->older : newest_) = e.older;
    (e.older ? e.older->newer : oldest_) = e.newer;
    e.newer = e.older = nullptr;
  }
  void linkNewest(Strike::Entry& e) {
    e.newer = nullptr;
    e.older = newest_;
    (newest_ ? newest_->newer : oldest_) = &e;
    newest_ = &e;
  }
  void touch(Strike::Entry& e) {
    if (newest_ == &e) return;
    unlink(e);
    linkNewest(e);
  }
  // Drops the strikes without masks, but not keep.
  void dropEmptyStrikes(const Strike* keep);

  size_t maxBytes_;
  size_t bytes_ = 0;
  uint64_t evictions_ = 0;
  std::unordered_map<StrikeKey, std::unique_ptr<Strike>, StrikeKeyHash> strikes_;
  // Every mask's entry from the most recently used (newest_) to the least (oldest_).
  Strike::Entry* newest_ = nullptr;
  Strike::Entry* oldest_ = nullptr;
  size_t entries_ = 0;
};

// A style's font variations as (axis tag, value) coordinates; axes not named by four
// characters are left out.
std::vector<std::pair<uint32_t, float>> variationCoordinates(const std::vector<FontVariation>& variations);

// Where a glyph mask lands for a pen x: the pen rounded to the nearest quarter pixel, split
// into the whole pixel the mask is placed at and the phase the mask is rendered with (a pen
// at 4.9 draws at pixel 5, phase 0, not at pixel 4 with a phase that wraps round to 0).
struct GlyphPlacement {
  long whole = 0;
  int phase = 0;
};
// Inline: a run places every glyph, and the library's lround is a call each time.
inline GlyphPlacement placeOnPhase(double penX) {
  const double q = penX * GlyphCache::kPhases;
  long quarters;
  if (std::fabs(q) < 0x1p52) {
    // lround's halves away from zero: the conversion cuts toward zero, and q less that whole
    // part is exact at these magnitudes. Pens' fractions are as good as random, so the step
    // is taken from the comparisons rather than by branches that would mispredict.
    quarters = long(q);
    const double fraction = q - double(quarters);
    quarters += long(fraction >= 0.5) - long(fraction <= -0.5);
  } else {
    quarters = std::lround(q);
  }
  // The whole pixel is the floor of quarters / 4 (an arithmetic shift, also below zero) and the
  // phase what is left over.
  static_assert(GlyphCache::kPhases == 4);
  const long whole = quarters >> 2;
  return {whole, int(quarters & 3)};
}

}  // namespace tarvo::render::text
