/*
 * Turns base64 text into bytes and measures how far one RGBA image is from another as a mean
 * channel difference and a share of pixels that are far off.
 */
#include "reference_pixels.h"

#include <algorithm>
#include <cstdlib>

namespace tarvo::render::text {

std::vector<uint8_t> decodeBase64(const std::string& text) {
  std::vector<uint8_t> out;
  int value = 0, bits = -8;
  for (unsigned char c : text) {
    int d;
    if (c >= 'A' && c <= 'Z') d = c - 'A';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
    else if (c >= '0' && c <= '9') d = c - '0' + 52;
    else if (c == '+') d = 62;
    else if (c == '/') d = 63;
    else continue;
    // Older bits may shift out of the top, since a push reads at most the low 12. "TW" gives 19 *
    // 64 + 22 = 1238, and 1238 >> 4 is 77, the first byte.
    value = (value << 6) + d;
    bits += 6;
    if (bits >= 0) {
      out.push_back(uint8_t((value >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

// The reference must hold width * height * 4 bytes, and both dimensions must be positive because
// the totals are divided by the area.
ReferenceDifference compareWithReference(const uint8_t* pixels, size_t rowBytes, const std::vector<uint8_t>& reference,
                                         int width, int height) {
  double sum = 0;
  size_t far = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = pixels + size_t(y) * rowBytes;
    const uint8_t* ref = reference.data() + size_t(y) * size_t(width) * 4;
    for (int x = 0; x < width; ++x) {
      int worst = 0;
      for (int k = 0; k < 3; ++k) {
        const int d = std::abs(int(row[4 * x + k]) - int(ref[4 * x + k]));
        sum += d;
        worst = std::max(worst, d);
      }
      if (worst > kFar) ++far;
    }
  }
  const double area = double(width) * height;
  return {sum / (area * 3), double(far) / area};
}

}  // namespace tarvo::render::text
