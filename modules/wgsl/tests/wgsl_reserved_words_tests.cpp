#include "wgsl_reserved_words.h"

#include <gtest/gtest.h>

namespace {

struct WordCase {
  const char* name;
  bool reserved;
};

// Keywords, reserved words from each stretch of the list, its first and last entries, and
// near misses: WGSL is case-sensitive and matches whole words only.
constexpr WordCase kCases[] = {
    {"alias", true},     {"fn", true},        {"while", true},      {"NULL", true},      {"Self", true},
    {"self", true},      {"co_await", true},  {"demote_to_helper", true}, {"writeonly", true},
    {"bf16", true},      {"void", true},      {"u64", true},
    {"main", false},     {"Fn", false},       {"null_", false},     {"voi", false},      {"f32", false},
    {"vec4", false},     {"", false},         {"textureSample", false},
};

TEST(WgslReservedWords, KeywordsAndReservedWordsOnlyMatchWholeAndCaseSensitive) {
  for (const auto& c : kCases) EXPECT_EQ(tarvo::wgsl::is_reserved_word(c.name), c.reserved) << '"' << c.name << '"';
}

}  // namespace
