#pragma once
// Lenient reading of script arguments: nothing here throws or leaves an exception behind.
// Absent means undefined, null or missing; members are read only from objects; numbers are
// truncated toward zero and saturated into their field.

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::webgpu {

bool isAbsent(JSContextRef ctx, JSValueRef value);
// The value as an object, or null for absent values and primitives.
JSObjectRef asObject(JSContextRef ctx, JSValueRef value);

// `container[name]`; undefined when the container is not an object or the read throws.
JSValueRef member(JSContextRef ctx, JSValueRef container, std::string_view name);
JSValueRef element(JSContextRef ctx, JSValueRef container, uint32_t index);

// Script ToNumber; NaN when the conversion throws.
double scriptNumber(JSContextRef ctx, JSValueRef value);

uint32_t toUint32(double number);
uint64_t toUint64(double number);
int32_t toInt32(double number);
uint16_t toUint16Saturated(double number);

// Number readers with a default for absent values.
uint32_t readUint32(JSContextRef ctx, JSValueRef value, uint32_t fallback = 0);
uint64_t readUint64(JSContextRef ctx, JSValueRef value, uint64_t fallback = 0);
int32_t readInt32(JSContextRef ctx, JSValueRef value, int32_t fallback = 0);
float readFloat(JSContextRef ctx, JSValueRef value, float fallback = 0);
double readDouble(JSContextRef ctx, JSValueRef value, double fallback = 0);
// ToBoolean of a present value; absent is false.
bool readBool(JSContextRef ctx, JSValueRef value);

// Length of an array-like value (0 for absent values and primitives), at most the bound every
// native conversion keeps to (js::kMaxConvertedArrayLength). Only for the bridge's own arrays
// (listener lists, the rendering module's tables): a script's sequence goes through
// readSequenceLength, which refuses what this would cut short.
uint32_t scriptLength(JSContextRef ctx, JSValueRef value);

// The length of a sequence a script hands the bridge, read as scriptLength reads it; past
// js::kMaxConvertedArrayLength entries the sequence is refused whole, never read short: no
// length, and `refusal` says why ("<what>: N entries are more than the 65536 allowed"). Methods
// that may throw throw it as a RangeError; the others report it as a validation error.
struct SequenceLength {
  uint32_t length = 0;
  std::optional<std::string> refusal;
};
SequenceLength readSequenceLength(JSContextRef ctx, JSValueRef value, std::string_view what);
// ToString as UTF-8; the empty string for absent values or when the conversion throws.
std::string scriptString(JSContextRef ctx, JSValueRef value);

JSValueRef makeScriptString(JSContextRef ctx, std::string_view utf8);
void setMember(JSContextRef ctx, JSObjectRef object, std::string_view name, JSValueRef value);

}  // namespace tarvo::webgpu
