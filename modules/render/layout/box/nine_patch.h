// Nine-patch images as the switch control carries them: PNG files with a nine-patch chunk
// ("npTc": stretch divisions, padding, cell colours) and an optional layout-bounds chunk
// ("npLb"), in tables of five densities; the density bucket for a target dpi; drawing one
// as a lattice scaled from its density to the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "gfx/canvas.h"
#include "gfx/image.h"
#include "gfx/paint.h"

namespace tarvo::render::box {

struct NinePatchAsset {
  std::int32_t density = 0;  // dots per inch
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
};

// A table of five assets in ascending density.
using NinePatchTable = const NinePatchAsset*;
constexpr int kNinePatchDensities = 5;

struct NinePatchRecord {
  gfx::Ref<gfx::Image> image;  // null until loaded
  std::int32_t density = 0;
  std::vector<std::int32_t> xDivs, yDivs, colors;
  std::int32_t padLeft = 0, padTop = 0, padRight = 0, padBottom = 0;
  std::int32_t boundsLeft = 0, boundsTop = 0, boundsRight = 0, boundsBottom = 0;  // 0 without the chunk
};

// The index of the table entry for a target dpi: scaling a larger image down counts as twice
// as good as scaling a smaller one up.
int pickNinePatchDensity(NinePatchTable table, std::int32_t dpi);

// Reads the nine-patch and layout-bounds chunks of a PNG into the record (its lists must be
// empty). False for data shorter than 20 bytes, a chunk that does not fit in the data, a
// nine-patch chunk too short for the counts it gives, a second nine-patch chunk, or no
// nine-patch chunk at all. Never reads outside [data, data + size).
bool readNinePatchChunks(const std::uint8_t* data, std::size_t size, NinePatchRecord& record);

// Decodes PNG bytes into a premultiplied RGBA image of their size; null when they don't decode.
using PngDecoder = std::function<gfx::Ref<gfx::Image>(const std::uint8_t* data, std::size_t size)>;

// Loads the asset into the record, starting from empty lists. A record whose load fails has
// no image (and is loaded again on the next use).
bool loadNinePatch(const NinePatchAsset& asset, NinePatchRecord& record, const PngDecoder& decode);

// A length of the image at its density, in whole pixels at dpi: 0 stays 0; otherwise
// floor(v dpi / density + 0.5) in floats, and a result of 0 becomes 1 (or -1 for negative v).
std::int32_t scaleForDensity(std::int32_t v, std::int32_t dpi, std::int32_t density);

// The lattice the record draws with: the last division dropped when it is the image's edge,
// cell types from the colours when their count fits the grid (1 drawn from the image, 0
// transparent, other values fixed colours); none when no cell is other than drawn.
gfx::Lattice ninePatchLattice(const NinePatchRecord& record);

// Draws the record into the integer rectangle, its fixed regions scaled by exactly
// dpi / density.
void drawNinePatch(gfx::Canvas& canvas, const NinePatchRecord& record, std::int32_t dpi, std::int32_t left,
                   std::int32_t top, std::int32_t right, std::int32_t bottom, const gfx::Paint& paint);

}  // namespace tarvo::render::box
