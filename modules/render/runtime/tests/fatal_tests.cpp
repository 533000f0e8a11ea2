// The fatal reporter's line and the integer conversions of doubles that scripts pass.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/conversions.h"
#include "runtime/fatal.h"

namespace tarvo::render {
namespace {

// The reporter ends the process, so the call can only be tested as a death test.
TEST(FatalReporter, WritesOneLineWithThePrefixThenAborts) {
  // EXPECT_DEATH runs the call in a child process and matches its stderr. The anchors make the
  // test fail if anything is printed before the prefix or after the newline.
  EXPECT_DEATH(tarvo_native_fail("a damage accumulator used after its context was disposed"),
               "^tarvo native: a damage accumulator used after its context was disposed\n$");
}

TEST(Conversions, IntegersAndHandlesFromDoubles) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  struct Case {
    double value;
    std::int32_t integer;
    std::uint32_t handle;
  };
  // The rows fix three rules: fractions are cut toward zero, NaN gives 0, and values out of range
  // stop at the nearest limit. 3e9 separates the two types, as it fits a handle but not a signed
  // integer.
  const Case cases[] = {
      {0, 0, 0},
      {2.9, 2, 2},
      {-2.9, -2, 0},
      {-0.5, 0, 0},
      {-1, -1, 0},
      {nan, 0, 0},
      {2147483647.5, 2147483647, 2147483647u},
      {3e9, 2147483647, 3000000000u},
      {-3e9, -2147483647 - 1, 0},
      {4294967295.9, 2147483647, 4294967295u},
      {4294967296.0, 2147483647, 0xFFFFFFFFu},
      {inf, 2147483647, 0xFFFFFFFFu},
      {-inf, -2147483647 - 1, 0},
      {1e12, 2147483647, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(toInt32(c.value), c.integer);
    EXPECT_EQ(toHandle(c.value), c.handle);
  }
}

}  // namespace
}  // namespace tarvo::render
