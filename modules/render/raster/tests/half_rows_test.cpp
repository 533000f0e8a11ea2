// F16 rows converted in lanes give the one-value conversions' bits on every target: every
// half to floats (NaNs with payloads, signalling ones, subnormals and infinities among them),
// and floats to halves at the edges of rounding (ties either way, the largest half and the
// first value past it, the subnormal range and below it, −0, NaNs with payloads), under
// coverage that leaves pixels out, over counts that leave a partial step.
#include "blend_rows.h"
#include "pixel_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace tarvo::raster {
namespace {

uint32_t bitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

float floatOf(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

TEST(HalfRowsTest, EveryHalfReadsAsItsOneValueConversion) {
  // All 65536 halves, four to a pixel, from a few starting offsets.
  std::vector<uint16_t> halves(65536 + 12);
  for (size_t i = 0; i < halves.size(); ++i) halves[i] = uint16_t(i * 40503u);  // odd: every value once
  for (int start : {0, 4, 8}) {
    const int count = int((halves.size() - size_t(start)) / 4);
    std::vector<float> want(size_t(count) * 4);
    for (size_t k = 0; k < want.size(); ++k) want[k] = halfToFloat(halves[size_t(start) + k]);
    for (lanes::Target target : lanes::supportedTargets()) {
      std::vector<float> got(want.size(), -7.f);
      blendRowKernels(target).halfRowToFloats(reinterpret_cast<const uint8_t*>(&halves[size_t(start)]), count,
                                              got.data());
      for (size_t k = 0; k < want.size(); ++k)
        ASSERT_EQ(bitsOf(got[k]), bitsOf(want[k]))
            << lanes::targetName(target) << " half " << std::hex << halves[size_t(start) + k];
    }
  }
}

TEST(HalfRowsTest, FloatsStoreAsTheirOneValueConversion) {
  std::vector<float> values = {0.f,
                               -0.f,
                               1.f,
                               -1.f,
                               65504.f,
                               65519.99f,
                               65520.f,
                               1e9f,
                               -1e9f,
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(),
                               -std::numeric_limits<float>::quiet_NaN(),
                               floatOf(0x7f800001u),
                               floatOf(0xffc12345u),
                               floatOf(0x7fa00000u),
                               std::ldexp(1.f, -24),
                               std::ldexp(1.f, -25),
                               std::ldexp(1.5f, -25),
                               std::ldexp(1.f, -26),
                               std::ldexp(1.f, -14),
                               std::ldexp(1023.f, -24),
                               std::numeric_limits<float>::denorm_min(),
                               1.f + std::ldexp(1.f, -11),
                               1.f + std::ldexp(3.f, -11),  // ties to even, down and up
                               0.1f,
                               0.5f,
                               2.f / 3.f};
  std::mt19937 rng(7);
  for (int i = 0; i < 4000; ++i) values.push_back(floatOf(uint32_t(rng())));
  for (int i = 0; i < 4000; ++i) values.push_back(std::ldexp(float(rng() % 4096), -int(rng() % 40)));
  while (values.size() % 4) values.push_back(0.25f);
  const int count = int(values.size() / 4);
  std::vector<uint8_t> holes(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) holes[size_t(i)] = i % 5 == 2 ? 0 : uint8_t(1 + i % 255);
  for (const uint8_t* coverage : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(holes.data())})
    for (int start : {0, 1, 3}) {
      const int n = count - start;
      std::vector<uint16_t> want(size_t(count) * 4, 0x1234);
      for (int i = 0; i < n; ++i)
        if (!coverage || coverage[start + i])
          for (int k = 0; k < 4; ++k)
            want[size_t(start + i) * 4 + size_t(k)] = floatToHalf(values[size_t(start + i) * 4 + size_t(k)]);
      for (lanes::Target target : lanes::supportedTargets()) {
        std::vector<uint16_t> got(want.size(), 0x1234);
        blendRowKernels(target).floatsToHalfRow(&values[size_t(start) * 4], coverage ? coverage + start : nullptr, n,
                                                reinterpret_cast<uint8_t*>(&got[size_t(start) * 4]));
        for (size_t k = 0; k < want.size(); ++k)
          ASSERT_EQ(got[k], want[k]) << lanes::targetName(target) << " float " << std::hex << bitsOf(values[k])
                                     << (coverage ? " under coverage" : "");
      }
    }
}

}  // namespace
}  // namespace tarvo::raster
