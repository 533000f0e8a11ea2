// UTF-8 / UTF-16 conversions for property-list strings.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::plist {

bool validUtf8(std::string_view s);
// `s` must be valid UTF-8.
std::u16string utf8ToUtf16(std::string_view s);
// Unpaired surrogates become U+FFFD, so the result is always valid UTF-8.
std::string utf16ToUtf8(std::u16string_view s);

}  // namespace tarvo::plist
