/*
 * Finds out at run time whether the engine encodes numbers and BigInts the way the direct readers
 * and writers expect. probeEngineValueLayout builds a candidate layout and tries it in a throwaway
 * context, where numbersMatch and bigIntsMatch hold its results against the engine's own
 * conversions, the latter also filling in the BigInt cell type. Numbers come first; if they fail,
 * BigInts are not tried. A part that fails is switched off in the returned layout, and a message
 * says so.
 */
#include "aot/host/engine_values.h"

#include <array>
#include <cstdio>
#include <initializer_list>

namespace tarvo_aot {

namespace {

using namespace engine_value;

JSValueRef evaluate(JSGlobalContextRef context, const char* script) {
  JSStringRef source = JSStringCreateWithUTF8CString(script);
  JSValueRef value = JSEvaluateScript(context, source, nullptr, nullptr, 1, nullptr);
  JSStringRelease(source);
  return value;
}

// Unlike ==, tells 0.0 from -0.0. Two NaNs may differ in their bits, so numbersMatch allows for
// them separately.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Numbers made by the engine and by script, read back and written as the engine does.
bool numbersMatch(JSGlobalContextRef context, const EngineValueLayout& layout) {
  // The values sit around the int32 limits and beyond 2^32: 4294967301 is 2^32 + 5 and must wrap
  // to 5.
  const double made[] = {0.0,
                         -0.0,
                         1.0,
                         -1.0,
                         0.5,
                         -2.5,
                         2147483647.0,
                         -2147483648.0,
                         2147483648.0,
                         4294967301.0,
                         -4294967301.5,
                         1e300,
                         -1e-300,
                         std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()};
  for (double madeNumber : made) {
    const JSValueRef value = JSValueMakeNumber(context, madeNumber);
    const std::optional<JSValueRef> ours = fromNumber(layout, madeNumber);
    // An equal number is not enough: the engine's own choice of encoding must be met bit for bit.
    if (!ours || bitsOf(*ours) != bitsOf(value)) return false;
    const std::optional<double> read = number(layout, value);
    const double engine = JSValueToNumber(context, value, nullptr);
    if (!read || !(sameBits(*read, engine) || (std::isnan(*read) && std::isnan(engine)))) return false;
    const std::optional<std::uint32_t> wrapped = int32(layout, value);
    if (!wrapped || *wrapped != static_cast<std::uint32_t>(JSValueToInt32(context, value, nullptr))) return false;
  }
  // Numbers computed by script must read the same way: -(2**31) - 1 wraps to 2147483647, and 2**53
  // + 2 to 2.
  for (const char* script : {"7", "-3", "0.25", "2**53 + 2", "-(2**31) - 1", "0/0", "-0"}) {
    const JSValueRef value = evaluate(context, script);
    const std::optional<std::uint32_t> wrapped = int32(layout, value);
    if (value == nullptr || !wrapped || *wrapped != static_cast<std::uint32_t>(JSValueToInt32(context, value, nullptr)))
      return false;
  }
  // Values that are not numbers must not read as one.
  for (JSValueRef other : {JSValueMakeUndefined(context), JSValueMakeNull(context), JSValueMakeBoolean(context, true),
                           JSValueMakeBoolean(context, false), evaluate(context, "'1'"), evaluate(context, "({})")}) {
    if (other == nullptr || number(layout, other)) return false;
  }
  return true;
}

// The cell type byte of BigInts, told apart from the other kinds of cell, and each
// probe's low 64 bits as the engine's own ToBigInt64 gives them.
bool bigIntsMatch(JSGlobalContextRef context, EngineValueLayout& layout) {
  // BigInt 1 is the specimen; its type byte may be read only once it is known to be a heap cell.
  const JSValueRef one = JSBigIntCreateWithInt64(context, 1, nullptr);
  if (one == nullptr || (bitsOf(one) & kNotCellMask) != 0) return false;
  layout.bigIntType = reinterpret_cast<const unsigned char*>(one)[kJSCellTypeOffset];
  for (const char* script : {"'text'", "'a' + 'longer text'.repeat(3)", "({})", "[]", "Symbol()", "(function () {})",
                             "new Uint8Array(1)", "new Date(0)"}) {
    const JSValueRef other = evaluate(context, script);
    if (other == nullptr || bigInt64(layout, other)) return false;
  }
  // Digit counts and signs where they are expected, before any digit pointer is followed.
  const auto fieldsAre = [&](JSValueRef value, std::uint32_t length, unsigned char sign) {
    if (value == nullptr || (bitsOf(value) & kNotCellMask) != 0) return false;
    const auto* cell = reinterpret_cast<const unsigned char*>(value);
    std::uint32_t held;
    std::memcpy(&held, cell + layout.lengthOffset, sizeof held);
    return cell[kJSCellTypeOffset] == layout.bigIntType && held == length && cell[layout.signOffset] == sign;
  };
  // 2^64 needs 65 bits, so a length of 2 shows 64-bit digits, where 32-bit ones would make 3. Zero
  // has no digits, and -7 holds its sign apart from its one digit.
  if (!fieldsAre(one, 1, 0) || !fieldsAre(JSBigIntCreateWithInt64(context, 0, nullptr), 0, 0) ||
      !fieldsAre(JSBigIntCreateWithInt64(context, -7, nullptr), 1, 1) ||
      !fieldsAre(evaluate(context, "2n ** 64n"), 2, 0))
    return false;
  std::array<JSValueRef, 16> probes{};
  std::size_t count = 0;
  for (std::int64_t made :
       {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}, std::int64_t{42}, std::int64_t{-7}, std::int64_t{1} << 40,
        std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()})
    probes[count++] = JSBigIntCreateWithInt64(context, made, nullptr);
  // Beyond 64 bits only the low part counts: -(2n ** 128n) + 5n has the magnitude 2^128 - 5, whose
  // low digit 2^64 - 5 negates to 5.
  for (const char* script :
       {"2n ** 64n + 3n", "-(2n ** 64n) - 9n", "2n ** 70n", "-(2n ** 63n)", "BigInt(2 ** 52)", "-(2n ** 128n) + 5n"})
    probes[count++] = evaluate(context, script);
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<std::uint64_t> read = bigInt64(layout, probes[i]);
    if (probes[i] == nullptr || !read) return false;
    if (*read != static_cast<std::uint64_t>(JSValueToInt64(context, probes[i], nullptr))) return false;
  }
  return true;
}

}  // namespace

