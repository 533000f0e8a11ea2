#include "tarvo/media/synthetic_camera.h"

#include <cstring>

namespace tarvo::media {

void drawSyntheticFrame(SharedPixelBuffer& buffer, uint64_t counter) {
  const size_t width = buffer.width();
  const size_t height = buffer.height();
  const auto n = uint8_t(counter);
  if (buffer.pixelFormat() == kPixelFormatBGRA) {
    uint8_t* rows = buffer.mutablePlane(0);
    for (size_t y = 0; y < height; ++y) {
      uint8_t* pixel = rows + y * buffer.bytesPerRow();
      for (size_t x = 0; x < width; ++x, pixel += 4) {
        pixel[0] = uint8_t(x + n);
        pixel[1] = uint8_t(y + 2 * n);
        pixel[2] = uint8_t(x ^ y);
        pixel[3] = 255;
      }
    }
  } else {
    uint8_t* luma = buffer.mutablePlane(0);
    for (size_t y = 0; y < height; ++y) {
      uint8_t* row = luma + y * buffer.bytesPerRowOfPlane(0);
      for (size_t x = 0; x < width; ++x) row[x] = uint8_t(x + y + n);
    }
    uint8_t* chroma = buffer.mutablePlane(1);
    for (size_t cy = 0; cy < buffer.heightOfPlane(1); ++cy) {
      uint8_t* row = chroma + cy * buffer.bytesPerRowOfPlane(1);
      for (size_t cx = 0; cx < buffer.widthOfPlane(1); ++cx) {
        row[2 * cx] = uint8_t(2 * cx + n);
        row[2 * cx + 1] = uint8_t(2 * cy + 3 * n);
      }
    }
  }
  // The counter goes over the pattern's first bytes; every buffer is at least that wide in
  // bytes once its first row is 8 bytes or more, otherwise it is cut short.
  uint8_t little[8];
  for (int i = 0; i < 8; ++i) little[i] = uint8_t(counter >> (8 * i));
  const size_t firstRow = buffer.pixelFormat() == kPixelFormatBGRA ? width * 4 : width;
  std::memcpy(buffer.mutablePlane(0), little, std::min<size_t>(8, firstRow));
}

}  // namespace tarvo::media
