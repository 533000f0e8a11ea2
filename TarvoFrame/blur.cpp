/*
 * Approximates a Gaussian by averaging each line of alpha values through three box windows.
 * blurAlpha chooses the windows once, then copies a row or column into 64-bit scratch, runs
 * boxPass three times and writes the bytes back. Columns run last and start from the blurred rows.
 */
#include "blur.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarvo::frame {

int boxSize(float blur) {
  // 1.8799713 = 3·√(2π)/4, box size per standard deviation; σ is taken as blur × 0.5 × 0.88.
  float d = std::floor(blur * 0.5f * 1.8799713f * 0.88f + 0.5f);
  return d < 2.0f ? 2 : static_cast<int>(d);
}

std::array<BoxPass, 3> boxPasses(int size) {
  if (size % 2 == 1) {
    int r = (size - 1) / 2;
    return {BoxPass{r, r}, BoxPass{r, r}, BoxPass{r, r}};
  }
  // Size 4 gives (2, 1), (1, 2) and (2, 2): the first two lean opposite ways, so their half-pixel
  // shifts cancel.
  int h = size / 2;
  return {BoxPass{h, h - 1}, BoxPass{h - 1, h}, BoxPass{h, h}};
}

void boxPass(std::span<const int64_t> in, std::span<int64_t> out, BoxPass pass) {
  const int64_t n = static_cast<int64_t>(in.size());
  if (n == 0) return;
  const int64_t p = pass.left, q = pass.right;
  // Rounded up so that a constant line does not darken: for five values of 255, 1275 × 6554 >> 15
  // is 255, while 6553 would give 254.
  const int64_t reciprocal = (32768 + (p + q + 1) - 1) / (p + q + 1);
  auto at = [&](int64_t i) { return in[std::clamp<int64_t>(i, 0, n - 1)]; };
  // At i = 0 the centre and all p left neighbours clamp to the first value.
  int64_t sum = in[0] * (p + 1);
  for (int64_t i = 1; i <= q; ++i) sum += at(i);
  for (int64_t i = 0; i < n; ++i) {
    out[i] = (sum * reciprocal) >> 15;
    sum += at(i + q + 1);
    sum -= at(i - p);
  }
}

void blurAlpha(std::span<uint8_t> pixels, int width, int height, float blur) {
  if (width <= 0 || height <= 0) return;
  const auto passes = boxPasses(boxSize(blur));
  const size_t longest = static_cast<size_t>(std::max(width, height));
  std::vector<int64_t> a(longest), b(longest);

  auto blurLine = [&](size_t n, auto alphaAt) {
    for (size_t i = 0; i < n; ++i) a[i] = alphaAt(i);
    std::span<int64_t> src(a.data(), n), dst(b.data(), n);
    for (const BoxPass& pass : passes) {
      boxPass(src, dst, pass);
      // After each swap src holds the newest result, which the write-back reads.
      std::swap(src, dst);
    }
    // Wide windows round up to 256 on opaque runs; keep bytes in range.
    for (size_t i = 0; i < n; ++i) alphaAt(i) = static_cast<uint8_t>(std::clamp<int64_t>(src[i], 0, 255));
  };

  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  for (size_t row = 0; row < h; ++row) blurLine(w, [&](size_t i) -> uint8_t& { return pixels[4 * (w * row + i) + 3]; });
  for (size_t column = 0; column < w; ++column)
    blurLine(h, [&](size_t j) -> uint8_t& { return pixels[4 * (column + w * j) + 3]; });
}

}  // namespace tarvo::frame
