// Typed arrays over native memory: which bytes a view covers, and argument checks.
#include "js/Error.h"
#include "js/GlobalContext.h"
#include "js/TypedArray.h"
#include "js/Value.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>
#include <span>
#include <string>

namespace tarvo::js {
namespace {

// One row of the parameterised test. The offset is counted in bytes but the length in elements,
// and a row must fit the test's 64-byte buffer. The offset must also be a multiple of the element
// size, or the engine refuses to build the view.
struct ViewCase {
  const char* label;
  // GoogleTest finds this friend by argument-dependent lookup and names a failing row by its
  // label.
  friend void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.label; }
  JSTypedArrayType type;
  std::size_t byteOffset;
  std::size_t elementCount;
  const char* constructorName;
};

// The bytes of the number 7 stored as one element of `type`.
std::vector<std::byte> sevenAs(JSTypedArrayType type) {
  // Copies the value's bytes in the machine's own order, which is also how a typed array stores
  // its elements. The length of the result is the element size, and the caller uses it as its
  // stride.
  auto bytes = [](auto value) {
    std::vector<std::byte> out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
  };
  // Floats are picked out by type because size cannot tell them apart: 7.0f and the integer 7 both
  // take four bytes but have different bits.
  switch (type) {
    case kJSTypedArrayTypeFloat32Array: return bytes(7.0f);
    case kJSTypedArrayTypeFloat64Array: return bytes(7.0);
    default: break;
  }
  // Signedness does not matter here, since 7 has the same bits signed and unsigned.
  switch (elementSize(type)) {
    case 1: return bytes(std::uint8_t{7});
    case 2: return bytes(std::uint16_t{7});
    case 4: return bytes(std::uint32_t{7});
    default: return bytes(std::uint64_t{7});
  }
}

class TypedArrayViews : public ::testing::TestWithParam<ViewCase> {};

// A view that starts inside the buffer must report its own bytes, not the buffer's start, and
// script writes through it must land exactly there.
TEST_P(TypedArrayViews, CoverTheirOwnBytesOfNativeMemory) {
  const ViewCase& c = GetParam();
  // Aligned for the widest elements, and zeroed so that a stray write shows up. Declared before
  // the context, so it is destroyed after it and the buffer's memory outlasts the engine's use of
  // it.
  alignas(8) std::array<std::byte, 64> memory{};
  GlobalContext context;
  JSGlobalContextRef ctx = context.get();
  JSObjectRef buffer = makeArrayBufferNoCopy(ctx, memory);
  JSObjectRef view = makeTypedArrayView(ctx, c.type, buffer, c.byteOffset, c.elementCount);

  std::span<std::byte> bytes = bytesOf(ctx, view);
  EXPECT_EQ(bytes.data(), memory.data() + c.byteOffset);
  EXPECT_EQ(bytes.size(), c.elementCount * elementSize(c.type));

  setProperty(ctx, context.globalObject(), "view", view);
  // BigInt arrays refuse plain numbers and the others refuse BigInts, so the script looks at an
  // element to choose 7n or 7. The last expression becomes the completion value.
  Completion fill = context.evaluate("view.fill(typeof view[0] === 'bigint' ? 7n : 7); view.constructor.name");
  ASSERT_TRUE(fill.ok()) << fill.exception->text();
  EXPECT_EQ(toUtf8(ctx, fill.value), c.constructorName);
  // The whole buffer is compared, not only the view. For Int32Offset the elements start at bytes
  // 12, 16 and 20, and bytes outside 12 to 23 must still be zero.
  std::vector<std::byte> expected(memory.size());
  std::vector<std::byte> seven = sevenAs(c.type);
  for (std::size_t i = 0; i < c.elementCount; ++i) {
    std::memcpy(expected.data() + c.byteOffset + i * seven.size(), seven.data(), seven.size());
  }
  EXPECT_EQ(std::vector<std::byte>(memory.begin(), memory.end()), expected);

  std::span<std::byte> whole = bytesOf(ctx, buffer);
  EXPECT_EQ(whole.data(), memory.data());
  EXPECT_EQ(whole.size(), memory.size());
}

// Uint8ClampedToEnd ends exactly at the buffer's end, 60 + 4 = 64. The labels become test names,
// so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TypedArrayViews,
    ::testing::Values(ViewCase{"Uint8AtStart", kJSTypedArrayTypeUint8Array, 0, 5, "Uint8Array"},
                      ViewCase{"Int8Offset", kJSTypedArrayTypeInt8Array, 3, 7, "Int8Array"},
                      ViewCase{"Uint16Offset", kJSTypedArrayTypeUint16Array, 10, 4, "Uint16Array"},
                      ViewCase{"Int32Offset", kJSTypedArrayTypeInt32Array, 12, 3, "Int32Array"},
                      ViewCase{"Float32Offset", kJSTypedArrayTypeFloat32Array, 8, 4, "Float32Array"},
                      ViewCase{"Float64Offset", kJSTypedArrayTypeFloat64Array, 16, 2, "Float64Array"},
                      ViewCase{"BigInt64Offset", kJSTypedArrayTypeBigInt64Array, 24, 3, "BigInt64Array"},
                      ViewCase{"Uint8ClampedToEnd", kJSTypedArrayTypeUint8ClampedArray, 60, 4, "Uint8ClampedArray"}),
    [](const auto& info) { return std::string(info.param.label); });

