/*
 * Runs the trigram tokenizer directly, without a database. Tables of cases pair a text and options
 * with the exact tokens and byte offsets, or options with the result of creating the tokenizer.
 * The helpers create a tokenizer, gather its callbacks into a vector and delete it again; the last
 * test uses its own callback to stop early.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "better_trigram.h"

namespace {

// The text is the token as emitted, after folding, while start and end are byte offsets into the
// input, end exclusive; the two lengths can therefore differ.
struct Token {
  std::string text;
  int start;
  int end;
  bool operator==(const Token&) const = default;
};

// Lets a failed comparison print tokens in readable form.
std::ostream& operator<<(std::ostream& os, const Token& t) {
  return os << "'" << t.text << "' " << t.start << "-" << t.end;
}

int collect(void* context, int, const char* token, int size, int start, int end) {
  // The size is passed on because the callback receives a length rather than a promise of a
  // terminator.
  static_cast<std::vector<Token>*>(context)->push_back({std::string(token, static_cast<size_t>(size)), start, end});
  return SQLITE_OK;
}

// Creates the tokenizer with the options; returns the create result.
int create(const std::vector<const char*>& options, Fts5Tokenizer** out) {
  // Options are a flat list of names and values, so the count passed is twice the number of pairs.
  return betterTrigramCreate(nullptr, const_cast<const char**>(options.data()), static_cast<int>(options.size()), out);
}

std::vector<Token> tokenize(const std::string& text, const std::vector<const char*>& options = {}) {
  Fts5Tokenizer* t = nullptr;
  EXPECT_EQ(create(options, &t), SQLITE_OK);
  std::vector<Token> tokens;
  // Passing the full size lets an embedded NUL reach the tokenizer, which the NulEndsTheText case
  // relies on.
  EXPECT_EQ(betterTrigramTokenize(t, &tokens, 0, text.data(), static_cast<int>(text.size()), collect), SQLITE_OK);
  betterTrigramDelete(t);
  return tokens;
}

struct TokenizeCase {
  const char* name;
  std::string text;
  std::vector<const char*> options;
  std::vector<Token> expected;
};

class BetterTrigramTokens : public testing::TestWithParam<TokenizeCase> {};

TEST_P(BetterTrigramTokens, GivesTheTokensWithTheirOffsets) {
  EXPECT_EQ(tokenize(GetParam().text, GetParam().options), GetParam().expected);
}

// Offsets count bytes, not characters: in "Café" the last letter takes bytes 3 to 5, so the second
// trigram spans 1-5 even when it is emitted as the three-byte "afe". The malformed pair C0 80
// becomes one replacement character but still covers its two source bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, BetterTrigramTokens,
    testing::Values(TokenizeCase{"OneTrigram", "abc", {}, {{"abc", 0, 3}}},
                    TokenizeCase{"OverlappingTrigrams", "abcd", {}, {{"abc", 0, 3}, {"bcd", 1, 4}}},
                    TokenizeCase{"ShortWords", "ab cd", {}, {{"ab", 0, 2}, {"cd", 3, 5}}},
                    TokenizeCase{"SingleCharacter", "a", {}, {{"a", 0, 1}}},
                    TokenizeCase{"LongWordThenShortWord", "abcd ef", {}, {{"abc", 0, 3}, {"bcd", 1, 4}, {"ef", 5, 7}}},
                    TokenizeCase{"FoldsCase", "AbC", {}, {{"abc", 0, 3}}},
                    TokenizeCase{"CaseSensitive", "AbC", {"case_sensitive", "1"}, {{"AbC", 0, 3}}},
                    TokenizeCase{"EachIdeographIsAWord", "日本語", {}, {{"日", 0, 3}, {"本", 3, 6}, {"語", 6, 9}}},
                    TokenizeCase{"IdeographEndsARun", "ab日", {}, {{"ab", 0, 2}, {"日", 2, 5}}},
                    TokenizeCase{
                        "RemovesDiacritics", "Café", {"remove_diacritics", "1"}, {{"caf", 0, 3}, {"afe", 1, 5}}},
                    TokenizeCase{"KeepsDiacriticsByDefault", "Café", {}, {{"caf", 0, 3}, {"afé", 1, 5}}},
                    TokenizeCase{"PunctuationStaysInsideRuns", "a-b", {}, {{"a-b", 0, 3}}},
                    TokenizeCase{"NewlineIsAWordCharacter", "a\nb", {}, {{"a\nb", 0, 3}}},
                    TokenizeCase{"NulEndsTheText", std::string("ab\0cd", 5), {}, {{"ab", 0, 3}}},
                    TokenizeCase{"MalformedLeadByteReadsAsReplacement", "a\xC0\x80", {}, {{"a\xEF\xBF\xBD", 0, 3}}},
                    TokenizeCase{"Empty", "", {}, {}}, TokenizeCase{"OnlySpaces", "   ", {}, {}}),
    [](const auto& info) { return info.param.name; });

struct OptionCase {
  const char* name;
  std::vector<const char*> options;
  int expected;
};

class BetterTrigramOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(BetterTrigramOptions, AreCheckedAtCreate) {
  // Starts as a non-null pointer that is never used, so the check below proves that a failed
  // create clears it.
  Fts5Tokenizer* t = reinterpret_cast<Fts5Tokenizer*>(this);
  int rc = create(GetParam().options, &t);
  EXPECT_EQ(rc, GetParam().expected);
  if (rc == SQLITE_OK) betterTrigramDelete(t);
  else EXPECT_EQ(t, nullptr);
}

// The two conflicting options are tried in both orders, so the check cannot depend on which one is
// read first.
INSTANTIATE_TEST_SUITE_P(
    Cases, BetterTrigramOptions,
    testing::Values(
        OptionCase{"None", {}, SQLITE_OK},
        OptionCase{"NamesIgnoreCase", {"CASE_SENSITIVE", "0", "Remove_Diacritics", "2"}, SQLITE_OK},
        OptionCase{"CaseSensitiveWithDiacritics", {"case_sensitive", "1", "remove_diacritics", "1"}, SQLITE_ERROR},
        OptionCase{"DiacriticsThenCaseSensitive", {"remove_diacritics", "1", "case_sensitive", "1"}, SQLITE_ERROR},
        OptionCase{"OddCount", {"case_sensitive"}, SQLITE_ERROR},
        OptionCase{"UnknownName", {"tokenchars", "1"}, SQLITE_ERROR},
        OptionCase{"BadValue", {"case_sensitive", "yes"}, SQLITE_ERROR},
        OptionCase{"NullName", {nullptr, "1"}, SQLITE_ERROR}),
    [](const auto& info) { return info.param.name; });

TEST(BetterTrigramCallback, NonzeroResultStopsTokenizing) {
  Fts5Tokenizer* t = nullptr;
  ASSERT_EQ(create({}, &t), SQLITE_OK);
  int calls = 0;
  auto stopAtSecond = [](void* context, int, const char*, int, int, int) {
    return ++*static_cast<int*>(context) == 2 ? SQLITE_ABORT : SQLITE_OK;
  };
  // "abcdef" holds four trigrams; stopping at the second must leave the other two undelivered and
  // return the callback's own code.
  EXPECT_EQ(betterTrigramTokenize(t, &calls, 0, "abcdef", 6, stopAtSecond), SQLITE_ABORT);
  EXPECT_EQ(calls, 2);
  betterTrigramDelete(t);
}

}  // namespace
