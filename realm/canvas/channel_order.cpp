#include "realm/canvas/channel_order.h"

#include <cstring>

namespace tarvo::realm::canvas {

void swapRedBlue(uint8_t* pixels, size_t strideBytes, int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1; ++y) {
    uint8_t* row = pixels + size_t(y) * strideBytes;
    copySwappingRedBlue(row + size_t(x0) * 4, row + size_t(x0) * 4, size_t(x1 - x0));
  }
}

// Every drawing through cairo swaps its box both ways, which is a large share of a small
// drawing's time (a label's box is about a thousand pixels): the machine's widest vectors
// where it has them, chosen once when the program loads.
__attribute__((target_clones("avx2", "default"))) void copySwappingRedBlue(const uint8_t* from, uint8_t* to,
                                                                           size_t count) {
  // Word-wise so the compiler vectorises the loop.
  for (size_t i = 0; i < count; ++i) {
    uint32_t word;
    std::memcpy(&word, from + i * 4, 4);
    word = (word & 0xff00ff00u) | ((word & 0x000000ffu) << 16) | ((word & 0x00ff0000u) >> 16);
    std::memcpy(to + i * 4, &word, 4);
  }
}

}  // namespace tarvo::realm::canvas
