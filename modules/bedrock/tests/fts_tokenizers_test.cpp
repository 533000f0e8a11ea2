/*
 * Checks the full-text tokenizers through real FTS5 tables, so both the matching and the byte
 * offsets they report are covered. Each parameter row builds a table with one tokenize setting,
 * stores one document, runs one MATCH query and compares what highlight() returns. Because
 * highlight() cuts the stored document at the reported offsets, a wrong source range shows up as a
 * misplaced bracket. The remaining tests cover how creating the html tokenizer fails, once through
 * SQL and once by calling its constructor directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlite_fixture.h"

namespace {

using bedrock::test::Connection;
using Rows = std::vector<std::vector<std::string>>;

struct MatchCase {
  const char* name;
  // Tokenizer name followed by its arguments, pasted between single quotes in the SQL, so it must
  // hold no quote itself. "html better_trigram" runs html with better_trigram as its parent.
  const char* tokenize;
  std::string document;
  std::string query;
  std::string highlighted;  // empty: the query must not match
};

class FtsMatch : public testing::TestWithParam<MatchCase> {};

// One document in a fresh table; MATCH finds it (or not) and highlight() marks the
// source bytes the tokenizer reported.
TEST_P(FtsMatch, FindsAndHighlights) {
  const auto& c = GetParam();
  Connection db;
  ASSERT_EQ(db.exec(std::string("CREATE VIRTUAL TABLE t USING fts5(body, tokenize='") + c.tokenize + "')"), SQLITE_OK)
      << db.lastError();
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.get(), "INSERT INTO t(body) VALUES (?1)", -1, &insert, nullptr), SQLITE_OK);
  sqlite3_bind_text(insert, 1, c.document.data(), static_cast<int>(c.document.size()), SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE) << db.lastError();
  sqlite3_finalize(insert);

  sqlite3_stmt* select = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db.get(), "SELECT highlight(t, 0, '[', ']') FROM t WHERE t MATCH ?1", -1, &select, nullptr),
      SQLITE_OK);
  sqlite3_bind_text(select, 1, c.query.data(), static_cast<int>(c.query.size()), SQLITE_TRANSIENT);
  Rows rows;
  int rc;
  // The last code is kept because an error also ends the loop; only SQLITE_DONE shows that an
  // empty result really means no match.
  while ((rc = sqlite3_step(select)) == SQLITE_ROW)
    rows.push_back({reinterpret_cast<const char*>(sqlite3_column_text(select, 0))});
  EXPECT_EQ(rc, SQLITE_DONE) << db.lastError();
  sqlite3_finalize(select);
  // One document was inserted, so a match must give exactly one row.
  if (c.highlighted.empty()) EXPECT_TRUE(rows.empty());
  else EXPECT_EQ(rows, (Rows{{c.highlighted}}));
}

// In "abcd" the tokens abc and bcd cover bytes 0-3 and 1-4. The query "bcd" therefore marks 1-4,
// while "abcd" becomes two overlapping tokens that highlight() merges into one bracket.
INSTANTIATE_TEST_SUITE_P(
    Trigram, FtsMatch,
    testing::Values(MatchCase{"Substring", "better_trigram", "abcd", "bcd", "a[bcd]"},
                    MatchCase{"WholeWord", "better_trigram", "abcd", "abcd", "[abcd]"},
                    MatchCase{"ShortWord", "better_trigram", "ab cd", "cd", "ab [cd]"},
                    MatchCase{"NoMatch", "better_trigram", "abcd", "bce", ""},
                    MatchCase{"Ideograph", "better_trigram", "日本語", "本", "日[本]語"},
                    MatchCase{"IdeographPhrase", "better_trigram", "日本語", "\"日本\"", "[日本]語"},
                    MatchCase{"FoldedCase", "better_trigram", "Hello", "HELLO", "[Hello]"},
                    MatchCase{"CaseSensitive", "better_trigram case_sensitive 1", "Hello", "hello", ""},
                    MatchCase{"Diacritics", "better_trigram remove_diacritics 1", "Café", "cafe", "[Café]"}),
    [](const auto& info) { return info.param.name; });

// Brackets land in the HTML source, not in the decoded text. "un<i>believ</i>able" is one word
// whose range runs from the u to the final e, so the tags fall inside the bracket. Queries for "&"
// are in double quotes because FTS5 does not accept that character in a bare word.
INSTANTIATE_TEST_SUITE_P(
    Html, FtsMatch,
    testing::Values(
        MatchCase{"Blocks", "html unicode61", "<p>Hello</p><p>World</p>", "world", "<p>Hello</p><p>[World]</p>"},
        MatchCase{"BlocksFirstWord", "html unicode61", "<p>Hello</p><p>World</p>", "hello",
                  "<p>[Hello]</p><p>World</p>"},
        MatchCase{"BlocksAreTwoWords", "html unicode61", "<p>Hello</p><p>World</p>", "helloworld", ""},
        MatchCase{"MarkupIsNotText", "html unicode61", "<p>Hello</p>", "p", ""},
        MatchCase{"ReferenceDecoded", "html unicode61", "Tom &amp; Jerry", "jerry", "Tom &amp; [Jerry]"},
        MatchCase{"ReferenceMapsToItsSource", "html better_trigram", "Tom &amp; Jerry", "\"&\"", "Tom [&amp;] Jerry"},
        MatchCase{"InlineMarkupInsideAWord", "html unicode61", "un<i>believ</i>able", "unbelievable",
                  "[un<i>believ</i>able]"},
        MatchCase{"ShortTagIsNotScript", "html unicode61", "<s>gone</s> kept", "gone", "<s>[gone]</s> kept"},
        MatchCase{"ScriptIsNotText", "html unicode61", "a<script>secret</script>b", "secret", ""},
        MatchCase{"UnknownReferenceKept", "html unicode61", "AT&T rocks", "t", "AT&[T] rocks"},
        MatchCase{"ReferenceWithoutSemicolon", "html better_trigram", "x &amp y", "\"&\"", "x [&amp] y"},
        MatchCase{"NumericReferences", "html unicode61", "&#x41;&#66;", "ab", "[&#x41;&#66;]"},
        MatchCase{"TableHeaderCell", "html unicode61", "<th>Version</th><th>Changes</th>", "changes",
                  "<th>Version</th><th>[Changes]</th>"},
        MatchCase{"TableHeadersAreTwoWords", "html unicode61", "<th>Version</th><th>Changes</th>", "versionchanges",
                  ""},
        MatchCase{"LineBreak", "html unicode61", "x<br>y", "y", "x<br>[y]"},
        MatchCase{"LineBreakIsTwoWords", "html unicode61", "x<br>y", "xy", ""},
        MatchCase{"TableDataCell", "html unicode61", "<td>c1</td><td>c2</td>", "c2", "<td>c1</td><td>[c2]</td>"},
        MatchCase{"TableDataCellsAreTwoWords", "html unicode61", "<td>c1</td><td>c2</td>", "c1c2", ""},
        MatchCase{"UnknownElementSeparates", "html unicode61", "a<foo>b</foo>", "b", "a<foo>[b]</foo>"}),
    [](const auto& info) { return info.param.name; });

// The cases fail at different points: no parent named, a parent that is not registered, and a
// parent that rejects its own argument. The code differs, but the message is the same for the
// three.
TEST(HtmlTokenizerCreate, NeedsAParentThatExists) {
  struct Case {
    const char* tokenize;
    int rc;
  };
  for (const auto& c : std::vector<Case>{{"html", SQLITE_MISUSE},
                                         {"html nosuch", SQLITE_ERROR},
                                         {"html better_trigram case_sensitive maybe", SQLITE_ERROR}}) {
    Connection db;
    EXPECT_EQ(db.exec(std::string("CREATE VIRTUAL TABLE t USING fts5(body, tokenize='") + c.tokenize + "')"), c.rc)
        << c.tokenize;
    EXPECT_EQ(db.lastError(), "error in tokenizer constructor") << c.tokenize;
  }
}

TEST(HtmlTokenizerCreate, WithoutArgumentsIsMisuse) {
  Connection db;
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  // FTS5 hands out its API through this query: the step writes the pointer into the variable bound
  // as "fts5_api_ptr". A different type string would leave api null, which the assertion below
  // catches.
  ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT fts5(?1)", -1, &stmt, nullptr), SQLITE_OK);
  sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  ASSERT_NE(api, nullptr);
  void* userData = nullptr;
  fts5_tokenizer html;
  ASSERT_EQ(api->xFindTokenizer(api, "html", &userData, &html), SQLITE_OK);
  Fts5Tokenizer* t = nullptr;
  // Passes a null argument array with a count of zero, so the constructor must check the count
  // before reading a parent name.
  EXPECT_EQ(html.xCreate(userData, nullptr, 0, &t), SQLITE_MISUSE);
}

}  // namespace
