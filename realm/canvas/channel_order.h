// Converting between the canvas's R,G,B,A bytes and cairo's native-endian ARGB32
// (B,G,R,A in memory on this little-endian machine): the same swap both ways.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvo::realm::canvas {

// Swaps bytes 0 and 2 of every pixel of a rectangle of `rowPixels` pixels per row.
void swapRedBlue(uint8_t* pixels, size_t strideBytes, int x0, int y0, int x1, int y1);

// Copies `count` pixels swapping bytes 0 and 2.
void copySwappingRedBlue(const uint8_t* from, uint8_t* to, size_t count);

}  // namespace tarvo::realm::canvas
