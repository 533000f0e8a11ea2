#include "glyph_run_coverage.h"

#include "text/glyph_rows.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tarvo::raster {

GlyphRunCoverage::GlyphRunCoverage(const gfx::IRect& area, std::vector<Piece> pieces, std::shared_ptr<const void> owner)
    : area_(area), pieces_(std::move(pieces)), owner_(std::move(owner)) {}

const Mask& GlyphRunCoverage::mask() const {
  std::call_once(maskMade_, [this] {
    mask_.area = area_;
    mask_.coverage.assign(size_t(area_.width()) * size_t(area_.height()), 0);
    for (const Piece& piece : pieces_) {
      gfx::IRect r = piece.area;
      if (!r.intersect(area_)) continue;
      for (int y = r.top; y < r.bottom; ++y)
        std::memcpy(mask_.coverage.data() + size_t(y - area_.top) * size_t(area_.width()) + size_t(r.left - area_.left),
                    piece.bytes + size_t(y - piece.area.top) * piece.stride + size_t(r.left - piece.area.left),
                    size_t(r.width()));
    }
  });
  return mask_;
}

void GlyphRunCoverage::colorOver(uint8_t* pixels, size_t rowBytes, const gfx::IRect& within,
                                 const uint8_t color[4]) const {
  // The pieces cut to within go to the kernel a batch at a time, so the colour's case and the
  // instruction set are picked once a batch rather than once a glyph.
  constexpr size_t kBatch = 64;
  std::array<render::text::CoverageBlock, kBatch> blocks;
  size_t count = 0;
  // Pieces are sorted across: skip to the first that reaches within.
  auto it =
      std::partition_point(pieces_.begin(), pieces_.end(), [&](const Piece& p) { return p.area.right <= within.left; });
  for (; it != pieces_.end() && it->area.left < within.right; ++it) {
    gfx::IRect r = it->area;
    if (!r.intersect(within)) continue;
    blocks[count++] = {r.left - within.left,
                       r.top - within.top,
                       r.width(),
                       r.height(),
                       it->bytes + size_t(r.top - it->area.top) * it->stride + size_t(r.left - it->area.left),
                       it->stride};
    if (count == kBatch) {
      render::text::colorOverBlocks(pixels, rowBytes, color, blocks.data(), count);
      count = 0;
    }
  }
  if (count) render::text::colorOverBlocks(pixels, rowBytes, color, blocks.data(), count);
}

}  // namespace tarvo::raster
