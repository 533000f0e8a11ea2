/*
 * Encodes pictures of one or two pixels and reads them back with libpng's simplified reader, so
 * that pixels and sizes are compared after a full round trip. Chunk presence is checked on the raw
 * bytes, and refusals by the empty result.
 */
#include "tarvo/gfx/png_encoder.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using tarvo::gfx::encodePng;
using tarvo::gfx::PngOptions;
using tarvo::gfx::PngPixels;
using tarvo::gfx::PngRaster;

// The file's pixels as straight RGBA, through libpng's own reader.
std::vector<std::uint8_t> decode(const std::vector<std::uint8_t>& png, int& width, int& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  // Set between the two read calls: it asks libpng to convert to RGBA, and PNG_IMAGE_SIZE depends
  // on it.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed without padding.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  width = int(image.width);
  height = int(image.height);
  return pixels;
}

// Searches for the four letters anywhere in the file without parsing chunks, which suits the tiny
// pictures here; type must hold at least four characters.
bool hasChunk(const std::vector<std::uint8_t>& png, const char* type) {
  return std::search(png.begin(), png.end(), type, type + 4) != png.end();
}

// Two by one pixels, with a padding byte after the row: opaque orange, then half-covered green.
struct Case {
  const char* name;
  PngPixels layout;
  std::vector<std::uint8_t> row;
};

TEST(PngEncoder, EveryLayoutIsWrittenAsStraightRGBAAndPaddingIsSkipped) {
  // In the premultiplied cases the second pixel's green is 0x80 under alpha 0x80, and (128 * 255 +
  // 64) / 128 gives the 0xff expected here.
  const std::vector<std::uint8_t> expected = {0xff, 0x80, 0x10, 0xff, 0x00, 0xff, 0x00, 0x80};
  const Case cases[] = {
      {"straight RGBA", PngPixels::StraightRGBA, {0xff, 0x80, 0x10, 0xff, 0x00, 0xff, 0x00, 0x80, 0xee}},
      {"premultiplied RGBA", PngPixels::PremultipliedRGBA, {0xff, 0x80, 0x10, 0xff, 0x00, 0x80, 0x00, 0x80, 0xee}},
      {"premultiplied BGRA", PngPixels::PremultipliedBGRA, {0x10, 0x80, 0xff, 0xff, 0x00, 0x80, 0x00, 0x80, 0xee}},
  };
  for (const Case& c : cases) {
    for (bool fast : {false, true}) {
      // The stride is the whole vector, 9 bytes, while two pixels take 8; the 0xee at the end must
      // not reach the picture.
      auto png = encodePng({c.row.data(), 2, 1, c.row.size(), c.layout}, {fast ? 3 : 6, fast, false});
      ASSERT_TRUE(png.has_value()) << c.name;
      int width = 0, height = 0;
      EXPECT_EQ(decode(*png, width, height), expected) << c.name << (fast ? " (fast)" : "");
      EXPECT_EQ(width, 2);
      EXPECT_EQ(height, 1);
    }
  }
}

TEST(PngEncoder, MarksSRGBOnlyWhenAsked) {
  const std::uint8_t pixel[4] = {1, 2, 3, 255};
  auto plain = encodePng({pixel, 1, 1, 4, PngPixels::StraightRGBA});
  auto marked = encodePng({pixel, 1, 1, 4, PngPixels::StraightRGBA}, {6, false, true});
  ASSERT_TRUE(plain && marked);
  EXPECT_FALSE(hasChunk(*plain, "sRGB"));
  EXPECT_TRUE(hasChunk(*marked, "sRGB"));
}

TEST(PngEncoder, RefusesEmptyPicturesAndShortRows) {
  const std::uint8_t pixels[8] = {};
  EXPECT_EQ(encodePng({nullptr, 1, 1, 4}), std::nullopt);
  EXPECT_EQ(encodePng({pixels, 0, 1, 4}), std::nullopt);
  // Two pixels need 8 bytes a row, so a stride of 7 is one short.
  EXPECT_EQ(encodePng({pixels, 2, 1, 7}), std::nullopt);
}

}  // namespace
