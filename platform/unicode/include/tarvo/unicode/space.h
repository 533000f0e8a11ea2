#pragma once
// White space as Unicode counts it: tab, line feed, form feed and carriage return, and the
// space, line and paragraph separators (general categories Zs, Zl and Zp).

#include <string>
#include <string_view>

#include "tarvo/unicode/utf.h"

namespace tarvo::unicode {

inline bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x00A0:
    case 0x1680:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0x2028:
    case 0x2029: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

// `text` without white space at either end; text that is not valid UTF-8, or holds a NUL, as it is.
inline std::string trimmedUnicodeSpace(std::string_view text) {
  if (!validUtf8(text) || text.find('\0') != std::string_view::npos) return std::string(text);
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Step step = decodeUtf8At(text, begin);
    if (!isUnicodeSpace(step.value)) break;
    begin += step.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!isUnicodeSpace(decodeUtf8At(text, start).value)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace tarvo::unicode
