// Tiny files whose headers name images past the decode bound: every decoder refuses them from
// the header, before it allocates the image (checked in a child whose address space may grow by
// only 256 MiB), and nothing it allocates escapes as an exception.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bounded_run.h"
#include "codecs/decoded_image.h"
#include "codecs/gif_reader.h"
#include "codecs/image_source.h"
#include "codecs/webp_reader.h"

namespace tarvo::render::codecs {
namespace {

std::vector<uint8_t> oversized(const std::string& name) {
  std::ifstream in(std::string(TARVO_TEST_SOURCE_DIR) + "/oversized/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

constexpr std::size_t kHeadroom = std::size_t(256) << 20;

TEST(OversizedImages, AreRefusedFromTheirHeadersBeforeAnyAllocation) {
  const char* files[] = {"gif-11308x65060.gif", "gif-frame-65535x47000.gif", "webp-canvas-30000x30000.webp",
                         "jpeg-65500x65500.jpg", "png-30000x30000.png"};
  for (const char* name : files) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = oversized(name);
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(tarvo::testing::holdsWithin(kHeadroom, [&] { return !decodeImage(bytes); }));
    EXPECT_TRUE(tarvo::testing::holdsWithin(kHeadroom, [&] {
      auto source = ImageSource::open(bytes);
      return !source || !source->frame(0);
    }));
  }
}

TEST(OversizedImages, TheBoundIsTheModulesMemory) {
  EXPECT_TRUE(fitsDecodeBound(16384, 32768)) << "exactly 2 GiB";
  EXPECT_FALSE(fitsDecodeBound(16384, 32769));
  EXPECT_FALSE(fitsDecodeBound(11308, 65060)) << "2.9 GB, under the 32-bit pixel count";
  EXPECT_FALSE(fitsDecodeBound(0, 5));
  EXPECT_FALSE(fitsDecodeBound(int64_t(1) << 40, 1));
  EXPECT_FALSE(readGif(oversized("gif-11308x65060.gif")));
  EXPECT_FALSE(readWebpInfo(oversized("webp-canvas-30000x30000.webp")));
}

}  // namespace
}  // namespace tarvo::render::codecs
