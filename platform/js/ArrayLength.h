#pragma once
// How many entries native code reads from a script array. A sparse array may claim any length
// up to 2^32 - 1 while holding nothing, so walking (or allocating for) its whole `length` lets a
// one-line script take the process's memory and time: every conversion that reads an array
// entry by entry asks here first.

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::js {

// The most entries one conversion reads: far more than any real argument holds (a line dash,
// gradient stops, a transfer list, a pipeline's descriptors), and little to walk.
inline constexpr uint32_t kMaxConvertedArrayLength = 1u << 16;

// The `length` of array-like `value`, read once: 0 for primitives and for a length that is not
// a positive number, truncated otherwise. A length above `limit` answers nothing and leaves a
// RangeError naming `what` in `*exception`, as does a `length` that throws (its own exception).
std::optional<uint32_t> convertibleLength(JSContextRef ctx, JSValueRef value, std::string_view what,
                                          JSValueRef* exception, uint32_t limit = kMaxConvertedArrayLength);

// The text of the refusal of a `length` (`count`) above `limit`: "<what>: N entries are more than
// the <limit> allowed".
std::string lengthRefusalText(std::string_view what, double count, uint32_t limit = kMaxConvertedArrayLength);

// The RangeError of a `length` (`count`) above `limit`, as convertibleLength makes it.
JSObjectRef makeLengthError(JSContextRef ctx, std::string_view what, double count,
                            uint32_t limit = kMaxConvertedArrayLength);

// The same for native functions that throw: the RangeError comes out as js::Error.
uint32_t convertibleLengthOrThrow(JSContextRef ctx, JSValueRef value, std::string_view what,
                                  uint32_t limit = kMaxConvertedArrayLength);

}  // namespace tarvo::js
