/*
 * Converts strings between UTF-8 and UTF-16 one scalar value at a time. decodeOne is the single
 * judge of well-formed UTF-8, so validUtf8 and utf8ToUtf16 agree on what is malformed; appendUtf8
 * is its inverse for utf16ToUtf8.
 */
#include "utf.h"

#include <cstdint>

namespace tarvo::plist {
namespace {

// Decodes one scalar value at s[i]; returns its length, or 0 when the bytes are not
// well-formed UTF-8 (overlong forms, surrogates and values above U+10FFFF included).
size_t decodeOne(std::string_view s, size_t i, char32_t& out) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = at(i);
  if (c < 0x80) { out = c; return 1; }
  // 80 to C1 cannot start a character: they are continuation bytes or leads of overlong two-byte
  // forms.
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (len == 0 || c > 0xF4 || i + len > s.size()) return 0;
  // Keeps the lead's payload bits: E2 9C 93 starts with 2 and ends as U+2713.
  char32_t v = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (at(i + k) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  out = v;
  return len;
}

void appendUtf8(std::string& out, char32_t v) {
  if (v < 0x80) {
    out += char(v);
  } else if (v < 0x800) {
    out += char(0xC0 | (v >> 6));
    out += char(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    out += char(0xE0 | (v >> 12));
    out += char(0x80 | ((v >> 6) & 0x3F));
    out += char(0x80 | (v & 0x3F));
  } else {
    out += char(0xF0 | (v >> 18));
    out += char(0x80 | ((v >> 12) & 0x3F));
    out += char(0x80 | ((v >> 6) & 0x3F));
    out += char(0x80 | (v & 0x3F));
  }
}

}  // namespace

bool validUtf8(std::string_view s) {
  char32_t v;
  for (size_t i = 0; i < s.size();) {
    size_t n = decodeOne(s, i, v);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::u16string utf8ToUtf16(std::string_view s) {
  std::u16string out;
  // Enough for any input: no byte yields more than one unit, and four bytes yield two.
  out.reserve(s.size());
  char32_t v;
  for (size_t i = 0; i < s.size();) {
    size_t n = decodeOne(s, i, v);
    // Stepping a single byte past a malformed one keeps the loop moving and picks up the next good
    // character.
    if (n == 0) { v = 0xFFFD; n = 1; }
    if (v >= 0x10000) {
      // U+1F600 leaves F600, which splits into D83D and DE00.
      v -= 0x10000;
      out += char16_t(0xD800 + (v >> 10));
      out += char16_t(0xDC00 + (v & 0x3FF));
    } else {
      out += char16_t(v);
    }
    i += n;
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      // The low half is already used.
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    appendUtf8(out, u);
  }
  return out;
}

}  // namespace tarvo::plist
