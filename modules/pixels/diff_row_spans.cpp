/*
 * Walks two rows from left to right, jumping over equal blocks of 64 pixels and otherwise going
 * pixel by pixel to gather neighbouring differences into spans.
 */
#include "pixel_rows.h"
#include "pixel_vectors.h"

namespace tarvo::pixels {
namespace {

constexpr int32_t kSkipRun = 64;

// True when the kSkipRun pixels at `index` are the same in both rows.
bool runEqual(const uint8_t* rowA, const uint8_t* rowB, int32_t index) {
  Lanes differences{};
  for (int32_t i = index; i < index + kSkipRun; i += 4) differences |= loadFour(rowA, i) ^ loadFour(rowB, i);
  return !anyLane(differences);
}

}  // namespace

int32_t diffRowSpans(const uint8_t* rowA, const uint8_t* rowB, int32_t count, uint8_t* out) {
  int32_t written = 0;
  int32_t i = 0;
  while (i < count) {
    // Requiring a whole block keeps the four-pixel loads inside both rows.
    if (count - i >= kSkipRun && runEqual(rowA, rowB, i)) {
      i += kSkipRun;
      continue;
    }
    if (loadPixel(rowA, i) == loadPixel(rowB, i)) {
      ++i;
      continue;
    }
    const int32_t first = i;
    while (i + 1 < count && loadPixel(rowA, i + 1) != loadPixel(rowB, i + 1)) ++i;
    // i now stands on the run's last differing pixel, so both ends are inclusive.
    storePixel(out, written++, static_cast<uint32_t>(first));
    storePixel(out, written++, static_cast<uint32_t>(i));
    ++i;
  }
  return written;
}

}  // namespace tarvo::pixels
