/*
 * Checks UTF-8 validation and lossy conversion on one table, so both must agree on what is
 * malformed. Valid text has to come back unchanged, and malformed bytes turn into U+FFFD.
 */
#include <gtest/gtest.h>

#include "utf8.h"

namespace metalair {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Utf8, ValidatesAndReplacesLikeTheStandardConversion) {
  struct Case {
    std::string input;
    bool valid;
    std::string lossy;
  };
  // The \xFF literal is split before the b because a hex escape swallows each hex digit that
  // follows it.
  const std::vector<Case> cases{
      {"", true, ""},
      {"air.buffer", true, "air.buffer"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       false,
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xE2\x82", false, "\xEF\xBF\xBD"},                                              // cut short: one replacement
      {"\xF0\x9F\x98"
       "x",
       false,
       "\xEF\xBF\xBD"
       "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(bytes_of(c.input)), c.valid) << c.input;
    // The number of replacements matters too: E2 82 is a valid start and gives one, while C0 AF
    // gives one for each byte.
    EXPECT_EQ(utf8_lossy(bytes_of(c.input)), c.lossy) << c.input;
  }
}

}  // namespace
}  // namespace metalair
