// The exported token list that editors read.
#include "msl_token_api.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ListPtr = tarvo::app::UniquePtr<MslTokenList>;

// The list is read back through msl_lex_count and msl_lex_kind, not through its array, so
// comparing the returned vector checks the number of tokens as well as their kinds and order.
std::vector<int32_t> kinds(const MslTokenList* list) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < msl_lex_count(list); ++i) out.push_back(msl_lex_kind(list, i));
  return out;
}

TEST(TokenApi, MapsLexicalKindsToEditorKinds) {
  struct Case {
    const char* source;
    std::vector<int32_t> kinds;
  };
  // Brackets depend on context: "[[ ]]" gives two tokens of kind 10, while the "]]" that closes
  // a[b[0]] gives two single brackets of kind 9. A directive line and a comment are one token each
  // (11 and 12), and "@" still takes a token, of kind 0.
  const Case cases[] = {
      {"int32_t float4 atomic packed atomic_int dot main0", {3, 3, 2, 2, 3, 4, 1}},
      {"vertex void sampler struct", {2, 3, 3, 2}},
      {"1 2.0f \"s\" 'c' + ; [[ ]] #pragma x\n// c", {5, 5, 6, 7, 8, 9, 10, 10, 11, 12}},
      {"a[b[0]]", {1, 9, 1, 9, 5, 9, 9}},
      {"@ simd_sum uint64_t", {0, 4, 3}},
  };
  for (const auto& c : cases) {
    ListPtr list(msl_lex_wasm(c.source));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(kinds(list.get()), c.kinds) << c.source;
  }
}

TEST(TokenApi, CopiesPositionsAndDropsTrivia) {
  ListPtr list(msl_lex_wasm("a  b\n\tc"));
  ASSERT_EQ(msl_lex_count(list.get()), 3);
  const int32_t expected[3][4] = {{0, 1, 1, 1}, {3, 1, 1, 4}, {6, 1, 2, 2}};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(msl_lex_offset(list.get(), i), expected[i][0]);
    EXPECT_EQ(msl_lex_length(list.get(), i), expected[i][1]);
    EXPECT_EQ(msl_lex_line(list.get(), i), expected[i][2]);
    EXPECT_EQ(msl_lex_column(list.get(), i), expected[i][3]);
  }
  // The record after the last token is zeroed.
  const MslToken& sentinel = list->tokens[3];
  // The OR of the fields is 0 just when each of them is 0.
  EXPECT_EQ(sentinel.kind | sentinel.offset | sentinel.length | sentinel.line | sentinel.column, 0);
}

TEST(TokenApi, AccessorsAnswerZeroOutOfRange) {
  ListPtr list(msl_lex_wasm("x y"));
  // With two tokens, index 2 is the first one past the end, where the range check could be off by
  // one; index 1 is checked below to still answer.
  for (int32_t index : {-1, 2, 1000}) {
    EXPECT_EQ(msl_lex_kind(list.get(), index), 0);
    EXPECT_EQ(msl_lex_offset(list.get(), index), 0);
    EXPECT_EQ(msl_lex_length(list.get(), index), 0);
    EXPECT_EQ(msl_lex_line(list.get(), index), 0);
    EXPECT_EQ(msl_lex_column(list.get(), index), 0);
  }
  EXPECT_EQ(msl_lex_count(nullptr), 0);
  EXPECT_EQ(msl_lex_kind(nullptr, 0), 0);
  EXPECT_EQ(msl_lex_length(list.get(), 1), 1);
}

TEST(TokenApi, EmptyAndMissingTexts) {
  ListPtr empty(msl_lex_wasm(""));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(msl_lex_count(empty.get()), 0);
  // Asserted because the next line dereferences the array: an empty text still has the zeroed
  // record after its last token.
  ASSERT_NE(empty->tokens, nullptr);
  EXPECT_EQ(empty->tokens[0].kind, 0);

  EXPECT_EQ(msl_lex_wasm(nullptr), nullptr);
  msl_lex_free_wasm(nullptr);

  // 7 is a marker: a refused call must leave the caller's count as it was.
  int32_t count = 7;
  MslToken* array = nullptr;
  EXPECT_EQ(msl_lex_tokens(nullptr, &array, &count), MSL_LEX_BAD_ARGUMENT);
  EXPECT_EQ(msl_lex_tokens("x", &array, nullptr), MSL_LEX_BAD_ARGUMENT);
  EXPECT_EQ(count, 7);
}

}  // namespace
