// Every lane operation on every target this processor runs, against the scalar arithmetic
// it stands for.
#include "lane_probes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace tarvo::lanes::testing {
namespace {

class LaneOps : public ::testing::TestWithParam<Target> {
 protected:
  const LaneProbes& probes() const { return TARVO_LANES_PICK(GetParam(), kLaneProbes); }
};

TEST_P(LaneOps, Div255RoundsEveryProductOfTwoBytesToNearest) {
  std::vector<uint16_t> in(65536 - 64), out(in.size());
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint16_t(i < 65025 ? i : 255 * (i % 256));
  probes().div255(in.data(), out.data(), in.size());
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], uint16_t(std::lround(in[i] / 255.0))) << in[i];
}

TEST_P(LaneOps, Saturate8ClampsAbove255) {
  std::vector<uint16_t> in(1024);
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint16_t(i * 67);
  std::vector<uint8_t> out(in.size());
  probes().saturate8(in.data(), out.data(), in.size());
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], in[i] > 255 ? 255 : in[i]) << in[i];
}

TEST_P(LaneOps, MulShift32IsTheWideProductsHighHalf) {
  std::vector<uint32_t> in(4096), out(in.size());
  uint32_t seed = 12345;
  for (uint32_t& v : in) v = seed = seed * 1664525u + 1013904223u;
  for (uint32_t factor : {1u, 0x10000u, 0xfedcba98u, 0xffffffffu})
    for (uint32_t add : {0u, 0x80000000u, 0xffffffffu}) {
      probes().mulShift32(in.data(), out.data(), in.size(), factor, add);
      for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(out[i], uint32_t((uint64_t(in[i]) * factor + add) >> 32)) << factor << " " << add;
    }
}

// Every sign and size of factor, the extremes (−1 · −1 wraps) among them, against the
// rounded 32-bit product.
TEST_P(LaneOps, MulQ15IsTheRoundedProductOfTwoFractions) {
  std::vector<int16_t> a(65536), b(a.size()), out(a.size());
  uint32_t seed = 777;
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = int16_t(i);
    b[i] = int16_t((seed = seed * 1664525u + 1013904223u) >> 16);
  }
  for (int16_t extreme : {int16_t(-32768), int16_t(32767), int16_t(-1)})
    b[size_t(uint16_t(extreme))] = extreme;  // each extreme times itself (a[i] is i's bits)
  probes().mulQ15(a.data(), b.data(), out.data(), a.size());
  for (size_t i = 0; i < a.size(); ++i)
    ASSERT_EQ(out[i], int16_t((int32_t(a[i]) * b[i] + 0x4000) >> 15)) << a[i] << " · " << b[i];
}

TEST_P(LaneOps, PixelsSpreadTheirAlphaAndTheirByteOverTheirChannels) {
  constexpr size_t kPixels = 64;
  std::vector<uint16_t> channels(4 * kPixels), spread(4 * kPixels);
  std::vector<uint8_t> bytes(kPixels);
  for (size_t i = 0; i < channels.size(); ++i) channels[i] = uint16_t(i * 40503u);
  for (size_t p = 0; p < kPixels; ++p) bytes[p] = uint8_t(p * 37 + 11);
  probes().spreadAlpha(channels.data(), spread.data(), kPixels);
  for (size_t i = 0; i < spread.size(); ++i) ASSERT_EQ(spread[i], channels[i | 3]) << i;
  probes().spreadBytes(bytes.data(), spread.data(), kPixels);
  for (size_t i = 0; i < spread.size(); ++i) ASSERT_EQ(spread[i], bytes[i / 4]) << i;
}

