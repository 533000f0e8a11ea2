#include "js/String.h"

#include <utility>
#include <vector>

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
    std::vector<char> buffer(JSStringGetMaximumUTF8CStringSize(string));
    size_t written = JSStringGetUTF8CString(string, buffer.data(), buffer.size());
    // `written` counts the terminating NUL.
    return written ? std::string(buffer.data(), written - 1) : std::string();
}

}  // namespace tarvo::js
