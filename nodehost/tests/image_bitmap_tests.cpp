/*
 * Runs decodeBitmap on raw RGBA buffers, on PNGs built in memory and on oversized image files, and
 * checks the size, pixels and error text it returns. Raw input comes with its width and height,
 * encoded input with 0 × 0 and a MIME type in the options. The geometry and orientation tests
 * start from sixPixels, whose red values tell the source pixels apart, and reduce the result with
 * reds, so a crop, flip or turn reads as a short list of numbers. orientedPNG wraps the same
 * pixels in a PNG that carries the orientation to apply.
 */
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "modules/render/raster/codecs/tests/bounded_run.h"
#include "nodehost/image_bitmap.h"

using namespace tarvo::nodehost;

namespace {

// A 3 × 2 image whose every pixel differs: red counts 10·(index + 1), opaque.
std::vector<uint8_t> sixPixels() {
  std::vector<uint8_t> rgba;
  // Alpha 255 matters: premultiplying leaves opaque pixels as they are, so the tests can expect
  // the source reds unchanged.
  for (int i = 0; i < 6; ++i) rgba.insert(rgba.end(), {uint8_t(10 * (i + 1)), 0, 0, 255});
  return rgba;
}

// Steps four bytes at a time and keeps the first of each RGBA pixel, so a 2 × 2 result gives four
// numbers in storage order. A transparent pixel reads as 0.
std::vector<int> reds(const BitmapResult& result) {
  std::vector<int> values;
  for (size_t i = 0; i < result.pixels.size(); i += 4) values.push_back(result.pixels[i]);
  return values;
}

// PNG bytes of `rgba` with an eXIf chunk holding `orientation`.
std::vector<uint8_t> orientedPNG(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height, int orientation) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // Without a buffer libpng writes nothing and puts the size it needs in `size`; the second call
  // then fills a buffer of that size. The row stride of 0 means tightly packed rows.
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
  std::vector<uint8_t> png(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr));
  // The second call sets `size` to the bytes really written. Spare bytes are cut off so that the
  // file ends with its last chunk.
  png.resize(size);
  // Big-endian TIFF with one IFD entry: orientation (0x0112), SHORT, 1 value.
  std::vector<uint8_t> exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, uint8_t(orientation),
                               0,   0,   0, 0,  0, 0};
  // The length field counts the data alone, without the type or the checksum: 26 bytes here, so
  // the last of its four big-endian bytes is enough.
  std::vector<uint8_t> chunk = {0, 0, 0, uint8_t(exif.size()), 'e', 'X', 'I', 'f'};
  chunk.insert(chunk.end(), exif.begin(), exif.end());
  // A PNG checksum covers the type and the data but not the length, hence the 4 bytes skipped: 4 +
  // 26 = 30 bytes are summed. It must be taken before the checksum itself is appended.
  uint32_t crc = png_uint_32(crc32(0, chunk.data() + 4, uInt(chunk.size() - 4)));
  chunk.insert(chunk.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
  // The signature takes 8 bytes and IHDR 25 (length 4, type 4, data 13, checksum 4), which makes
  // 33.
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // after the signature and IHDR
  return png;
}

}  // namespace

TEST(ImageBitmap, RawPixelsArePremultiplied) {
  std::vector<uint8_t> rgba = {200, 100, 50, 128, 255, 255, 255, 255, 10, 20, 30, 0, 0, 0, 255, 255};
  auto result = decodeBitmap(rgba, 2, 2, "{}");
  ASSERT_EQ(result.error, "");
  ASSERT_EQ(result.width, 2u);
  ASSERT_EQ(result.height, 2u);
  // Colour is scaled by alpha / 255: 200 · 128 / 255 = 100.4 gives 100, and 100 and 50 give 50 and
  // 25. At alpha 0 the colour 10, 20, 30 is lost and becomes 0.
  EXPECT_EQ(result.pixels, (std::vector<uint8_t>{100, 50, 25, 128, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255}));
}

