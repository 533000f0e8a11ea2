// The frame buffer store: buffers come back to the request they fit, small ones are not
// kept, and what it holds stays within its count and byte limits.
#include "raster/scratch_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarvo::raster {
namespace {

TEST(ScratchBytesTest, ReusesWhatFitsWithinItsLimits) {
  ScratchBytes store;
  constexpr size_t kMiB = size_t(1) << 20;
  std::vector<uint8_t> a = store.take(8 * kMiB), b = store.take(2 * kMiB);
  const uint8_t *aData = a.data(), *bData = b.data();
  a[5] = 7;
  store.give(std::move(a));
  store.give(std::move(b));
  // The smallest buffer that fits is handed back, its old bytes still there unless zeroed.
  std::vector<uint8_t> c = store.take(kMiB);
  EXPECT_EQ(c.data(), bData);
  std::vector<uint8_t> d = store.take(6 * kMiB);
  EXPECT_EQ(d.data(), aData);
  EXPECT_EQ(d.size(), 6 * kMiB);
  EXPECT_EQ(d[5], 7);
  store.give(std::move(d));
  std::vector<uint8_t> e = store.takeZeroed(6 * kMiB);
  EXPECT_EQ(e.data(), aData);
  EXPECT_EQ(std::count(e.begin(), e.end(), 0), long(e.size()));
  // Too small to keep.
  std::vector<uint8_t> small(100);
  const uint8_t* smallData = small.data();
  store.give(std::move(small));
  EXPECT_NE(store.take(100).data(), smallData);
  // Beyond the byte limit the smallest are let go: of 30, 31 and 20 MiB given back
  // together, the 20 goes and a 20 MiB request takes the 30.
  std::vector<uint8_t> m30 = store.take(30 * kMiB), m31 = store.take(31 * kMiB), m20 = store.take(20 * kMiB);
  const uint8_t *p30 = m30.data(), *p31 = m31.data(), *p20 = m20.data();
  store.give(std::move(m30));
  store.give(std::move(m31));
  store.give(std::move(m20));
  std::vector<uint8_t> got = store.take(20 * kMiB);
  EXPECT_EQ(got.data(), p30);
  EXPECT_NE(got.data(), p20);
  EXPECT_EQ(store.take(31 * kMiB).data(), p31);
}

}  // namespace
}  // namespace tarvo::raster
