#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <string>
#include <string_view>

namespace tarvo::js {

// Owns one reference to a JSStringRef.
class String {
 public:
  String() = default;
  explicit String(std::string_view utf8);
  // Takes over a reference the caller already owns (a …Copy or …Create result).
  static String adopt(JSStringRef string) noexcept;

  String(const String& other) noexcept;
  String& operator=(const String& other) noexcept;
  String(String&& other) noexcept;
  String& operator=(String&& other) noexcept;
  ~String();

  JSStringRef get() const noexcept { return string_; }
  std::string utf8() const;

 private:
  void reset() noexcept;
  JSStringRef string_ = nullptr;
};

// The UTF-8 text of a string the caller does not own.
std::string toUtf8(JSStringRef string);

}  // namespace tarvo::js
