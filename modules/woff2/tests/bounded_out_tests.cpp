/*
 * Checks how BoundedOut grows its buffer, fills gaps and refuses writes. Each test pairs a fresh
 * slot with a writer and compares the slot, the capacity and the two failure flags after writing.
 * The slot outlives the writer and frees the buffer, since BoundedOut itself does not.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bounded_out.h"

namespace tarvo::woff2codec::testing {
namespace {

constexpr CodecMemory kMemory{&std::realloc, &std::free};

struct Slot : ResultSlot {
  ~Slot() { std::free(address); }
};

TEST(BoundedOut, GrowsByHalfFrom64KiBUpToTheLimit) {
  struct Step {
    size_t offset, size;
    uint32_t capacity, resultSize;
  };
  struct Case {
    const char* name;
    uint32_t limit;
    std::vector<Step> steps;
  };
  // Steps run in order on one writer, so each capacity builds on the last. In the second case
  // 98304 grows by 49152 to 147456 though the write ends at 98305; in the fourth, half more would
  // be 98304 and is cut to the limit of 70000.
  const std::vector<Case> cases = {
      {"small writes start at 64 KiB", 1 << 20, {{0, 10, 65536, 10}, {10, 10, 65536, 20}}},
      {"then by half", 1 << 20, {{0, 65536, 65536, 65536}, {65536, 1, 98304, 65537}, {98304, 1, 147456, 98305}}},
      {"or to the end when that is more", 1 << 20, {{0, 10, 65536, 10}, {0, 200000, 200000, 200000}}},
      {"never past the limit", 70000, {{0, 10, 65536, 10}, {65536, 10, 70000, 65546}}},
      {"a limit below 64 KiB", 100, {{0, 100, 100, 100}}},
      {"a write below the size keeps the size", 1 << 20, {{0, 50, 65536, 50}, {10, 5, 65536, 50}}},
  };
  for (const Case& c : cases) {
    Slot slot;
    BoundedOut out(c.limit, slot, kMemory);
    for (const Step& step : c.steps) {
      const std::vector<uint8_t> data(step.size, 7);
      ASSERT_TRUE(out.Write(data.data(), step.offset, step.size)) << c.name;
      EXPECT_EQ(out.capacity(), step.capacity) << c.name << " at " << step.offset;
      EXPECT_EQ(slot.size, step.resultSize) << c.name << " at " << step.offset;
      EXPECT_EQ(out.Size(), step.resultSize) << c.name;
    }
    EXPECT_FALSE(out.overflow()) << c.name;
  }
}

TEST(BoundedOut, AppendsAtTheSizeAndZeroesGaps) {
  Slot slot;
  BoundedOut out(1000, slot, kMemory);
  const std::string a = "abc", b = "xy";
  ASSERT_TRUE(out.Write(a.data(), a.size()));
  ASSERT_TRUE(out.Write(b.data(), 6, b.size()));
  // Appending follows the highest end written, here 8, and not the end of the first write at 3.
  ASSERT_TRUE(out.Write(a.data(), 1));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(slot.address), slot.size), std::string("abc\0\0\0xya", 9));
  EXPECT_EQ(slot.address[out.capacity() - 1], 0) << "the unused capacity is zeroed too";
}

TEST(BoundedOut, RefusesWritesPastTheLimitWithoutAllocating) {
  struct Case {
    const char* name;
    uint32_t limit;
    size_t offset, size;
  };
  const std::vector<Case> cases = {
      {"one past the limit", 100, 0, 101},
      {"ending one past", 100, 60, 41},
      {"starting past", 100, 101, 0},
      {"offset and size that wrap around", 100, 50, SIZE_MAX - 10},
      {"limit zero", 0, 0, 1},
  };
  for (const Case& c : cases) {
    Slot slot;
    BoundedOut out(c.limit, slot, kMemory);
    // The wrapping size cannot be allocated, so one byte stands in; the write is refused before it
    // reads the data.
    const std::vector<uint8_t> data(c.size < 1000 ? c.size : 1, 1);
    EXPECT_FALSE(out.Write(data.data(), c.offset, c.size)) << c.name;
    EXPECT_TRUE(out.overflow()) << c.name;
    EXPECT_FALSE(out.allocationFailed()) << c.name;
    EXPECT_EQ(slot.address, nullptr) << c.name;
    EXPECT_EQ(slot.size, 0u) << c.name;
  }
  Slot slot;
  BoundedOut out(100, slot, kMemory);
  const std::vector<uint8_t> data(100, 1);
  EXPECT_TRUE(out.Write(data.data(), 0, 100)) << "exactly up to the limit";
  // An offset equal to the limit passes with size 0, whereas offset 101 with size 0 is refused
  // above.
  EXPECT_TRUE(out.Write(data.data(), 100, 0)) << "nothing, at the limit";
}

TEST(BoundedOut, AFailedAllocationKeepsTheEarlierBuffer) {
  // Static, so that the lambda needs no capture and converts to a plain function pointer.
  static bool failing = false;
  const CodecMemory memory{[](void* block, size_t size) { return failing ? nullptr : std::realloc(block, size); },
                           &std::free};
  Slot slot;
  BoundedOut out(1 << 20, slot, memory);
  const std::vector<uint8_t> data(70000, 3);
  ASSERT_TRUE(out.Write(data.data(), 0, 10));
  uint8_t* before = slot.address;
  failing = true;
  // The write ends at 70010, past the 65536 bytes in hand, so it has to grow. realloc's contract
  // keeps the old block on failure, and the slot must still point to it.
  EXPECT_FALSE(out.Write(data.data(), 10, 70000));
  failing = false;
  EXPECT_TRUE(out.allocationFailed());
  EXPECT_FALSE(out.overflow());
  EXPECT_EQ(slot.address, before);
  EXPECT_EQ(slot.size, 10u);
  EXPECT_EQ(out.capacity(), 65536u);
}

}  // namespace
}  // namespace tarvo::woff2codec::testing
