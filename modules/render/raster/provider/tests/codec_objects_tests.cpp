// The codec entries' handles: each names one waiting result or source until released; a
// released, reused, made-up or device-looking handle, or one of the other kind, names nothing.
#include <gtest/gtest.h>

#include "codec_objects.h"
#include "codecs/encode.h"
#include "codecs/exif.h"

namespace tarvo::render::raster {
namespace {

std::unique_ptr<codecs::ImageSource> stillPng() {
  const std::vector<uint8_t> px = {10, 20, 30, 255, 40, 50, 60, 255};
  auto png = codecs::encodePng({px.data(), 2, 1}, codecs::orientationExif(1));
  return codecs::ImageSource::open(*png);
}

TEST(CodecObjects, HandlesNameTheirObjectUntilReleased) {
  CodecObjects objects;
  const uint32_t bytes = objects.storeBytes({1, 2, 3});
  const uint32_t source = objects.storeSource(stillPng());
  ASSERT_NE(bytes, 0u);
  ASSERT_NE(source, 0u);
  ASSERT_NE(bytes, source);
  ASSERT_NE(objects.bytes(bytes), nullptr);
  EXPECT_EQ(*objects.bytes(bytes), (std::vector<uint8_t>{1, 2, 3}));
  ASSERT_NE(objects.source(source), nullptr);
  EXPECT_EQ(objects.source(source)->width(), 2);

  // The other kind, a device-looking handle, zero and near misses name nothing.
  EXPECT_EQ(objects.bytes(source), nullptr);
  EXPECT_EQ(objects.source(bytes), nullptr);
  for (uint32_t foreign : {0u, 1u, bytes & 0x0FFFFFFFu, bytes + 7, bytes ^ 0x00100000u})
    EXPECT_EQ(objects.bytes(foreign), nullptr) << std::hex << foreign;
  EXPECT_FALSE(objects.release(0));
  EXPECT_EQ(objects.live(), 2u);

  // Released once; the slot's next object gets a new handle and the old one stays dead.
  EXPECT_TRUE(objects.release(bytes));
  EXPECT_FALSE(objects.release(bytes));
  EXPECT_EQ(objects.bytes(bytes), nullptr);
  const uint32_t reused = objects.storeBytes({9});
  EXPECT_NE(reused, bytes);
  EXPECT_EQ(objects.bytes(bytes), nullptr);
  ASSERT_NE(objects.bytes(reused), nullptr);
  EXPECT_EQ(objects.storeSource(nullptr), 0u);
  EXPECT_TRUE(objects.release(source));
  EXPECT_TRUE(objects.release(reused));
  EXPECT_EQ(objects.live(), 0u);
}

}  // namespace
}  // namespace tarvo::render::raster
