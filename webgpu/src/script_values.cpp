/*
 * Converts between JavaScriptCore values and C++ ones for the binding code. Property reads turn a
 * non-object container or a throwing getter into undefined, and the typed readers replace
 * undefined and null with a fallback, so nested reads can be chained without checks. Integers pass
 * through scriptNumber and then a saturating conversion, which keeps out-of-range doubles away
 * from the cast. Script exceptions are dropped here, so a caller that must report bad input has to
 * test the value itself. Property names come from a per-thread cache.
 */
#include "tarvo/webgpu/script_values.h"

#include "js/ArrayLength.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>
#include <vector>

namespace tarvo::webgpu {
namespace {

// Owns one reference to a script string and releases it at scope end. Copying is deleted because
// two owners would release the same reference twice.
struct OwnedString {
  explicit OwnedString(std::string_view utf8) {
    // The copy supplies the terminator that a string_view may lack. An embedded zero byte ends the
    // script string early.
    std::string text(utf8);
    ref = JSStringCreateWithUTF8CString(text.c_str());
  }
  ~OwnedString() { JSStringRelease(ref); }
  OwnedString(const OwnedString&) = delete;
  OwnedString& operator=(const OwnedString&) = delete;
  JSStringRef ref;
};

// Property names are made once per thread and kept, instead of once per read.
class InternedNames {
 public:
  ~InternedNames() {
    for (auto& [text, name] : names_) JSStringRelease(name);
  }
  // The result is borrowed from the cache, and callers must not release it. Entries are never
  // evicted, so names should come from a small fixed set.
  JSStringRef get(std::string_view text) {
    auto found = names_.find(text);
    if (found != names_.end()) return found->second;
    OwnedString made(text);
    // The cache needs its own reference, because made drops the first one when this function
    // returns.
    JSStringRetain(made.ref);
    return names_.emplace(std::string(text), made.ref).first->second;
  }

