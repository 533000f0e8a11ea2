// A draw's mask scaled by its clip's: every target gives the scalar bytes, and those are the
// nearest byte to m·c/255, for every pair of bytes and every row length a step can end at.
#include "raster/coverage_rows.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvo::raster {
namespace {

TEST(CoverageRowsTest, EveryTargetGivesTheNearestQuotient) {
  // All 65 536 pairs: mask byte m against clip byte c, one row of each m.
  std::vector<uint8_t> clip(256);
  for (int c = 0; c < 256; ++c) clip[size_t(c)] = uint8_t(c);
  for (lanes::Target target : lanes::supportedTargets()) {
    SCOPED_TRACE(lanes::targetName(target));
    for (int m = 0; m < 256; ++m) {
      const std::vector<uint8_t> mask(256, uint8_t(m));
      std::vector<uint8_t> out(256);
      scaledCoverageRow(out.data(), mask.data(), clip.data(), 256, target);
      for (int c = 0; c < 256; ++c) ASSERT_EQ(out[size_t(c)], (2 * m * c + 255) / 510) << "m " << m << " c " << c;
    }
  }
}

TEST(CoverageRowsTest, RowsOfAnyLengthStopAtTheirEndAndMayScaleInPlace) {
  for (lanes::Target target : lanes::supportedTargets()) {
    for (int n : {0, 1, 7, 8, 15, 16, 17, 31, 33, 1170}) {
      SCOPED_TRACE(testing::Message() << lanes::targetName(target) << " n " << n);
      std::vector<uint8_t> mask(size_t(n) + 1), clip(size_t(n) + 1);
      for (int i = 0; i <= n; ++i) {
        mask[size_t(i)] = uint8_t(i * 37 + 11);
        clip[size_t(i)] = uint8_t(255 - i * 13);
      }
      std::vector<uint8_t> out(size_t(n) + 1, 0xa5);
      scaledCoverageRow(out.data(), mask.data(), clip.data(), n, target);
      for (int i = 0; i < n; ++i) ASSERT_EQ(out[size_t(i)], (2 * mask[size_t(i)] * clip[size_t(i)] + 255) / 510);
      EXPECT_EQ(out[size_t(n)], 0xa5) << "the byte past the row is left alone";
      std::vector<uint8_t> inPlace = mask;
      scaledCoverageRow(inPlace.data(), inPlace.data(), clip.data(), n, target);
      inPlace.back() = 0xa5;
      EXPECT_EQ(inPlace, out);
    }
  }
}

}  // namespace
}  // namespace tarvo::raster
