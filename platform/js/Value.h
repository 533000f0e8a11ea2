#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <string>
#include <string_view>

namespace tarvo::js {

JSValueRef makeString(JSContextRef ctx, std::string_view utf8);
JSValueRef makeNumber(JSContextRef ctx, double number);

// String conversion as script's String(value) does it; throws js::Error when that throws.
std::string toUtf8(JSContextRef ctx, JSValueRef value);
// Number conversion as script's Number(value) does it; throws js::Error when that throws.
double toNumber(JSContextRef ctx, JSValueRef value);
// The value as an object; throws js::Error (a TypeError) for primitives.
JSObjectRef toObject(JSContextRef ctx, JSValueRef value);

JSValueRef getProperty(JSContextRef ctx, JSObjectRef object, std::string_view name);
void setProperty(JSContextRef ctx, JSObjectRef object, std::string_view name, JSValueRef value,
                 JSPropertyAttributes attributes = kJSPropertyAttributeNone);

// Keeps a value alive across garbage collections while native code holds it.
class ProtectedValue {
 public:
  ProtectedValue() = default;
  ProtectedValue(JSContextRef ctx, JSValueRef value) noexcept;
  ProtectedValue(const ProtectedValue& other) noexcept;
  ProtectedValue& operator=(const ProtectedValue& other) noexcept;
  ProtectedValue(ProtectedValue&& other) noexcept;
  ProtectedValue& operator=(ProtectedValue&& other) noexcept;
  ~ProtectedValue();

  JSValueRef get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return value_ != nullptr; }

 private:
  void reset() noexcept;
  JSGlobalContextRef ctx_ = nullptr;
  JSValueRef value_ = nullptr;
};

}  // namespace tarvo::js