// The end index of subarray is exclusive, so the view holds 3, 4, 5 and starts 8 bytes into the
// shared buffer. If that offset were ignored, the first value would be 1.
TEST(JsTypedArrays, ViewOfScriptSubarrayAppliesItsOffset) {
  GlobalContext context;
  JSGlobalContextRef ctx = context.get();
  Completion made = context.evaluate("const whole = new Uint32Array([1, 2, 3, 4, 5, 6]); whole.subarray(2, 5)");
  ASSERT_TRUE(made.ok()) << made.exception->text();
  std::span<std::byte> bytes = bytesOf(ctx, toObject(ctx, made.value));
  ASSERT_EQ(bytes.size(), 3 * sizeof(uint32_t));
  auto* values = reinterpret_cast<const uint32_t*>(bytes.data());
  EXPECT_EQ(values[0], 3u);
  EXPECT_EQ(values[2], 5u);
}

TEST(JsTypedArrays, RejectsWhatIsNotAView) {
  GlobalContext context;
  JSGlobalContextRef ctx = context.get();
  std::array<std::byte, 10> memory{};
  // A length property makes an object array-like, but gives it no bytes to cover.
  EXPECT_THROW(bytesOf(ctx, toObject(ctx, context.evaluate("({length: 4})").value)), Error);
  // 10 bytes cannot hold whole 4-byte elements.
  EXPECT_THROW(makeTypedArrayNoCopy(ctx, kJSTypedArrayTypeFloat32Array, memory), Error);
  // The enum also names the plain buffer, which has no element type to build an array from.
  EXPECT_THROW(makeTypedArrayNoCopy(ctx, kJSTypedArrayTypeArrayBuffer, memory), Error);
  // A view reaching past the end of its buffer is the engine's RangeError.
  JSObjectRef buffer = makeArrayBufferNoCopy(ctx, memory);
  // Four 2-byte elements from byte 4 would end at byte 12 of 10. The offset itself is aligned, so
  // only the length is at fault. A try block is used because the error's name is checked as well.
  try {
    makeTypedArrayView(ctx, kJSTypedArrayTypeUint16Array, buffer, 4, 4);
    ADD_FAILURE() << "view past the end was accepted";
  } catch (const Error& error) {
    EXPECT_EQ(error.name(), "RangeError");
  }
}

}  // namespace
}  // namespace tarvo::js
