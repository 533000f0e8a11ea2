// Identifier kinds refined by the declarations of the source.
#include "msl_semantic_tokens.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using ListPtr = tarvo::app::UniquePtr<MslTokenList>;

// "text:kind" for every token.
std::vector<std::string> classify(const std::string& source) {
  ListPtr list(msl_semantic_tokens_wasm(source.c_str()));
  EXPECT_NE(list, nullptr);
  std::vector<std::string> out;
  // The expectation above records a null list but does not stop the test, so this return keeps the
  // loop from using it.
  if (!list) return out;
  for (int32_t i = 0; i < msl_lex_count(list.get()); ++i) {
    std::string text = source.substr(msl_lex_offset(list.get(), i), msl_lex_length(list.get(), i));
    out.push_back(text + ":" + std::to_string(msl_lex_kind(list.get(), i)));
  }
  return out;
}

// Gives the lexer's own answer in the same "text:kind" form as classify, so the two can be
// compared directly.
std::vector<std::string> lexical(const std::string& source) {
  ListPtr list(msl_lex_wasm(source.c_str()));
  std::vector<std::string> out;
  for (int32_t i = 0; i < msl_lex_count(list.get()); ++i) {
    std::string text = source.substr(msl_lex_offset(list.get(), i), msl_lex_length(list.get(), i));
    out.push_back(text + ":" + std::to_string(msl_lex_kind(list.get(), i)));
  }
  return out;
}

TEST(SemanticTokens, DeclaredNamesGetTheirKinds) {
  const std::string source =
      "struct VOut { float4 pos [[position]]; }; vertex VOut vmain(uint vid [[vertex_id]]) "
      "{ VOut o; o.pos = float4(0); return o; }";
  // Read against the source, 13 is a struct name, 14 a function, 15 a member, 16 a parameter and
  // 17 a variable. The attribute names position and vertex_id are not declared here and stay at
  // the plain identifier kind 1.
  const std::vector<std::string> expected = {
      "struct:2", "VOut:13", "{:9",         "float4:3", "pos:15",  "[[:10",    "position:1", "]]:10",
      ";:9",      "}:9",     ";:9",         "vertex:2", "VOut:13", "vmain:14", "(:9",        "uint:3",
      "vid:16",   "[[:10",   "vertex_id:1", "]]:10",    "):9",     "{:9",      "VOut:13",    "o:17",
      ";:9",      "o:17",    ".:8",         "pos:15",   "=:8",     "float4:3", "(:9",        "0:5",
      "):9",      ";:9",     "return:2",    "o:17",     ";:9",     "}:9",
  };
  EXPECT_EQ(classify(source), expected);
}

TEST(SemanticTokens, NameMatchingCases) {
  struct Case {
    const char* source;
    std::map<std::string, std::string> kinds;  // token text -> expected kind of every occurrence
  };
  // Kinds go by name, not by scope: the member x is declared first, so the global x and its use in
  // f are 15 as well. Enumerators share kind 15 with members, while enum names, typedefs and
  // template parameters stay at 1. A function the source declares itself, such as normalize, gets
  // 14, unlike the built-in dot with 4. Being accessed is enough to make weight a member, but w, a
  // possible swizzle, stays 1.
  const Case cases[] = {
      {"#define N 4\nfloat a[N];", {{"N", "1"}, {"a", "17"}, {"#define N 4", "11"}}},
      {"struct S { float x; }; float x; float f() { return x; }", {{"x", "15"}, {"f", "14"}}},
      {"enum class Mode : uint { A, B = 3 }; Mode m = A;", {{"Mode", "1"}, {"A", "15"}, {"B", "15"}, {"m", "17"}}},
      {"typedef float real; template<typename T> T id(T v) { return v; }",
       {{"real", "1"}, {"T", "1"}, {"id", "14"}, {"v", "16"}}},
      {"float normalize(float v) { return v; } float y = normalize(1.0);", {{"normalize", "14"}}},
      {"float g(float v) { return dot(v, v) + v.weight + v.w; }", {{"dot", "4"}, {"weight", "15"}, {"w", "1"}}},
  };
  for (const auto& c : cases) {
    for (const std::string& token : classify(c.source)) {
      // Splits at the last colon, because the token text can itself be a colon, as in the enum
      // case. Texts absent from the map are not checked.
      std::string text = token.substr(0, token.rfind(':'));
      auto expected = c.kinds.find(text);
      if (expected != c.kinds.end()) {
        EXPECT_EQ(token.substr(token.rfind(':') + 1), expected->second) << c.source << " / " << text;
      }
    }
  }
}

