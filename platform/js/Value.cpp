/*
 * Wraps the engine's C calls for values and properties so that a script exception becomes a C++
 * throw, and keeps values alive for native holders. ProtectedValue pairs a retained global context
 * with a protected value: both are set or both are null.
 */
#include "js/Value.h"

#include "js/Error.h"
#include "js/String.h"

#include <utility>

namespace tarvo::js {

JSValueRef makeString(JSContextRef ctx, std::string_view utf8) {
  String string(utf8);
  return JSValueMakeString(ctx, string.get());
}

JSValueRef makeNumber(JSContextRef ctx, double number) { return JSValueMakeNumber(ctx, number); }

std::string toUtf8(JSContextRef ctx, JSValueRef value) {
  JSValueRef exception = nullptr;
  // The copy is adopted before the exception check, so its reference is given up on the throwing
  // path too.
  String string = String::adopt(JSValueToStringCopy(ctx, value, &exception));
  throwIfException(ctx, exception);
  return string.utf8();
}

double toNumber(JSContextRef ctx, JSValueRef value) {
  JSValueRef exception = nullptr;
  double number = JSValueToNumber(ctx, value, &exception);
  throwIfException(ctx, exception);
  return number;
}

JSObjectRef toObject(JSContextRef ctx, JSValueRef value) {
  // Primitives are refused here because JSValueToObject would box them: 5 would become a Number
  // object.
  if (!value || !JSValueIsObject(ctx, value)) throw Error("TypeError", "value is not an object");
  JSValueRef exception = nullptr;
  JSObjectRef object = JSValueToObject(ctx, value, &exception);
  throwIfException(ctx, exception);
  return object;
}

JSValueRef getProperty(JSContextRef ctx, JSObjectRef object, std::string_view name) {
  String key(name);
  JSValueRef exception = nullptr;
  JSValueRef value = JSObjectGetProperty(ctx, object, key.get(), &exception);
  throwIfException(ctx, exception);
  return value;
}

void setProperty(JSContextRef ctx, JSObjectRef object, std::string_view name, JSValueRef value,
                 JSPropertyAttributes attributes) {
  String key(name);
  JSValueRef exception = nullptr;
  JSObjectSetProperty(ctx, object, key.get(), value, attributes, &exception);
  throwIfException(ctx, exception);
}

ProtectedValue::ProtectedValue(JSContextRef ctx, JSValueRef value) noexcept
    : ctx_(ctx && value ? JSContextGetGlobalContext(ctx) : nullptr), value_(ctx ? value : nullptr) {
  if (value_) {
    // The context is retained first so that it is still there when reset unprotects the value.
    JSGlobalContextRetain(ctx_);
    JSValueProtect(ctx_, value_);
  }
}

ProtectedValue::ProtectedValue(const ProtectedValue& other) noexcept : ProtectedValue(other.ctx_, other.value_) {}

ProtectedValue& ProtectedValue::operator=(const ProtectedValue& other) noexcept {
  if (this != &other) {
    // The copy takes its own references before the old ones are dropped by the move.
    ProtectedValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ProtectedValue::ProtectedValue(ProtectedValue&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)), value_(std::exchange(other.value_, nullptr)) {}

ProtectedValue& ProtectedValue::operator=(ProtectedValue&& other) noexcept {
  // Without this check a self-move would reset the value and then take back null.
  if (this != &other) {
    reset();
    ctx_ = std::exchange(other.ctx_, nullptr);
    value_ = std::exchange(other.value_, nullptr);
  }
  return *this;
}

ProtectedValue::~ProtectedValue() { reset(); }

void ProtectedValue::reset() noexcept {
  if (value_) {
    // Unprotecting needs a live context, so the release, which may be the last one, comes second.
    JSValueUnprotect(ctx_, value_);
    JSGlobalContextRelease(ctx_);
  }
  // Cleared fields turn a later reset, such as the destructor's, into a no-op.
  ctx_ = nullptr;
  value_ = nullptr;
}

}  // namespace tarvo::js
