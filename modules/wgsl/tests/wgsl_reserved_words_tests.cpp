#include "wgsl_reserved_words.h"

#include <gtest/gtest.h>

namespace {

struct WordCase {
  const char* name;
  bool reserved;  // for kRenamed: whether the name must be renamed
};

// Keywords, reserved words from each stretch of the list, its first and last entries, and
// near misses: WGSL is case-sensitive and matches whole words only.
constexpr WordCase kCases[] = {
    {"alias", true},     {"fn", true},          {"while", true},      {"NULL", true},
    {"Self", true},      {"self", true},        {"co_await", true},   {"demote_to_helper", true},
    {"writeonly", true}, {"bf16", true},        {"void", true},       {"u64", true},
    {"match", true},     {"macro_rules", true}, {"noexcept", true},   {"readonly", true},
    {"type", true},      {"typeof", true},      {"regardless", true}, {"binding_array", true},
    {"main", false},     {"Fn", false},         {"null_", false},     {"voi", false},
    {"f32", false},      {"vec4", false},       {"", false},          {"textureSample", false},
};

TEST(WgslReservedWords, KeywordsAndReservedWordsOnlyMatchWholeAndCaseSensitive) {
  for (const auto& c : kCases) EXPECT_EQ(tarvo::wgsl::is_reserved_word(c.name), c.reserved) << '"' << c.name << '"';
}

// Names a declaration may shadow but the translators' own output relies on: address spaces and
// access modes in `var<...>`, interpolation and texel-format words, the types and the builtin
// functions it prints. Everything reserved is renamed too; names of the program's own are not.
constexpr WordCase kRenamed[] = {
    {"uniform", true},       {"storage", true},     {"read_write", true}, {"workgroup", true},  {"sample", true},
    {"rgba8unorm", true},    {"vec4f", true},       {"mat3x3", true},     {"texture_2d", true}, {"select", true},
    {"quantizeToF16", true}, {"extractBits", true}, {"match", true},      {"filter", true},     {"loop", true},
    {"main", false},         {"position", false},   {"gid", false},       {"uniforms", false},  {"Select", false},
};

TEST(WgslReservedWords, PredeclaredNamesTheOutputUsesAreRenamed) {
  for (const auto& c : kRenamed) EXPECT_EQ(tarvo::wgsl::must_rename(c.name), c.reserved) << '"' << c.name << '"';
  // Predeclared names stay usable in WGSL itself: they are not reserved words.
  EXPECT_FALSE(tarvo::wgsl::is_reserved_word("uniform"));
  EXPECT_TRUE(tarvo::wgsl::is_predeclared_name("uniform"));
}

}  // namespace
