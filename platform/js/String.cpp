#include "js/String.h"

#include <utility>
#include <vector>

#include "tarvo/unicode/utf.h"

namespace tarvo::js {

String::String(std::string_view utf8) {
  // JSStringCreateWithUTF8CString needs a terminated string; the view may not be one.
  std::string terminated(utf8);
  string_ = JSStringCreateWithUTF8CString(terminated.c_str());
}

String String::adopt(JSStringRef string) noexcept {
  String result;
  result.string_ = string;
  return result;
}

String::String(const String& other) noexcept : string_(other.string_) {
  if (string_) JSStringRetain(string_);
}

String& String::operator=(const String& other) noexcept {
  if (this != &other) {
    reset();
    string_ = other.string_;
    if (string_) JSStringRetain(string_);
  }
  return *this;
}

String::String(String&& other) noexcept : string_(std::exchange(other.string_, nullptr)) {}

String& String::operator=(String&& other) noexcept {
  if (this != &other) {
    reset();
    string_ = std::exchange(other.string_, nullptr);
  }
  return *this;
}

String::~String() { reset(); }

void String::reset() noexcept {
  if (string_) JSStringRelease(std::exchange(string_, nullptr));
}

std::string String::utf8() const { return toUtf8(string_); }

std::string toUtf8(JSStringRef string) {
  if (!string) return {};
  // The engine's own UTF-8 conversion stops at an unpaired surrogate and drops the rest of the
  // text; encode from the UTF-16 units instead, an unpaired surrogate becoming U+FFFD.
  static_assert(sizeof(JSChar) == sizeof(char16_t));
  const auto* units = reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(string));
  return unicode::utf16ToUtf8(std::u16string_view(units, JSStringGetLength(string)));
}

}  // namespace tarvo::js
