#pragma once
// The one UTF-8 and UTF-16 converter of the program, header-only so that the ahead-of-time
// modules share it with native code. Ill-formed UTF-8 is replaced as WHATWG's decoder and ICU
// replace it: each maximal subpart of an ill-formed sequence becomes one U+FFFD; unpaired
// surrogates in UTF-16 become U+FFFD too.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tarvo/unicode/utf8_encode.h"

namespace tarvo::unicode {

// One step of decoding UTF-8: the scalar value at a position and the bytes it takes, or, for
// an ill-formed sequence, U+FFFD over the sequence's maximal subpart (at least one byte).
struct Utf8Step {
  char32_t value;
  std::size_t length;
  bool valid;
};

inline Utf8Step decodeUtf8At(std::string_view s, std::size_t i) {
  const unsigned c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1, true};
  const std::size_t trailing = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
  if (trailing == 0) return {0xFFFD, 1, false};
  char32_t value = c & (0x3Fu >> trailing);
  for (std::size_t k = 1; k <= trailing; ++k) {
    if (i + k >= s.size()) return {0xFFFD, k, false};
    const unsigned next = static_cast<unsigned char>(s[i + k]);
    // The second byte's range also rules out overlong forms, surrogates and values above U+10FFFF.
    unsigned low = 0x80, high = 0xBF;
    if (k == 1) {
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    }
    if (next < low || next > high) return {0xFFFD, k, false};
    value = value << 6 | (next & 0x3F);
  }
  return {value, trailing + 1, true};
}

inline bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = decodeUtf8At(s, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

inline void appendUtf16(std::u16string& out, char32_t value) {
  if (value >= 0x10000) {
    value -= 0x10000;
    out += char16_t(0xD800 + (value >> 10));
    out += char16_t(0xDC00 + (value & 0x3FF));
  } else {
    out += char16_t(value);
  }
}

inline std::u16string utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = decodeUtf8At(s, i);
    appendUtf16(out, step.value);
    i += step.length;
  }
  return out;
}

inline void appendUtf8(std::string& out, char32_t v) {
  unsigned char bytes[4];
  out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(tarvo_utf8_encode(v, bytes)));
}

inline std::string utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    appendUtf8(out, u);
  }
  return out;
}

}  // namespace tarvo::unicode
