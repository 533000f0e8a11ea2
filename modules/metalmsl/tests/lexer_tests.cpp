// Tokenizer: a golden dump of a whole shader and a table of edge cases.
#include "msl_lexer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks the tokenizer by turning token records into text and comparing that text, or single
// record fields, with what is expected. A Lexed object runs the tokenizer in its constructor and
// keeps the source beside the tokens, since a token carries only an offset and a length. The
// edge-case table goes through the compact summary form, while the golden test goes through the
// fuller dump form and a stored file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The token text is cut out of `text` by offset, so the string must stay unchanged after
// construction. The source record is a local that points into `text`, which is initialised before
// the constructor body runs. With skip_trivia left at 0, whitespace, newline and comment tokens
// stay in the vector.
struct Lexed {
  std::string text;
  MslTokenVectorOwner tokens;
  explicit Lexed(std::string source, int32_t skip_trivia = 0) : text(std::move(source)) {
    MslSource source_record{text.c_str(), static_cast<int32_t>(text.size()), "<input>"};
    msl_tokenize_source(&source_record, tokens.get(), skip_trivia);
  }
  const MslTokenVector& vector() { return *tokens.get(); }
  std::string token_text(const MslLexToken& token) const { return text.substr(token.offset, token.length); }
};

// "kind[/keyword|/op] 'text'" for each token, end token excluded.
std::string summary(Lexed& lexed) {
  std::string out;
  for (int32_t i = 0; i < lexed.vector().count; ++i) {
    const MslLexToken& token = lexed.vector().tokens[i];
    // Newlines have a kind of their own and are not dropped here, which is why they show up as 14
    // in the expected strings.
    if (token.kind == MSL_LEX_END || token.kind == MSL_LEX_WHITESPACE) continue;
    if (!out.empty()) out += ' ';
    out += std::to_string(token.kind);
    // Zero means no keyword, so a plain identifier prints as 1'x' while void prints as
    // 2/k10'void'.
    if (token.keyword) out += "/k" + std::to_string(token.keyword);
    if (token.op) out += "/o" + std::to_string(token.op);
    out += "'" + lexed.token_text(token) + "'";
  }
  return out;
}

std::string dump(Lexed& lexed) {
  std::string out;
  for (int32_t i = 0; i < lexed.vector().count; ++i) {
    const MslLexToken& t = lexed.vector().tokens[i];
    std::string text = lexed.token_text(t);
    // A token may contain newlines, as a block comment can; replacing them keeps the dump at one
    // line per token.
    for (char& c : text) {
      if (c == '\n') c = '|';
    }
    out += std::to_string(t.line) + ":" + std::to_string(t.column) + " @" + std::to_string(t.offset) + "+" +
           std::to_string(t.length) + " k" + std::to_string(t.kind) + " kw" + std::to_string(t.keyword) + " op" +
           std::to_string(t.op) + " " + text + "\n";
  }
  return out;
}

TEST(Lexer, GoldenTokenDumpOfShaderFixture) {
  const std::string fixtures = std::string(TARVO_TEST_SOURCE_DIR) + "/fixtures/";
  Lexed lexed(read_file(fixtures + "shader60.metal"));
  std::string actual = dump(lexed);
  // Setting the variable to any value, even an empty one, rewrites the golden file. The test then
  // reports itself as skipped, so a rewriting run is not mistaken for a passed comparison.
  if (std::getenv("TARVO_UPDATE_GOLDEN")) {
    std::ofstream(fixtures + "shader60.tokens", std::ios::binary) << actual;
    GTEST_SKIP() << "golden rewritten";
  }
  EXPECT_EQ(actual, read_file(fixtures + "shader60.tokens"));
}

struct EdgeCase {
  const char* source;
  const char* tokens;
};

