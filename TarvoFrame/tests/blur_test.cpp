#include <gtest/gtest.h>

#include <vector>

#include "blur.h"

namespace tarvo::frame {
namespace {

TEST(FrameBlurWindows, BoxSizeAndPassesFollowTheBlurRadius) {
  const struct {
    float blur;
    int size;
    std::array<BoxPass, 3> passes;
  } cases[] = {
      {10, 8, {BoxPass{4, 3}, BoxPass{3, 4}, BoxPass{4, 4}}},
      {0.4f, 2, {BoxPass{1, 0}, BoxPass{0, 1}, BoxPass{1, 1}}},  // raised to the minimum of 2
      {0, 2, {BoxPass{1, 0}, BoxPass{0, 1}, BoxPass{1, 1}}},
      {4, 3, {BoxPass{1, 1}, BoxPass{1, 1}, BoxPass{1, 1}}},
      {20, 17, {BoxPass{8, 8}, BoxPass{8, 8}, BoxPass{8, 8}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(boxSize(c.blur), c.size) << c.blur;
    EXPECT_EQ(boxPasses(c.size), c.passes) << c.blur;
  }
}

TEST(FrameBlurWindows, OnePassAveragesWithExtendedEdges) {
  const struct {
    std::vector<int64_t> in;
    BoxPass pass;
    std::vector<int64_t> out;
  } cases[] = {
      {{0, 0, 255, 0, 0}, {1, 1}, {0, 85, 85, 85, 0}},       // reciprocal 10923 for k = 3
      {{255, 255, 255, 255}, {1, 1}, {255, 255, 255, 255}},  // an opaque run stays opaque
      {{255, 0, 0, 0, 0}, {1, 1}, {170, 85, 0, 0, 0}},       // the first value extends left
      {{0, 0, 0, 0, 255}, {1, 1}, {0, 0, 0, 85, 170}},       // the last value extends right
      {{0, 0, 255, 0, 0}, {1, 0}, {0, 0, 127, 127, 0}},      // window of 2: left and centre
      {{0, 0, 255, 0, 0}, {0, 1}, {0, 127, 127, 0, 0}},     {{7}, {4, 4}, {7}},
  };
  for (const auto& c : cases) {
    std::vector<int64_t> out(c.in.size(), -1);
    boxPass(c.in, out, c.pass);
    EXPECT_EQ(out, c.out);
  }
}

std::vector<uint8_t> image(int w, int h, uint8_t alpha, uint8_t colour) {
  std::vector<uint8_t> px(size_t(4) * w * h, colour);
  for (size_t i = 3; i < px.size(); i += 4) px[i] = alpha;
  return px;
}

TEST(FrameBlurAlpha, WideWindowsOverAnOpaqueRunStayAt255) {
  // At 140 pixels and wider the rounded-up reciprocal gives 256 on an opaque run.
  const int w = 400, h = 3;
  for (float blur : {169.0f, 182.0f}) {  // windows of 140 and 151
    ASSERT_GE(boxSize(blur), 140);
    std::vector<uint8_t> px = image(w, h, 255, 9);
    blurAlpha(px, w, h, blur);
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(px[4 * i + 3], 255) << "pixel " << i << " blur " << blur;
  }
}

TEST(FrameBlurAlpha, TouchesOnlyAlphaBytes) {
  const int w = 9, h = 9;
  std::vector<uint8_t> px = image(w, h, 0, 0x5a);
  px[4 * (4 * w + 4) + 3] = 255;
  blurAlpha(px, w, h, 4);
  for (size_t i = 0; i < px.size(); ++i) {
    if (i % 4 != 3) {
      ASSERT_EQ(px[i], 0x5a) << i;
    }
  }
  EXPECT_GT(px[4 * (4 * w + 3) + 3], 0);  // the alpha spread out
}

TEST(FrameBlurAlpha, FalloffIsMonotoneAndSymmetric) {
  // A centred opaque square: every row and column of the result rises to the middle
  // and mirrors about it, for odd and even box sizes alike.
  for (float blur : {4.0f, 10.0f, 13.0f}) {
    const int n = 61;
    std::vector<uint8_t> px = image(n, n, 0, 0);
    for (int y = 25; y < 36; ++y)
      for (int x = 25; x < 36; ++x) px[4 * (y * n + x) + 3] = 255;
    blurAlpha(px, n, n, blur);
    auto a = [&](int x, int y) { return int(px[4 * (y * n + x) + 3]); };
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        ASSERT_EQ(a(x, y), a(n - 1 - x, y)) << blur << " at " << x << "," << y;
        ASSERT_EQ(a(x, y), a(x, n - 1 - y)) << blur << " at " << x << "," << y;
        if (x > 0 && x <= n / 2) {
          ASSERT_GE(a(x, y), a(x - 1, y)) << blur << " at " << x << "," << y;
        }
      }
    }
    EXPECT_GT(a(30, 30), a(20, 30));
    EXPECT_EQ(a(0, 0), 0);
  }
}

}  // namespace
}  // namespace tarvo::frame
