// Module values read from and written to script values without the engine: each must
// agree with the engine's own conversion, and a value the direct path does not cover
// must give nothing, so that it converts through the engine.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "aot/host/engine_values.h"
#include "js_test_context.h"

namespace tarvo_aot::testing {
namespace {

using namespace engine_value;

class EngineValues : public ::testing::Test {
 protected:
  const EngineValueLayout& layout = engineValueLayout();
  JsTestContext js;
};

// This engine's layout is known: module calls with numbers and BigInts take the direct path.
TEST_F(EngineValues, TheEngineOfThisProcessPassesTheLayoutCheck) {
  EXPECT_TRUE(layout.numbers);
  EXPECT_TRUE(layout.bigInts);
}

TEST_F(EngineValues, NumbersReadAsTheEngineConvertsThem) {
  for (const char* script : {"0",
                             "-0",
                             "1",
                             "-1",
                             "2147483647",
                             "-2147483648",
                             "2147483648",
                             "4294967295",
                             "4294967301",
                             "-4294967301.75",
                             "2.9",
                             "-2.9",
                             "0.5",
                             "1e21",
                             "-1e21",
                             "2 ** 53 + 2",
                             "2 ** 64",
                             "Number.MAX_VALUE",
                             "Number.MIN_VALUE",
                             "Infinity",
                             "-Infinity",
                             "NaN"}) {
    SCOPED_TRACE(script);
    const JSValueRef value = js.evaluate(script);
    const std::optional<std::uint32_t> wrapped = int32(layout, value);
    ASSERT_TRUE(wrapped.has_value());
    EXPECT_EQ(*wrapped, static_cast<std::uint32_t>(JSValueToInt32(js.get(), value, nullptr)));
    const std::optional<double> held = number(layout, value);
    ASSERT_TRUE(held.has_value());
    const double engine = JSValueToNumber(js.get(), value, nullptr);
    if (std::isnan(engine)) EXPECT_TRUE(std::isnan(*held));
    else EXPECT_EQ(std::memcmp(&*held, &engine, sizeof engine), 0);
  }
}

TEST_F(EngineValues, BigIntsReadModulo2To64) {
  for (const char* script : {"0n", "1n", "-1n", "-7n", "2n ** 40n", "2n ** 63n - 1n", "-(2n ** 63n)", "2n ** 63n",
                             "2n ** 64n - 1n", "2n ** 64n", "2n ** 64n + 5n", "-(2n ** 64n) - 9n", "2n ** 200n + 3n",
                             "-(2n ** 130n) + 1n", "BigInt(2 ** 52)"}) {
    SCOPED_TRACE(script);
    const JSValueRef value = js.evaluate(script);
    const std::optional<std::uint64_t> read = bigInt64(layout, value);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, static_cast<std::uint64_t>(JSValueToInt64(js.get(), value, nullptr)));
  }
}

// Anything else converts through the engine, whose conversions may run script.
TEST_F(EngineValues, OtherValuesAreLeftToTheEngine) {
  for (const char* script : {"undefined", "null", "true", "false", "'5'", "''", "({ valueOf() { return 3; } })", "[4]",
                             "Symbol()", "(function () {})", "new Number(5)", "Object(5n)", "new Uint8Array(2)",
                             "'a longer string that is not a number'.repeat(4)"}) {
    SCOPED_TRACE(script);
    const JSValueRef value = js.evaluate(script);
    EXPECT_FALSE(int32(layout, value).has_value());
    EXPECT_FALSE(number(layout, value).has_value());
    EXPECT_FALSE(bigInt64(layout, value).has_value());
  }
  // A number is not a BigInt: i64 arguments given as numbers keep the engine's conversion.
  EXPECT_FALSE(bigInt64(layout, js.evaluate("5")).has_value());
  EXPECT_FALSE(bigInt64(layout, js.evaluate("0.5")).has_value());
}

// Written values are the very values the engine makes: the same number to every script
// test, -0 and NaN included.
TEST_F(EngineValues, WrittenNumbersAreTheEnginesOwn) {
  const double numbers[] = {0.0,
                            -0.0,
                            1.0,
                            -1.0,
                            0.1,
                            2147483647.0,
                            -2147483648.0,
                            2147483648.0,
                            -2147483649.0,
                            1e300,
                            std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(),
                            -std::numeric_limits<double>::quiet_NaN(),
                            static_cast<double>(0.1f)};
  JSObjectRef check = JSValueToObject(
      js.get(), js.evaluate("(function (a, b) { return Object.is(a, b) && typeof a === 'number'; })"), nullptr);
  for (double value : numbers) {
    SCOPED_TRACE(value);
    const std::optional<JSValueRef> written = fromNumber(layout, value);
    ASSERT_TRUE(written.has_value());
    const JSValueRef engine = JSValueMakeNumber(js.get(), value);
    EXPECT_EQ(bitsOf(*written), bitsOf(engine));
    const JSValueRef both[] = {*written, engine};
    EXPECT_TRUE(JSValueToBoolean(js.get(), JSObjectCallAsFunction(js.get(), check, nullptr, 2, both, nullptr)));
  }
  for (std::int32_t value : {0, 1, -1, 2147483647, -2147483647 - 1}) {
    const std::optional<JSValueRef> written = fromInt32(layout, value);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(bitsOf(*written), bitsOf(JSValueMakeNumber(js.get(), value)));
  }
}

}  // namespace
}  // namespace tarvo_aot::testing
