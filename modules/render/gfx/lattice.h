// Lattice and nine-patch draws: an image cut by column and row divisions, whose
// alternating cells keep their size (fixed) or stretch (scalable) to fill a destination.
#pragma once

#include "geometry.h"

#include <optional>
#include <vector>

namespace tarvo::gfx {

struct Lattice {
  enum class RectType : uint8_t { kDefault, kTransparent, kFixedColor };
  // Strictly increasing, inside the bounds. Cells alternate fixed, scalable, fixed, …
  // from the left (top) edge; a first division on the edge makes the first cell scalable.
  std::vector<int> xDivs, yDivs;
  // Row-major, (xDivs + 1) × (yDivs + 1) cells when given; colours for kFixedColor cells.
  std::vector<RectType> rectTypes;
  std::vector<Color> colors;
  // The part of the image cut into cells; the whole image when empty.
  std::optional<IRect> bounds;
};

// One axis laid out: the source edges and the destination edges of its cells.
struct LatticeAxis {
  std::vector<float> src, dst;
};

// Lays out one axis; nullopt for divisions that are not strictly increasing inside
// [start, end). When the fixed cells need more than the destination, they shrink in
// proportion and the scalable ones vanish; with no scalable cell, all stretch alike.
std::optional<LatticeAxis> layoutLatticeAxis(const std::vector<int>& divs, int start, int end, float dstStart,
                                             float dstEnd);

}  // namespace tarvo::gfx
