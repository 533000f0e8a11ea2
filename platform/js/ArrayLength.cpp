/*
 * Reads a script array's length once and turns it into a bounded count. A refusal travels as an
 * empty optional plus an exception value, which the throwing variant turns into a C++ exception.
 */
#include "js/ArrayLength.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "js/Error.h"
#include "js/String.h"

namespace tarvo::js {

std::optional<uint32_t> convertibleLength(JSContextRef ctx, JSValueRef value, std::string_view what,
                                          JSValueRef* exception, uint32_t limit) {
  if (!value || !JSValueIsObject(ctx, value)) return 0u;
  JSObjectRef object = JSValueToObject(ctx, value, nullptr);
  JSValueRef thrown = nullptr;
  // Made once: every native conversion and transfer list reads it, and making it is most of a
  // short list's cost. The engine's strings are immutable and shared safely across threads.
  static const String name("length");
  JSValueRef length = JSObjectGetProperty(ctx, object, name.get(), &thrown);
  // A getter that threw leaves nothing to convert; the conversion itself can throw too, into the
  // same variable.
  const double count = thrown ? 0 : JSValueToNumber(ctx, length, &thrown);
  if (thrown) {
    *exception = thrown;
    return std::nullopt;
  }
  // Written as a negation so that NaN, which fails every comparison, also gives 0.
  if (!(count > 0)) return 0u;
  // Checked before the cast, since converting a double beyond uint32_t's range is undefined. Below
  // the limit, 2.9 becomes 2.
  if (count > double(limit)) {
    *exception = makeLengthError(ctx, what, count, limit);
    return std::nullopt;
  }
  return uint32_t(count);
}

std::string lengthRefusalText(std::string_view what, double count, uint32_t limit) {
  char digits[32];
  // Without trunc, "%.0f" would round, showing 70000.7 as 70001.
  std::snprintf(digits, sizeof digits, "%.0f", std::trunc(count));
  return std::string(what) + ": " + digits + " entries are more than the " + std::to_string(limit) + " allowed";
}

JSObjectRef makeLengthError(JSContextRef ctx, std::string_view what, double count, uint32_t limit) {
  return makeError(ctx, "RangeError", lengthRefusalText(what, count, limit));
}

uint32_t convertibleLengthOrThrow(JSContextRef ctx, JSValueRef value, std::string_view what, uint32_t limit) {
  JSValueRef exception = nullptr;
  auto length = convertibleLength(ctx, value, what, &exception, limit);
  if (!length) throwIfException(ctx, exception);
  return length.value_or(0);
}

}  // namespace tarvo::js
