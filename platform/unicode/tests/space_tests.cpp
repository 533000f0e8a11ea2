/*
 * Checks the trimming of whole strings and the classification of single code points. The trimming
 * cases are written as UTF-8 bytes, so multi-byte spaces have to be decoded from both ends, while
 * the second test passes code points directly. Both include near misses, such as vertical tab and
 * U+200B.
 */
#include "tarvo/unicode/space.h"

#include <gtest/gtest.h>

namespace {

using namespace tarvo::unicode;

TEST(UnicodeSpace, TrimsSeparatorsAndControlSpacesFromBothEndsOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::string trimmed;
  };
  // The NUL row gives its length, 5, because a std::string built from the bare literal would stop
  // at the NUL and hold only " a".
  const Case cases[] = {
      {"nothing to trim", "My App", "My App"},
      {"ASCII blanks", " \t\r\n\fMy App \n", "My App"},
      {"no-break and ideographic spaces", "\xC2\xA0\xE3\x80\x80name\xE3\x80\x80", "name"},
      {"en quad to hair space", "\xE2\x80\x80\xE2\x80\x8Aname\xE2\x80\x89", "name"},
      {"line and paragraph separators", "\xE2\x80\xA8name\xE2\x80\xA9", "name"},
      {"inner spaces stay", "\xE2\x80\xAF a \xE2\x80\xAF b \xE2\x80\xAF", "a \xE2\x80\xAF b"},
      {"vertical tab is no space", "\vname\v", "\vname\v"},
      {"zero-width space is no space", "\xE2\x80\x8Bname", "\xE2\x80\x8Bname"},
      {"all space", " \xC2\xA0 ", ""},
      {"multi-byte letter at the end", " caf\xC3\xA9 ", "caf\xC3\xA9"},
      {"ill-formed UTF-8 as it is", " \xC3 ", " \xC3 "},
      {"a NUL as it is", std::string(" a\0b ", 5), std::string(" a\0b ", 5)},
  };
  for (const auto& c : cases) EXPECT_EQ(trimmedUnicodeSpace(c.text), c.trimmed) << c.name;
}

TEST(UnicodeSpace, CountsTheSeparatorCategoriesAndNothingElse) {
  for (char32_t c :
       {U' ', U'\t', U'\n', U'\f', U'\r', char32_t(0x00A0), char32_t(0x1680), char32_t(0x2000), char32_t(0x200A),
        char32_t(0x2028), char32_t(0x2029), char32_t(0x202F), char32_t(0x205F), char32_t(0x3000)})
    EXPECT_TRUE(isUnicodeSpace(c)) << std::hex << unsigned(c);
  // U+200B lies one past the range U+2000 to U+200A and so checks its upper end.
  for (char32_t c : {U'a', U'\v', U'\0', char32_t(0x0085), char32_t(0x180E), char32_t(0x200B), char32_t(0xFEFF)})
    EXPECT_FALSE(isUnicodeSpace(c)) << std::hex << unsigned(c);
}

}  // namespace
