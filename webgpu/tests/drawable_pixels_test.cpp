// Canvas texture rows into a layer's B, G, R, A drawable: byte order per format, half floats
// clamped to bytes, opaque alpha, and the smaller of the two sizes.
#include "drawable_pixels.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvo::webgpu {
namespace {

TEST(DrawablePixels, EachCanvasFormatBecomesBgraBytes) {
  struct Case {
    const char* name;
    WGPUTextureFormat format;
    std::vector<uint8_t> texel;
    bool opaque;
    std::vector<uint8_t> expected;
  };
  // Half floats: 0x3C00 = 1.0, 0x3800 = 0.5, 0xC000 = -2.0, 0x4000 = 2.0.
  const Case cases[] = {
      {"bgra as stored", WGPUTextureFormat_BGRA8Unorm, {1, 2, 3, 4}, false, {1, 2, 3, 4}},
      {"rgba swapped", WGPUTextureFormat_RGBA8Unorm, {1, 2, 3, 4}, false, {3, 2, 1, 4}},
      {"opaque alpha", WGPUTextureFormat_RGBA8Unorm, {1, 2, 3, 4}, true, {3, 2, 1, 255}},
      {"half floats clamped",
       WGPUTextureFormat_RGBA16Float,
       {0x00, 0x3C, 0x00, 0x38, 0x00, 0xC0, 0x00, 0x40},
       false,
       {0, 128, 255, 255}},
  };
  for (const Case& c : cases) {
    TextureRows rows{c.texel.data(), 256, 1, 1, c.format};
    std::vector<uint8_t> out(4, 0xEE);
    ASSERT_TRUE(writeDrawableRows(rows, out.data(), 4, 1, 1, c.opaque)) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(DrawablePixels, WritesOnlyWhatBothSizesCoverAndRefusesOtherFormats) {
  std::vector<uint8_t> texels(2 * 2 * 4, 7);
  std::vector<uint8_t> out(3 * 1 * 4, 0);
  TextureRows rows{texels.data(), 8, 2, 2, WGPUTextureFormat_BGRA8Unorm};
  ASSERT_TRUE(writeDrawableRows(rows, out.data(), 12, 3, 1, false));
  EXPECT_EQ(out, (std::vector<uint8_t>{7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 0, 0}));
  rows.format = WGPUTextureFormat_R8Unorm;
  EXPECT_FALSE(writeDrawableRows(rows, out.data(), 12, 3, 1, false));
  EXPECT_EQ(canvasTexelSize(WGPUTextureFormat_RGBA16Float), 8u);
}

}  // namespace
}  // namespace tarvo::webgpu
