/*
 * Checks the conversions between UTF-8 and UTF-16 in both directions. One table drives decoding
 * and validUtf8 together; the last test covers surrogate pairs, unpaired surrogates and a round
 * trip.
 */
#include "tarvo/unicode/utf.h"

#include <gtest/gtest.h>

namespace {

using namespace tarvo::unicode;

struct Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
  bool valid;
};

// Each maximal subpart of an ill-formed sequence is one U+FFFD, as WHATWG's decoder has it.
TEST(Utf, Utf8ToUtf16ReplacesEachMaximalSubpartOnce) {
  // In E0 80 80 the second byte is below the A0 that must follow E0, so E0 is replaced alone and
  // each 80 as a lone continuation: three U+FFFD. E2 82 is a correct start cut short, so it gives
  // one.
  const Case cases[] = {
      {"ASCII", "abc", u"abc", true},
      {"two-byte", "\xC3\xA9", u"\u00E9", true},
      {"astral as a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600", true},
      {"lone continuation", "\x80", u"\uFFFD", false},
      {"truncated three-byte at the end", "a\xE2\x82", u"a\uFFFD", false},
      {"truncated sequence before ASCII", "\xE2\x82z", u"\uFFFDz", false},
      {"overlong two-byte", "\xC0\xAF", u"\uFFFD\uFFFD", false},
      {"overlong three-byte", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD", false},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"largest scalar", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16) << c.name;
    EXPECT_EQ(validUtf8(c.utf8), c.valid) << c.name;
  }
}

TEST(Utf, Utf16ToUtf8PairsSurrogatesAndReplacesUnpairedOnes) {
  EXPECT_EQ(utf16ToUtf8(u"\u00E9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
  // The closing 0 is needed because the string view finds its length by the terminator.
  const char16_t unpaired[] = {u'a', char16_t(0xD800), u'b', char16_t(0xDC00), 0};
  EXPECT_EQ(utf16ToUtf8(unpaired),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  const std::string text = "\xE2\x82\xAC \xF0\x9F\x98\x80 x";
  EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(text)), text);
}

}  // namespace