TEST(ImageBitmap, GeometryTable) {
  struct Case {
    const char* name;
    std::string options;
    uint64_t width, height;
    std::vector<int> reds;
  };
  // The source rows are 10 20 30 and 40 50 60. The rect [1,0,2,2] takes columns 1 and 2 of both
  // rows; [3,2,-2,-2] runs back from (3, 2) to (1, 0) and covers the same pixels. The rect
  // [2,1,2,2] starts on the last pixel, so 60 is the one value inside the image. The upscale
  // doubles both sides, so each source pixel fills a 2 × 2 block.
  const Case cases[] = {
      {"whole image", "{}", 3, 2, {10, 20, 30, 40, 50, 60}},
      {"rect", R"({"rect":[1,0,2,2]})", 2, 2, {20, 30, 50, 60}},
      {"negative rect extends left and up", R"({"rect":[3,2,-2,-2]})", 2, 2, {20, 30, 50, 60}},
      {"flipY reverses rows", R"({"opts":{"imageOrientation":"flipY"}})", 3, 2, {40, 50, 60, 10, 20, 30}},
      {"rect beyond the image is transparent", R"({"rect":[2,1,2,2]})", 2, 2, {60, 0, 0, 0}},
      {"pixelated upscale",
       R"({"opts":{"resizeWidth":6,"resizeHeight":4,"resizeQuality":"pixelated"}})",
       6,
       4,
       {10, 10, 20, 20, 30, 30, 10, 10, 20, 20, 30, 30, 40, 40, 50, 50, 60, 60, 40, 40, 50, 50, 60, 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = decodeBitmap(sixPixels(), 3, 2, c.options);
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.width, c.width);
    EXPECT_EQ(result.height, c.height);
    EXPECT_EQ(reds(result), c.reds);
  }
}

TEST(ImageBitmap, OneResizeDimensionKeepsTheAspectWithCeiling) {
  std::vector<uint8_t> rgba(100 * 50 * 4, 255);
  auto wide = decodeBitmap(rgba, 100, 50, R"({"opts":{"resizeWidth":33}})");
  EXPECT_EQ(wide.width, 33u);
  // 33 · 50 / 100 = 16.5, rounded up to 17.
  EXPECT_EQ(wide.height, 17u);
  auto tall = decodeBitmap(rgba, 100, 50, R"({"opts":{"resizeHeight":7}})");
  EXPECT_EQ(tall.width, 14u);
  EXPECT_EQ(tall.height, 7u);
  auto fractional = decodeBitmap(rgba, 100, 50, R"({"opts":{"resizeWidth":10.5}})");
  // The given width is cut to 10, but the height comes from the uncut 10.5: 10.5 · 50 / 100 =
  // 5.25, rounded up to 6. Starting from 10 would give 5.
  EXPECT_EQ(fractional.width, 10u);
  EXPECT_EQ(fractional.height, 6u);
}

TEST(ImageBitmap, ExifOrientationsOfAThreeByTwoImage) {
  // Displayed pixels (red / 10), rows top to bottom, for stored rows [1 2 3] [4 5 6].
  const std::vector<std::vector<int>> displayed = {
      {},
      {1, 2, 3, 4, 5, 6},  // 1
      {3, 2, 1, 6, 5, 4},  // 2: mirrored
      {6, 5, 4, 3, 2, 1},  // 3: turned half
      {4, 5, 6, 1, 2, 3},  // 4: flipped
      {1, 4, 2, 5, 3, 6},  // 5: transposed
      {4, 1, 5, 2, 6, 3},  // 6: turned right
      {6, 3, 5, 2, 4, 1},  // 7: transversed
      {3, 6, 2, 5, 1, 4},  // 8: turned left
  };
  // EXIF counts orientations from 1; the empty first entry of the table lets the number serve as
  // the index.
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    auto result = decodeBitmap(orientedPNG(sixPixels(), 3, 2, orientation), 0, 0, R"({"type":"image/png"})");
    ASSERT_EQ(result.error, "");
    // Orientations 5 to 8 swap the axes, so the stored 3 × 2 image shows as 2 × 3. In orientation
    // 6 the stored left column, read upwards, becomes the top row: 4 1.
    EXPECT_EQ(result.width, orientation >= 5 ? 2u : 3u);
    EXPECT_EQ(result.height, orientation >= 5 ? 3u : 2u);
    std::vector<int> expected;
    for (int value : displayed[orientation]) expected.push_back(value * 10);
    EXPECT_EQ(reds(result), expected);
  }
}