// Wraps modulo 2^32 as script's ToInt32 does, with 0 for NaN and infinities. The step through
// int64 is needed because converting a negative double straight to unsigned is undefined:
// -4294967301.5 truncates to -4294967301, leaves -5 and becomes 4294967291.
std::uint32_t engine_value::int32OfDouble(double number) {
  if (!std::isfinite(number)) return 0;
  const double wrapped = std::fmod(std::trunc(number), 4294967296.0);  // exact, in (-2^32, 2^32)
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(wrapped));
}

EngineValueLayout probeEngineValueLayout() {
  EngineValueLayout layout;
  // Without 64-bit handles nothing is tried, and the default layout is returned without a message.
  if (sizeof(JSValueRef) != sizeof(std::uint64_t)) return layout;
  JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
  layout.numbers = true;
  if (!numbersMatch(context, layout)) {
    // Not the encoding expected: no value is read directly.
    layout.numbers = false;
    std::fputs(
        "[aot] the engine's numbers are not laid out as expected; module calls convert values "
        "through the engine\n",
        stderr);
  } else {
    layout.bigInts = true;
    // Byte offsets from the start of the cell, a proposal that bigIntsMatch confirms before it
    // follows any digits.
    layout.lengthOffset = 8;
    layout.signOffset = 16;
    layout.digitsOffset = 24;
    if (!bigIntsMatch(context, layout)) {
      // Also drops the offsets and the cell type learned so far.
      layout = EngineValueLayout{.numbers = true};
      std::fputs(
          "[aot] the engine's BigInts are not laid out as expected; module calls convert them "
          "through the engine\n",
          stderr);
    }
  }
  JSGlobalContextRelease(context);
  return layout;
}

}  // namespace tarvo_aot
