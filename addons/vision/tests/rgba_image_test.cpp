/*
 * Checks the conversion from RGBA pixels to upright grey ones with small tables of hand-worked
 * values. One test covers the blend of a single pixel over white, the next how pixels move under
 * each EXIF orientation, and the last the inputs that must give no image. The tests share no
 * state, and each builds its own buffer.
 */
#include "rgba_image.h"

#include <gtest/gtest.h>

namespace tarvo::vision {
namespace {

TEST(LuminanceOverWhite, CompositesStraightAndPremultipliedAlpha) {
  struct Case {
    std::uint8_t r, g, b, a;
    bool premultiplied;
    std::uint8_t expected;
  };
  // Straight grey 128 at alpha 128 gives 128 * 128 / 255 + 127, about 191. Premultiplied red 200
  // at alpha 100 counts as 100, so about 30 of luminance plus 155 of white gives 185.
  const Case cases[] = {
      {0, 0, 0, 255, false, 0},         {255, 255, 255, 255, false, 255},
      {0, 0, 0, 0, false, 255},         {0, 0, 0, 0, true, 255},  // transparent reads as paper
      {128, 128, 128, 128, true, 255},                            // half-covered white is white
      {128, 128, 128, 128, false, 191}, {0, 0, 0, 128, true, 127},
      {200, 0, 0, 100, true, 185},  // colour above alpha in a malformed buffer saturates
      {255, 0, 0, 255, false, 76},      {0, 255, 0, 255, false, 150},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(luminanceOverWhite(c.r, c.g, c.b, c.a, c.premultiplied), c.expected)
        << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << " premultiplied " << c.premultiplied;
  }
}

TEST(MakeUprightGreyImage, AppliesEveryExifOrientation) {
  // Stored 3 x 2:  a b c / d e f, as grey levels.
  const std::uint8_t a = 10, b = 20, c = 30, d = 40, e = 50, f = 60;
  std::vector<std::uint8_t> rgba;
  // Full alpha makes straight and premultiplied colour the same, so the expected values are plain
  // copies of the grey levels.
  for (std::uint8_t v : {a, b, c, d, e, f}) rgba.insert(rgba.end(), {v, v, v, 255});
  struct Case {
    std::uint32_t orientation;
    int width, height;
    std::vector<std::uint8_t> upright;
  };
  // Orientations 5 to 8 swap width and height. For 6 the left column read upward, d then a,
  // becomes the top row.
  const Case cases[] = {
      {1, 3, 2, {a, b, c, d, e, f}}, {2, 3, 2, {c, b, a, f, e, d}}, {3, 3, 2, {f, e, d, c, b, a}},
      {4, 3, 2, {d, e, f, a, b, c}}, {5, 2, 3, {a, d, b, e, c, f}}, {6, 2, 3, {d, a, e, b, f, c}},
      {7, 2, 3, {f, c, e, b, d, a}}, {8, 2, 3, {c, f, b, e, a, d}},
  };
  for (const auto& k : cases) {
    const auto image = makeUprightGreyImage({rgba.data(), 3, 2, true}, k.orientation);
    ASSERT_TRUE(image) << k.orientation;
    EXPECT_EQ(image->width, k.width) << k.orientation;
    EXPECT_EQ(image->height, k.height) << k.orientation;
    EXPECT_EQ(image->pixels, k.upright) << "orientation " << k.orientation;
  }
}

TEST(MakeUprightGreyImage, RefusesWhatCannotBeAnImage) {
  // Sixteen bytes are exactly a 2 x 2 image, so each refusal below comes from the one argument
  // that is off.
  std::vector<std::uint8_t> rgba(16, 255);
  EXPECT_FALSE(makeUprightGreyImage({nullptr, 2, 2, false}));
  EXPECT_FALSE(makeUprightGreyImage({rgba.data(), 0, 2, false}));
  EXPECT_FALSE(makeUprightGreyImage({rgba.data(), 2, 2, false}, 0));
  EXPECT_FALSE(makeUprightGreyImage({rgba.data(), 2, 2, false}, 9));
  // Four bytes a pixel make this row 2^32 bytes long. The refusal has to come before any pixel is
  // read, as the buffer holds only 16 bytes.
  EXPECT_FALSE(makeUprightGreyImage({rgba.data(), 0x40000000u, 2, false}));  // rows too long to address
}

}  // namespace
}  // namespace tarvo::vision