TEST(ImageBitmap, ErrorTexts) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t width, height;
    std::string options;
    std::string error;
    uint64_t reportedWidth, reportedHeight;
  };
  // Four raw cases use a 2 × 2 image, which needs 16 bytes, so 20 bytes do not match. An empty
  // buffer does match 0 × 2, so the zero width has to be refused for itself. Of the two huge
  // resizes, 70000 × 70000 (4.9 billion pixels) gives the allocation error and reports the
  // requested size, while the larger one gives the decode error and 0 × 0.
  const Case cases[] = {
      {"bytes no decoder reads", {1, 2, 3, 4}, 0, 0, R"({"type":"image/png"})", kBitmapDecodeError, 0, 0},
      {"raw size mismatch", std::vector<uint8_t>(20), 2, 2, "{}", kBitmapDecodeError, 0, 0},
      {"raw zero width", {}, 0, 2, "{}", kBitmapDecodeError, 0, 0},
      {"rect of width 0", std::vector<uint8_t>(16), 2, 2, R"({"rect":[0,0,0,2]})", kBitmapDecodeError, 0, 0},
      {"area beyond the cap", std::vector<uint8_t>(16), 2, 2, R"({"opts":{"resizeWidth":70000,"resizeHeight":70000}})",
       kBitmapAllocationError, 70000, 70000},
      {"area of 2^62", std::vector<uint8_t>(16), 2, 2,
       R"({"opts":{"resizeWidth":4294967295,"resizeHeight":4294967295}})", kBitmapDecodeError, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = decodeBitmap(c.bytes, c.width, c.height, c.options);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.width, c.reportedWidth);
    EXPECT_EQ(result.height, c.reportedHeight);
    // Holds for the allocation error too: a reported size does not mean that there are pixels.
    EXPECT_TRUE(result.pixels.empty());
  }
  // The table compares with the constants, whereas this text is spelled out, so a change of its
  // wording fails here.
  EXPECT_STREQ(kBitmapCancelled, "Image bitmap decode cancelled.");
}

// The rendering module's tiny files with huge headers: refused from the header on the worker,
// in a child whose address space may grow by only 256 MiB, with nothing thrown out of it.
TEST(ImageBitmap, OversizedHeadersAreRefusedBeforeTheImageIsAllocated) {
  for (const char* name : {"gif-11308x65060.gif", "gif-frame-65535x47000.gif", "webp-canvas-30000x30000.webp",
                           "jpeg-65500x65500.jpg", "png-30000x30000.png"}) {
    SCOPED_TRACE(name);
    std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/modules/render/raster/codecs/tests/oversized/" + name,
                     std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    // A file that could not be opened would leave no bytes, and refusing those would say nothing
    // about large headers.
    ASSERT_FALSE(bytes.empty());
    // As RGBA, 30000 × 30000 pixels take 3.6 GB, so a decoder that allocated the image before
    // refusing it could not stay within this limit.
    EXPECT_TRUE(tarvo::testing::holdsWithin(std::size_t(256) << 20, [&] {
      return decodeBitmap(bytes, 0, 0, R"({"type":"image/x"})").error == kBitmapDecodeError;
    }));
  }
}
