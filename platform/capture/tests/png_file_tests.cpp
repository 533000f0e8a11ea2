/*
 * Writes a small hand-made picture to a temporary directory and reads it back through libpng,
 * which checks channel order, alpha conversion and row stepping together. The second test feeds
 * pictures whose buffers do not fit their size and expects no bytes and no file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "png_test_support.h"
#include "tarvo/capture/png_file.h"

using namespace tarvo::capture;

namespace {

class PNGFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char pattern[] = "/tmp/capture-png-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

// Two by one pixels in the capture order (B, G, R, A premultiplied), with a row padding byte set.
PixelImage twoPixels() {
  PixelImage image;
  image.width = 2;
  image.height = 2;
  // Two pixels use 8 bytes; the other 4 in each row hold 9s, which would show in the result if
  // padding were encoded.
  image.stride = 12;
  image.pixels = {0x10,
                  0x20,
                  0xff,
                  0xff,
                  /* opaque: R ff G 20 B 10 */ 0x00,
                  0x40,
                  0x00,
                  0x80,
                  /* half green */ 9,
                  9,
                  9,
                  9,
                  0,
                  0,
                  0,
                  0,
                  /* clear */ 0xff,
                  0xff,
                  0xff,
                  0xff,
                  /* white */ 9,
                  9,
                  9,
                  9};
  return image;
}

}  // namespace

TEST_F(PNGFile, EncodesStraightRGBAInRowOrderAndSkipsRowPadding) {
  auto path = dir / "two.png";
  ASSERT_EQ(writePNGFile(path, twoPixels()), std::nullopt);
  auto decoded = test::readPNG(path);
  ASSERT_EQ(decoded.width, 2);
  ASSERT_EQ(decoded.height, 2);
  // Red and blue trade places, and half green is divided by its alpha: 0x40 is 64, and 64 * 255 /
  // 128 rounds to 128, or 0x80.
  std::vector<std::uint8_t> expected = {0xff, 0x20, 0x10, 0xff, 0x00, 0x80, 0x00, 0x80,  //
                                        0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(decoded.rgba, expected);
}

TEST_F(PNGFile, RefusesEmptyAndShortPictures) {
  PixelImage empty;
  EXPECT_EQ(encodePNG(empty), std::nullopt);
  auto shortImage = twoPixels();
  // Two rows of 12 bytes need 24, so 13 is too short.
  shortImage.pixels.resize(13);
  EXPECT_EQ(encodePNG(shortImage), std::nullopt);
  EXPECT_TRUE(writePNGFile(dir / "short.png", shortImage).has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "short.png"));
}