TEST_P(LaneOps, UnitFloatsRoundToTheBytesTheScalarCodeGives) {
  std::vector<float> in = {-1.f, -0.f, 0.f, 0.5f / 255, 0.49f, 0.5f, 127.5f / 255, 1.f, 1.5f, NAN, INFINITY, -INFINITY};
  while (in.size() % 16) in.push_back(float(in.size()) / 64);
  for (int i = 0; i <= 1024; ++i) in.push_back(float(i) / 1024);
  while (in.size() % 16) in.push_back(0.25f);
  std::vector<int32_t> out(in.size());
  probes().unitToBytes(in.data(), out.data(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const float v = in[i] > 0.f ? (in[i] < 1.f ? in[i] : 1.f) : 0.f;
    ASSERT_EQ(out[i], int32_t(v * 255.f + 0.5f)) << in[i];
  }
}

// Square roots are correctly rounded, so every target gives std::sqrt's bits: squares,
// neighbours of squares, subnormals, zeros of both signs, infinity, and NaN for negatives.
TEST_P(LaneOps, SquareRootsAreTheScalarOnes) {
  std::vector<double> doubles = {0.0, -0.0, 1.0, 2.0, 4.0, 1e-310, 5e-324, 1e300, INFINITY, -1.0, NAN, 0.25};
  for (int i = 1; i <= 500; ++i) {
    doubles.push_back(double(i) * i);
    doubles.push_back(std::nextafter(double(i) * i, 0.0));
    doubles.push_back(double(i) * 1.37e-3 + 1.0 / i);
  }
  while (doubles.size() % 16) doubles.push_back(3.0);
  std::vector<float> floats;
  for (double d : doubles) floats.push_back(float(d));
  std::vector<float> floatRoots(floats.size());
  std::vector<double> doubleRoots(doubles.size());
  probes().sqrtFloats(floats.data(), floatRoots.data(), floats.size());
  probes().sqrtDoubles(doubles.data(), doubleRoots.data(), doubles.size());
  for (size_t i = 0; i < doubles.size(); ++i) {
    const float wantF = std::sqrt(floats[i]);
    const double wantD = std::sqrt(doubles[i]);
    if (std::isnan(wantD)) {
      EXPECT_TRUE(std::isnan(floatRoots[i]) && std::isnan(doubleRoots[i])) << doubles[i];
      continue;
    }
    ASSERT_EQ(std::memcmp(&floatRoots[i], &wantF, sizeof wantF), 0) << floats[i];
    ASSERT_EQ(std::memcmp(&doubleRoots[i], &wantD, sizeof wantD), 0) << doubles[i];
  }
}

TEST_P(LaneOps, ChannelPlanesStoreAsPixels) {
  constexpr size_t kCount = 48;
  std::vector<float> planes(4 * kCount), pixels(4 * kCount, -1.f);
  for (size_t i = 0; i < planes.size(); ++i) planes[i] = float(i) + 0.5f;
  probes().storeChannels4(planes.data(), pixels.data(), kCount);
  for (size_t p = 0; p < kCount; ++p)
    for (size_t c = 0; c < 4; ++c) ASSERT_EQ(pixels[4 * p + c], planes[c * kCount + p]) << p << " " << c;
}

TEST_P(LaneOps, AllZeroSeesEveryByteOfTheRegister) {
  const size_t run = size_t(probes().bytes);
  std::vector<uint8_t> in(run * (run + 1), 0), out(run + 1);
  for (size_t r = 0; r < run; ++r) in[r * run + r] = uint8_t(1 << (r % 8));  // one byte set in each run but the last
  probes().allZero(in.data(), out.data(), in.size());
  for (size_t r = 0; r < run; ++r) EXPECT_FALSE(out[r]) << "byte " << r;
  EXPECT_TRUE(out[run]);
}

TEST_P(LaneOps, AllOnesSeesEveryByteOfTheRegisterAndOfShorterVectors) {
  const size_t run = size_t(probes().bytes);
  std::vector<uint8_t> in(run * (run + 1), 0xff), out(3 * (run + 1));
  for (size_t r = 0; r < run; ++r)
    in[r * run + r] = uint8_t(~(1 << (r % 8)));  // one bit clear in each run but the last
  probes().allOnes(in.data(), out.data(), in.size());
  for (size_t r = 0; r < run; ++r) {
    EXPECT_FALSE(out[3 * r]) << "byte " << r;
    EXPECT_EQ(bool(out[3 * r + 1]), r >= 4) << "byte " << r << " of four";
    EXPECT_EQ(bool(out[3 * r + 2]), r >= 8) << "byte " << r << " of eight";
  }
  EXPECT_TRUE(out[3 * run] && out[3 * run + 1] && out[3 * run + 2]);
}

// Index registers of every shape the lookups take apart: a run, one register's spread and two
// registers' (rising, falling, or in no order), all lanes alike, and a spread only a gather
// reads; each at a few starts, the forms from the ends and from the first lane checked only on
// the shapes they are for.
TEST_P(LaneOps, WindowLookupsReadEachLanesEntry) {
  const int n = probes().bytes / 4;
  // The order a shape's indices come in, and the order each form needs: those from the ends
  // take indices that do not fall or do not rise, those from the first lane ones that do not fall.
  enum Order { kAny, kMonotone, kRisingOrder };
  struct Shape {
    const char* name;
    int (*index)(int lane, int lanes);
    Order order;
  };
  const Shape shapes[] = {
      {"run", [](int l, int) { return l; }, kRisingOrder},
      {"alike", [](int, int) { return 0; }, kRisingOrder},
      {"halving", [](int l, int) { return l / 2; }, kRisingOrder},
      {"doubling", [](int l, int) { return 2 * l; }, kRisingOrder},
      {"falling", [](int l, int lanes) { return lanes - 1 - l; }, kMonotone},
      {"falling by two", [](int l, int lanes) { return 2 * (lanes - 1 - l); }, kMonotone},
      {"shuffled", [](int l, int lanes) { return (3 * l) % lanes; }, kAny},
      {"shuffled over two", [](int l, int lanes) { return (5 * l + 1) % (2 * lanes); }, kAny},
      {"apart", [](int l, int) { return 7 * l; }, kRisingOrder},
      {"apart, shuffled", [](int l, int lanes) { return 7 * ((3 * l) % lanes); }, kAny},
  };
  // One window from the least, from the ends, a run or the least; two from the least and the
  // ends; one and two from the first lane.
  constexpr int kForms = 7;
  constexpr Order kNeeds[kForms] = {kAny, kMonotone, kAny, kAny, kMonotone, kRisingOrder, kRisingOrder};
  std::vector<int32_t> at;
  std::vector<size_t> shapeOf;
  for (size_t s = 0; s < std::size(shapes); ++s)
    for (int start : {0, 5, 37})
      for (int l = 0; l < n; ++l) at.push_back(start + shapes[s].index(l, n)), shapeOf.push_back(s);
  while (at.size() % 16) at.push_back(0), shapeOf.push_back(1);  // alike: every form reads it
  std::vector<float> table(200);
  for (size_t i = 0; i < table.size(); ++i) table[i] = 1000.f + float(i) * 0.25f;
  std::vector<float> out(kForms * at.size(), -1.f);
  probes().windowLookup(table.data(), at.data(), out.data(), at.size());
  for (int form = 0; form < kForms; ++form)
    for (size_t i = 0; i < at.size(); ++i) {
      if (shapes[shapeOf[i]].order < kNeeds[form]) continue;
      ASSERT_EQ(out[size_t(form) * at.size() + i], table[size_t(at[i])])
          << "form " << form << ", " << shapes[shapeOf[i]].name << ", lane " << i % size_t(n);
    }
}

TEST_P(LaneOps, WordWindowsPermuteToEachLanesWord) {
  const int n = probes().bytes / 4;
  constexpr size_t kCount = 64;
  std::vector<uint32_t> words(kCount + size_t(n));
  for (size_t i = 0; i < words.size(); ++i) words[i] = 0x01020304u * uint32_t(i + 1);
  std::vector<int32_t> at(kCount);
  for (size_t i = 0; i < kCount; ++i) at[i] = int32_t((i * 7 + i / size_t(n)) % size_t(2 * n));
  std::vector<uint32_t> out(2 * kCount);
  probes().permuteWords(words.data(), at.data(), out.data(), kCount);
  for (size_t i = 0; i < kCount; ++i) {
    const size_t step = i - i % size_t(n), lane = i % size_t(n);
    ASSERT_EQ(out[2 * step + lane], words[step + size_t(at[i] & (n - 1))]) << i;
    ASSERT_EQ(out[2 * step + size_t(n) + lane], words[step + size_t(at[i])]) << i;
  }
}

TEST_P(LaneOps, PairsDeinterleaveAndInterleave) {
  const size_t n = size_t(probes().bytes / 4);
  constexpr size_t kCount = 64;
  std::vector<float> in(kCount), apart(kCount), together(kCount);
  for (size_t i = 0; i < kCount; ++i) in[i] = float(i) + 0.5f;
  probes().alternateLanes(in.data(), apart.data(), kCount);
  probes().interleave(in.data(), together.data(), kCount);
  for (size_t step = 0; step < kCount; step += 2 * n)
    for (size_t l = 0; l < n; ++l) {
      ASSERT_EQ(apart[step + l], in[step + 2 * l]) << step << " " << l;
      ASSERT_EQ(apart[step + n + l], in[step + 2 * l + 1]) << step << " " << l;
      ASSERT_EQ(together[step + 2 * l], in[step + l]) << step << " " << l;
      ASSERT_EQ(together[step + 2 * l + 1], in[step + n + l]) << step << " " << l;
    }
}

std::vector<Target> vectorTargets() {
  std::vector<Target> list;
  for (Target t : supportedTargets())
    if (t != Target::kScalar) list.push_back(t);
  return list;
}

INSTANTIATE_TEST_SUITE_P(EveryTarget, LaneOps, ::testing::ValuesIn(vectorTargets()), [](const auto& info) {
  std::string name = targetName(info.param);
  std::erase(name, '.');
  return name;
});

}  // namespace
}  // namespace tarvo::lanes::testing