TEST(Lexer, EdgeCases) {
  const EdgeCase cases[] = {
      {"1lL", "3'1l' 1'L'"},
      {"1uu", "3'1u' 1'u'"},
      {"42ull 7LLu 0b101u 0x1F", "3'42ull' 3'7LLu' 3'0b101u' 3'0x1F'"},
      {"0x1p3", "3'0x1' 1'p3'"},
      {"1.f .5 2h 1e 1e+ 1. 3E-2F", "4'1.f' 4'.5' 4'2h' 4'1e' 4'1e+' 4'1.' 4'3E-2F'"},
      {"017 0b2", "3'017' 3'0' 1'b2'"},
      {"/* a /* b */ c */x", "12'/* a /* b */ c */' 1'x'"},
      {"/* a /* b */", "12'/* a /* b */'"},
      {"// c\nx", "12'// c' 14'\n' 1'x'"},
      {"'ab'", "6''a' 1'b' 6'''"},
      {"'' '\\''", "6'''' 6''\\'''"},
      {"\"abc\nx", "5'\"abc' 14'\n' 1'x'"},
      {"\"a\\\"b\"", "5'\"a\\\"b\"'"},
      {"a[b[0]]", "1'a' 8'[' 1'b' 8'[' 3'0' 8']' 8']'"},
      {"[[position]]", "9'[[' 1'position' 10']]'"},
      {"[[user(a[b[0]])]] a[i]]",
       "9'[[' 1'user' 8'(' 1'a' 8'[' 1'b' 8'[' 3'0' 8']' 8']' 8')' 10']]' 1'a' 8'[' 1'i' 8']' 8']'"},
      {"x<<=1", "1'x' 7/o32'<<=' 3'1'"},
      {"a->b::c...", "1'a' 7/o15'->' 1'b' 7/o38'::' 1'c' 7/o14'.' 7/o14'.' 7/o14'.'"},
      {"#include <metal_stdlib>\nx", "11'#include <metal_stdlib>' 14'\n' 1'x'"},
      {"#define A \\\n 1\nx", "11'#define A \\\n 1' 14'\n' 1'x'"},
      {"void sampler atomic_uint if", "2/k10'void' 2/k77'sampler' 2/k106'atomic_uint' 2/k78'if'"},
      {"true vertex_id", "1'true' 1'vertex_id'"},
      {"@$`\\\v\f", "0'@' 0'$' 0'`' 0'\\' 0'\v' 0'\f'"},
      {"\xC3\xA9", "0'\xC3' 0'\xA9'"},
  };
  for (const auto& c : cases) {
    Lexed lexed(c.source);
    EXPECT_EQ(summary(lexed), c.tokens) << c.source;
  }
}

TEST(Lexer, ColumnsCountBytesAndTabsCountOne) {
  Lexed lexed("\t\xC3\xA9x\n  \"s\ny", 1);
  struct Position {
    int32_t kind, line, column, offset;
  };
  const std::vector<Position> expected = {
      {MSL_LEX_UNRECOGNISED, 1, 2, 1}, {MSL_LEX_UNRECOGNISED, 1, 3, 2}, {MSL_LEX_IDENTIFIER, 1, 4, 3},
      {MSL_LEX_STRING, 2, 3, 7},       {MSL_LEX_IDENTIFIER, 3, 1, 10},  {MSL_LEX_END, 3, 2, 11},
  };
  ASSERT_EQ(lexed.vector().count, static_cast<int32_t>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    const MslLexToken& token = lexed.vector().tokens[i];
    EXPECT_EQ(token.kind, expected[i].kind) << i;
    EXPECT_EQ(token.line, expected[i].line) << i;
    EXPECT_EQ(token.column, expected[i].column) << i;
    EXPECT_EQ(token.offset, expected[i].offset) << i;
  }
}

TEST(Lexer, SkippingTriviaKeepsDirectivesAndEndsWithEndToken) {
  Lexed lexed("// c\n#pragma once\n  x /* y */", 1);
  ASSERT_EQ(lexed.vector().count, 3);
  EXPECT_EQ(lexed.vector().tokens[0].kind, MSL_LEX_DIRECTIVE);
  EXPECT_EQ(lexed.vector().tokens[1].kind, MSL_LEX_IDENTIFIER);
  EXPECT_EQ(lexed.vector().tokens[2].kind, MSL_LEX_END);
  // The end token sits at the full text length, 29, even though the comment before it was skipped.
  EXPECT_EQ(lexed.vector().tokens[2].offset, 29);
  EXPECT_EQ(lexed.vector().tokens[2].length, 0);
}

TEST(Lexer, EmptyTextGivesOnlyTheEndToken) {
  Lexed lexed("");
  ASSERT_EQ(lexed.vector().count, 1);
  EXPECT_EQ(lexed.vector().tokens[0].kind, MSL_LEX_END);
  EXPECT_EQ(lexed.vector().tokens[0].line, 1);
  EXPECT_EQ(lexed.vector().tokens[0].column, 1);
}

TEST(Lexer, TokenArrayGrowsPastInitialCapacity) {
  std::string source;
  // Each round adds a name and a semicolon, so 1000 rounds give 2000 tokens plus the end token.
  // Name number i is token 2 * i, which makes token 1998 a999.
  for (int i = 0; i < 1000; ++i) source += "a" + std::to_string(i) + ";";
  Lexed lexed(source, 1);
  ASSERT_EQ(lexed.vector().count, 2001);
  EXPECT_GE(lexed.vector().capacity, 2001);
  EXPECT_EQ(lexed.token_text(lexed.vector().tokens[1998]), "a999");
}

}  // namespace