 private:
  // Together with std::equal_to<>, the transparent hash lets find take a string_view, so a hit
  // builds no std::string.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  std::unordered_map<std::string, JSStringRef, Hash, std::equal_to<>> names_;
};

JSStringRef internedName(std::string_view text) {
  thread_local InternedNames names;
  return names.get(text);
}

// Fractions are dropped and both ends clamp: for uint16_t, 3.9 gives 3, -2 gives 0 and 70000 gives
// 65535.
template <typename Int>
Int saturateUnsigned(double number) {
  if (std::isnan(number) || number <= 0) return 0;
  // The comparison must be >=, because the uint64_t maximum rounds up to 2^64 as a double, and
  // casting that value would be undefined.
  if (number >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(std::trunc(number));
}

}  // namespace

// Zero, false and the empty string are present values, so they do not trigger a fallback.
bool isAbsent(JSContextRef ctx, JSValueRef value) {
  return !value || JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value);
}

JSObjectRef asObject(JSContextRef ctx, JSValueRef value) {
  if (!value || !JSValueIsObject(ctx, value)) return nullptr;
  return JSValueToObject(ctx, value, nullptr);
}

JSValueRef member(JSContextRef ctx, JSValueRef container, std::string_view name) {
  JSObjectRef object = asObject(ctx, container);
  if (!object) return JSValueMakeUndefined(ctx);
  JSValueRef exception = nullptr;
  JSValueRef value = JSObjectGetProperty(ctx, object, internedName(name), &exception);
  if (exception || !value) return JSValueMakeUndefined(ctx);
  return value;
}

JSValueRef element(JSContextRef ctx, JSValueRef container, uint32_t index) {
  JSObjectRef object = asObject(ctx, container);
  if (!object) return JSValueMakeUndefined(ctx);
  JSValueRef exception = nullptr;
  JSValueRef value = JSObjectGetPropertyAtIndex(ctx, object, index, &exception);
  if (exception || !value) return JSValueMakeUndefined(ctx);
  return value;
}

double scriptNumber(JSContextRef ctx, JSValueRef value) {
  if (!value) return std::numeric_limits<double>::quiet_NaN();
  JSValueRef exception = nullptr;
  double number = JSValueToNumber(ctx, value, &exception);
  if (exception) return std::numeric_limits<double>::quiet_NaN();
  return number;
}

uint32_t toUint32(double number) { return saturateUnsigned<uint32_t>(number); }
uint64_t toUint64(double number) { return saturateUnsigned<uint64_t>(number); }
uint16_t toUint16Saturated(double number) { return saturateUnsigned<uint16_t>(number); }

// Truncates toward zero, so -1.7 gives -1. Both limits are exact as doubles.
int32_t toInt32(double number) {
  if (std::isnan(number)) return 0;
  if (number <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (number >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::trunc(number));
}

// The fallback covers absent values only; a present value that is not a number, such as an object
// without a numeric form, becomes NaN and then 0.
uint32_t readUint32(JSContextRef ctx, JSValueRef value, uint32_t fallback) {
  return isAbsent(ctx, value) ? fallback : toUint32(scriptNumber(ctx, value));
}

uint64_t readUint64(JSContextRef ctx, JSValueRef value, uint64_t fallback) {
  return isAbsent(ctx, value) ? fallback : toUint64(scriptNumber(ctx, value));
}

int32_t readInt32(JSContextRef ctx, JSValueRef value, int32_t fallback) {
  return isAbsent(ctx, value) ? fallback : toInt32(scriptNumber(ctx, value));
}

// Nothing is clamped here, so NaN reaches the caller, as it does from readDouble.
float readFloat(JSContextRef ctx, JSValueRef value, float fallback) {
  return isAbsent(ctx, value) ? fallback : static_cast<float>(scriptNumber(ctx, value));
}

double readDouble(JSContextRef ctx, JSValueRef value, double fallback) {
  return isAbsent(ctx, value) ? fallback : scriptNumber(ctx, value);
}

// Present values follow JavaScript truthiness, so the string "false" reads as true.
bool readBool(JSContextRef ctx, JSValueRef value) { return !isAbsent(ctx, value) && JSValueToBoolean(ctx, value); }

uint32_t scriptLength(JSContextRef ctx, JSValueRef value) {
  if (!asObject(ctx, value)) return 0;
  // An excessive length is cut to the limit silently, whereas readSequenceLength refuses it.
  return std::min(readUint32(ctx, member(ctx, value, "length")), js::kMaxConvertedArrayLength);
}

SequenceLength readSequenceLength(JSContextRef ctx, JSValueRef value, std::string_view what) {
  if (!asObject(ctx, value)) return {};
  const double count = scriptNumber(ctx, member(ctx, value, "length"));
  const uint32_t length = toUint32(count);
  if (length <= js::kMaxConvertedArrayLength) return {length, std::nullopt};
  // The message gets the original double, since length may already have been saturated.
  return {0, js::lengthRefusalText(what, count)};
}

std::string scriptString(JSContextRef ctx, JSValueRef value) {
  if (isAbsent(ctx, value)) return {};
  JSValueRef exception = nullptr;
  JSStringRef string = JSValueToStringCopy(ctx, value, &exception);
  if (exception || !string) return {};
  std::vector<char> buffer(JSStringGetMaximumUTF8CStringSize(string));
  size_t written = JSStringGetUTF8CString(string, buffer.data(), buffer.size());
  JSStringRelease(string);
  // The written count includes the terminator: "abc" reports 4, and 3 bytes are kept.
  return std::string(buffer.data(), written ? written - 1 : 0);
}

JSValueRef makeScriptString(JSContextRef ctx, std::string_view utf8) {
  OwnedString string(utf8);
  return JSValueMakeString(ctx, string.ref);
}

void setMember(JSContextRef ctx, JSObjectRef object, std::string_view name, JSValueRef value) {
  JSObjectSetProperty(ctx, object, internedName(name), value, kJSPropertyAttributeNone, nullptr);
}

}  // namespace tarvo::webgpu
