// A glyph run's coverage in device pixels, kept as the glyphs' own masks where they land.
#pragma once

#include "coverage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tarvo::raster {

// Blitting a run's composited coverage costs a pass over the line's whole box, most of it
// empty, after a pass to composite it. Instead the run keeps pieces that lie apart across:
// a glyph that overlaps no other is its cached mask itself (shared, so the cache may evict it
// while bands draw), and glyphs whose columns overlap are composited into a piece of their
// own, glyph over glyph in the run's order. Pixels outside every piece have no coverage, so
// compositing the pieces one by one gives the bytes the whole run's coverage gives.
class GlyphRunCoverage {
 public:
  struct Piece {
    gfx::IRect area;                 // where the piece lands, whole (not cut to the limit)
    const uint8_t* bytes = nullptr;  // area's rows, stride bytes apart, kept by an owner
    size_t stride = 0;
  };

  // pieces are sorted across and do not overlap across; area is the run's box cut to its limit.
  // owner keeps every piece's bytes (it may keep other runs' too: the runs of one prepare
  // share it, so each mask is taken once for all of them).
  GlyphRunCoverage(const gfx::IRect& area, std::vector<Piece> pieces, std::shared_ptr<const void> owner);
  GlyphRunCoverage(const GlyphRunCoverage&) = delete;
  GlyphRunCoverage& operator=(const GlyphRunCoverage&) = delete;

  const gfx::IRect& area() const { return area_; }
  const std::vector<Piece>& pieces() const { return pieces_; }

  // The whole run's coverage over area(), made the first time any thread asks for it.
  const Mask& mask() const;

  // One premultiplied colour (bytes in the pixels' channel order) source-over onto 8888
  // pixels through the coverage within `within` (inside area()); pixels points at
  // within's top-left. The same bytes as render::text::colorOver through mask().
  void colorOver(uint8_t* pixels, size_t rowBytes, const gfx::IRect& within, const uint8_t color[4]) const;

 private:
  gfx::IRect area_;
  std::vector<Piece> pieces_;
  std::shared_ptr<const void> owner_;
  mutable std::once_flag maskMade_;
  mutable Mask mask_;
};

}  // namespace tarvo::raster
