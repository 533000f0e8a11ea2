#pragma once

// Module values read from and written to script values without an engine call.
//
// Every engine call made from inside a native callback takes the engine's lock again, and
// on a crossing that converts a few numbers that lock is most of the crossing's cost. On a
// 64-bit engine a script value handle is the engine's encoded value itself: a number is a
// tagged int32 or an offset double, and a BigInt is a heap cell whose length, sign and
// digits sit at fixed places. The layout is learned and checked once per process against
// the engine's own conversions (engineValueLayout); a value the layout does not cover, or
// a process where the check failed, goes through the C API as before.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include <JavaScriptCore/JavaScript.h>

namespace tarvo_aot {

struct EngineValueLayout {
  // Numbers: int32 as kNumberTag | bits, doubles as their bits plus kDoubleOffset.
  bool numbers = false;
  // BigInts: cells whose type byte is bigIntType, with the digit count, sign and
  // digit pointer at these byte offsets (one 64-bit digit per word, low first).
  bool bigInts = false;
  std::uint8_t bigIntType = 0;
  std::uint32_t lengthOffset = 0;
  std::uint32_t signOffset = 0;
  std::uint32_t digitsOffset = 0;
};

// Learns the layout in a context of its own (of a group of its own, released again) and
// checks it against the engine's conversions; what fails the check stays off.
EngineValueLayout probeEngineValueLayout();

// The layout of this process's engine, probed on first use.
inline const EngineValueLayout& engineValueLayout() {
  static const EngineValueLayout layout = probeEngineValueLayout();
  return layout;
}

namespace engine_value {

inline constexpr std::uint64_t kNumberTag = 0xfffe000000000000ull;
inline constexpr std::uint64_t kDoubleOffset = 1ull << 49;
// A cell has neither number tag bits nor the "other" bit (null, booleans, undefined).
inline constexpr std::uint64_t kNotCellMask = kNumberTag | 0x2;
inline constexpr std::uint32_t kJSCellTypeOffset = 5;

inline std::uint64_t bitsOf(JSValueRef value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline JSValueRef valueOf(std::uint64_t bits) {
  JSValueRef value;
  std::memcpy(&value, &bits, sizeof bits);
  return value;
}

// The number a value holds, when it is a number.
[[gnu::always_inline]] inline std::optional<double> number(const EngineValueLayout& layout, JSValueRef value) {
  const std::uint64_t bits = bitsOf(value);
  if (!layout.numbers || (bits & kNumberTag) == 0) return std::nullopt;
  if ((bits & kNumberTag) == kNumberTag) return static_cast<double>(static_cast<std::int32_t>(bits));
  double result;
  const std::uint64_t doubleBits = bits - kDoubleOffset;
  std::memcpy(&result, &doubleBits, sizeof result);
  return result;
}

// ToInt32 of a double: truncated, then taken modulo 2^32 (0 for NaN and infinities).
std::uint32_t int32OfDouble(double number);

// ToInt32 of a value, when it is a number.
[[gnu::always_inline]] inline std::optional<std::uint32_t> int32(const EngineValueLayout& layout, JSValueRef value) {
  const std::uint64_t bits = bitsOf(value);
  if (layout.numbers && (bits & kNumberTag) == kNumberTag) return static_cast<std::uint32_t>(bits);
  const std::optional<double> held = number(layout, value);
  if (!held) return std::nullopt;
  return int32OfDouble(*held);
}

// BigInt.asIntN(64) of a value, when it is a BigInt.
[[gnu::always_inline]] inline std::optional<std::uint64_t> bigInt64(const EngineValueLayout& layout, JSValueRef value) {
  const std::uint64_t bits = bitsOf(value);
  if (!layout.bigInts || bits == 0 || (bits & kNotCellMask) != 0) return std::nullopt;
  const auto* cell = reinterpret_cast<const unsigned char*>(value);
  if (cell[kJSCellTypeOffset] != layout.bigIntType) return std::nullopt;
  std::uint32_t length;
  std::memcpy(&length, cell + layout.lengthOffset, sizeof length);
  if (length == 0) return 0u;
  const std::uint64_t* digits;
  std::memcpy(&digits, cell + layout.digitsOffset, sizeof digits);
  const std::uint64_t low = digits[0];
  return cell[layout.signOffset] != 0 ? 0u - low : low;
}

// The script value of a number, as the engine itself would encode it: an int32 where
// the number is one (but not -0), else the double with any NaN made the one NaN.
inline std::optional<JSValueRef> fromNumber(const EngineValueLayout& layout, double number) {
  if (!layout.numbers) return std::nullopt;
  if (number >= -2147483648.0 && number < 2147483648.0) {
    const auto asInt = static_cast<std::int32_t>(number);
    if (static_cast<double>(asInt) == number && !(asInt == 0 && std::signbit(number)))
      return valueOf(kNumberTag | static_cast<std::uint32_t>(asInt));
  }
  if (std::isnan(number)) number = std::numeric_limits<double>::quiet_NaN();
  std::uint64_t doubleBits;
  std::memcpy(&doubleBits, &number, sizeof doubleBits);
  return valueOf(doubleBits + kDoubleOffset);
}

inline std::optional<JSValueRef> fromInt32(const EngineValueLayout& layout, std::int32_t number) {
  if (!layout.numbers) return std::nullopt;
  return valueOf(kNumberTag | static_cast<std::uint32_t>(number));
}

}  // namespace engine_value
}  // namespace tarvo_aot