TEST(SemanticTokens, SourcesWithParseErrorsKeepLexicalKinds) {
  for (const char* source : {"struct S;", "struct S { float x; }; float y = ) x;", "#ifdef X\nfloat x;\n"}) {
    if (std::string(source).rfind("#ifdef", 0) == 0) {
      // Directives are not preprocessed here: the source parses and declares x.
      EXPECT_EQ(classify(source).back(), ";:9");
      continue;
    }
    // A parse error discards the refinement for the whole source, so even the x declared correctly
    // in S before the error keeps its lexical kind.
    EXPECT_EQ(classify(source), lexical(source)) << source;
  }
}

TEST(SemanticTokens, EmptyAndMissingTexts) {
  ListPtr empty(msl_semantic_tokens_wasm(""));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(msl_lex_count(empty.get()), 0);
  // An empty text still yields a list, with no tokens in it, whereas a null text yields no list,
  // so callers have to test the pointer first.
  EXPECT_EQ(msl_semantic_tokens_wasm(nullptr), nullptr);
}

TEST(SemanticTokens, SymbolTableHoldsAtMost512Names) {
  std::string source;
  for (int i = 0; i < 520; ++i) source += "float v" + std::to_string(i) + ";";
  std::vector<std::string> tokens = classify(source);
  // Each declaration gives three tokens, so the name of declaration i sits at index 3i + 1. v511
  // is the 512th name and the last one stored; v512 finds no room and falls back to kind 1.
  ASSERT_EQ(tokens.size(), 520u * 3);
  EXPECT_EQ(tokens[511 * 3 + 1], "v511:17");
  EXPECT_EQ(tokens[512 * 3 + 1], "v512:1");
}

// Builds a small tree by hand: a function with a parameter and a body, a local in the body and a
// member access below the local. Zeroed nodes start without links, and the append calls fix the
// order in which the walk meets the names.
TEST(SemanticTokens, WalkVisitsEveryDeclarationInTreeOrder) {
  MslNode root{}, function{}, parameter{}, body{}, local{}, member{};
  root.kind = MSL_NODE_TRANSLATION_UNIT;
  function.kind = MSL_NODE_FUNCTION;
  std::snprintf(function.name, sizeof function.name, "f");
  parameter.kind = MSL_NODE_PARAMETER;
  std::snprintf(parameter.name, sizeof parameter.name, "shared");
  body.kind = MSL_NODE_BLOCK;
  local.kind = MSL_NODE_VARIABLE;
  std::snprintf(local.name, sizeof local.name, "shared");
  member.kind = MSL_NODE_MEMBER_ACCESS;
  std::snprintf(member.name, sizeof member.name, "m");
  msl_node_append(&root, &function);
  msl_node_append(&function, &parameter);
  msl_node_append(&function, &body);
  msl_node_append(&body, &local);
  msl_node_append(&local, &member);
  auto table = std::make_unique<MslSymbolTable>();
  *table = MslSymbolTable{};
  msl_classify_semantic_tokens(&root, table.get());
  // Four named nodes leave three entries: the local repeats the name of the parameter, which was
  // met first and keeps its kind. The entry for m shows that the walk also descends below a
  // variable.
  ASSERT_EQ(table->count, 3);
  EXPECT_STREQ(table->entries[0].name, "f");
  EXPECT_EQ(table->entries[0].kind, MSL_TOKEN_FUNCTION);
  EXPECT_STREQ(table->entries[1].name, "shared");
  EXPECT_EQ(table->entries[1].kind, MSL_TOKEN_PARAMETER);
  EXPECT_STREQ(table->entries[2].name, "m");
  EXPECT_EQ(table->entries[2].kind, MSL_TOKEN_MEMBER);
}

}  // namespace
