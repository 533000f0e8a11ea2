// Declarations outside function bodies, shown as S-expressions.
#include "parse_fixture.h"
#include "syntax_tree_printer.h"

#include <gtest/gtest.h>

namespace {

// Checks how the parser reads structs, enums, functions, globals, types and attributes. The
// table-driven test parses a source as a whole, prints the tree and compares the text. The other
// tests either call one parser function on a fresh ParsedSource and look at its result, some also
// at where the cursor stopped, or walk the nodes directly for lines, links and counts that the
// printed form does not show.
struct TreeCase {
  const char* name;
  const char* source;
  const char* tree;
};

// Names the case instead of dumping its bytes in test listings.
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

class TopLevelTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(TopLevelTree, PrintsExpectedTree) {
  ParsedSource parsed(GetParam().source);
  const MslNode* root = parsed.parse_top_level();
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty error list.
  EXPECT_TRUE(parsed.errors().empty()) << parsed.errors().front().message;
  EXPECT_EQ(print_syntax_tree(root), GetParam().tree);
}

// Trees show stored values rather than source spelling: 010 prints as 8, 0x10 as 16 and 2.0f as 2,
// while 1.5h keeps its suffix. The number after # is an argument count. Several strings in one
// attribute are joined with a bar, so "a", "b" becomes a|b.
const TreeCase kTopLevelCases[] = {
    {"UsingNamespace", "using namespace metal;", "(unit (using))"},
    {"DirectiveLine", "#pragma once\n#include <metal_stdlib>",
     "(unit (directive \"#pragma once\") (directive \"#include <metal_stdlib>\"))"},
    {"StructWithAttributes", "struct V { float4 p [[position]]; float2 uv [[user(locn0)]]; float w[4]; };",
     "(unit (struct V (member float4 p [[position]]) (member float2 uv [[user,locn0,)]]) (member float[4] w)))"},
    {"EnumClassWithBaseType", "enum class Mode : uint { A, B = 3, C };",
     "(unit (enum Mode : uint (enumerator A) (enumerator B 3) (enumerator C)))"},
    {"PlainEnumDefaultsToInt", "enum E { X = 010 };", "(unit (enum E : int (enumerator X 8)))"},
    {"TemplateHeader", "template<typename T, int N> T sum(T a) { return a; }",
     "(unit (function T sum (template typename T int N) (param T a) (block (return a))))"},
    {"VecTemplate", "vec<float, 3> v;", "(unit (var float3 v))"},
    {"MatrixAndArrayTemplates", "matrix<half, 2, 4> m; array<float4, 3> a;",
     "(unit (var half2x4 m) (var float4[3] a))"},
    {"WritableTexture",
     "kernel void k(texture2d<half, access::write> out [[texture(0)]], uint2 gid [[thread_position_in_grid]]) {}",
     "(unit (function kernel void k (param texture2d<half,access=write> out [[texture=0]]) "
     "(param uint2 gid [[thread_position_in_grid]]) (block)))"},
    {"StageAttributes",
     "vertex VOut vmain(uint vid [[vertex_id]], constant float4* pos [[buffer(1)]]) { VOut o; return o; }\n"
     "[[early_fragment_tests]] fragment half4 fmain(VOut in [[stage_in]]) { return half4(1); }",
     "(unit (function vertex VOut vmain (param uint vid [[vertex_id]]) (param constant float4* pos [[buffer=1]]) "
     "(block (var VOut o) (return o))) "
     "(function fragment half4 fmain [[early_fragment_tests]] (param VOut in [[stage_in]]) "
     "(block (return (construct half4 #1 1)))))"},
    {"TypedefAndGlobals", "typedef float2 vec2; constant float k = 1.5h; device atomic_uint* counter;",
     "(unit (typedef float2 vec2) (var constant float k 1.5h) (var device atomic_uint* counter))"},
    {"UnsignedLongGlobal", "unsigned long x;", "(unit (var ulong x))"},
    {"PrototypeAndDefault", "float f(float x = 2.0f, thread float& r);",
     "(unit (function float f (param float x (default 2)) (param thread float& r)))"},
    {"ConstexprSampler", "constexpr sampler s(filter::linear, address::repeat);",
     "(unit (var constexpr sampler s (construct sampler #2 filter::linear address::repeat)))"},
    {"AttributeStringsAndHexInteger", "struct S { float a [[name(\"a\", \"b\")]]; int b [[buffer(0x10)]]; };",
     "(unit (struct S (member float a [[name=\"a|b\"]]) (member int b [[buffer=16]])))"},
    {"SwiftUILayer", "void f(SwiftUI::Layer layer) {}",
     "(unit (function void f (param SwiftUI::Layer layer) (block)))"},
};

// The case name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, TopLevelTree, ::testing::ValuesIn(kTopLevelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The keyword is compared as a plain integer, so renumbering the parser's keyword values would
// break rows whose printed type is still right.
struct TypeCase {
  const char* source;
  const char* printed;
  int32_t keyword;
};

// Some rows hold more than a type, such as the name p after const device float4*; only the type is
// compared. vec<float, 5> stays in template form, whereas vec<float, 3> in the table above folds
// to float3. Write access is printed for a texture, while sample is left out of the text.
TEST(TypeParser, ReadsQualifiersTemplateFormsAndMarks) {
  const TypeCase cases[] = {
      {"const device float4* p", "const device float4*", 45},
      {"thread float& r", "thread float&", 20},
      {"T&& r", "T", 0},
      {"unsigned", "uint", 0},
      {"unsigned char", "uchar", 0},
      {"signed short", "short", 0},
      {"vec<float, 5>", "vec<float>", 0},
      {"array<T, N>", "array<T>", 0},
      {"texture2d<half, access::write, rgba8unorm>", "texture2d<half,access=write,format=rgba8unorm>", 65},
      {"texture2d<float, sample>", "texture2d<float>", 65},
      {"texture2d<float, access::read_write>", "texture2d<float,access=read_write>", 65},
      {"array<vec<float, 2>, 3>", "vec[3]", 0},
  };
  for (const auto& c : cases) {
    ParsedSource parsed(c.source);
    MslTypeRef type;
    msl_parse_type(parsed.parser(), &type);
    EXPECT_EQ(print_type(type), c.printed) << c.source;
    EXPECT_EQ(type.keyword, c.keyword) << c.source;
    EXPECT_TRUE(parsed.errors().empty()) << c.source;
  }
}

// The size is a single token: for [N + 1] the name N is stored, the length stays 0 and the cursor
// is left on the plus sign. A literal fills the length instead, with 010 read as octal 8.
TEST(TypeParser, ArraySuffixReadsOneTokenSize) {
  struct SuffixCase {
    const char* source;
    int32_t length;
    const char* size_name;
    const char* left_at_cursor;
  };
  const SuffixCase cases[] = {
      {"[4]", 4, "", ""},
      {"[010]", 8, "", ""},
      {"[N]", 0, "N", ""},
      {"[N + 1]", 0, "N", "+"},
  };
  for (const auto& c : cases) {
    ParsedSource parsed(c.source);
    // Starts from zeros, so a field that the suffix parser leaves alone compares as 0 or as an
    // empty name.
    MslTypeRef type{};
    msl_parse_array_suffix(parsed.parser(), &type);
    EXPECT_EQ(type.array, 1) << c.source;
    EXPECT_EQ(type.array_length, c.length) << c.source;
    EXPECT_STREQ(type.array_size_name, c.size_name) << c.source;
    // Room for seven characters and the terminator, enough for the one-character or empty token
    // text expected here.
    char rest[8];
    msl_token_text(parsed.parser(), msl_token_at(parsed.parser()), rest, sizeof rest);
    EXPECT_STREQ(rest, c.left_at_cursor) << c.source;
  }
}

// One call reads one group, so [[a]] [[b]] yields a and leaves the cursor on the second opening.
// Arguments follow the name as further links in the chain; the opening parenthesis is dropped but
// the closing one is kept. In user(a[b[0]]) the inner ]] counts as two brackets and does not end
// the group. An unclosed group stops at the end token.
TEST(AttributeParser, ReadsOneGroupAndStopsAtTheEndToken) {
  struct AttributeCase {
    const char* source;
    const char* names;  // chain of names, '|' separated
    int32_t left_kind;  // token kind at the cursor afterwards
  };
  const AttributeCase cases[] = {
      {"[[position", "position", MSL_LEX_END},
      {"[[a]] [[b]]", "a", MSL_LEX_ATTRIBUTE_OPEN},
      {"[[function_constant(has_x)]]", "function_constant|has_x|)", MSL_LEX_END},
      {"[[user(a[b[0]])]] x", "user|a|[|b|[|0|]|]|)", MSL_LEX_IDENTIFIER},
  };
  for (const auto& c : cases) {
    ParsedSource parsed(c.source);
    std::string names;
    for (const MslAttribute* a = msl_parse_attributes(parsed.parser()); a; a = a->next)
      names += (names.empty() ? "" : "|") + std::string(a->name);
    EXPECT_EQ(names, c.names) << c.source;
    EXPECT_TRUE(msl_is_kind(parsed.parser(), c.left_kind)) << c.source;
  }
}

TEST(SyntaxTree, NodesCarryLinesAndParentLinks) {
  ParsedSource parsed("struct V {\n  float4 p;\n};\n\nfloat4\nf(float x)\n{\n  return x;\n}\n");
  const MslNode* root = parsed.parse_top_level();
  const MslNode* record = root->first_child;
  ASSERT_EQ(record->kind, MSL_NODE_STRUCT);
  EXPECT_EQ(record->line, 1);
  EXPECT_EQ(record->count, 1);
  EXPECT_EQ(record->first_child->line, 2);
  EXPECT_EQ(record->first_child->parent, record);
  const MslNode* function = record->next_sibling;
  ASSERT_EQ(function->kind, MSL_NODE_FUNCTION);
  EXPECT_EQ(function->line, 5);
  EXPECT_EQ(function->count, 1);
  EXPECT_EQ(function->first_child->line, 6);
  EXPECT_EQ(function->last_child->kind, MSL_NODE_BLOCK);
  EXPECT_EQ(function->last_child->first_child->line, 8);
  EXPECT_EQ(function->next_sibling, nullptr);
}

// The header is not attached to the variable x. It is held until the next function, so f prints
// with typename T although nothing stands before it in the source.
TEST(SyntaxTree, TemplateHeaderBeforeVariableStaysPendingForNextFunction) {
  ParsedSource parsed("template<typename T> T x; float f(float a) { return a; }");
  const MslNode* root = parsed.parse_top_level();
  EXPECT_EQ(print_syntax_tree(root),
            "(unit (var T x) (function float f (template typename T) (param float a) (block (return a))))");
}

// Each of the 1500 lines yields a variable node and an initializer node, so well over 3000 nodes
// must stay linked and readable. Checking the last name and value shows that the chain reaches the
// end intact.
TEST(SyntaxTree, ArenaChainsBlocksForLargeSources) {
  std::string source;
  for (int i = 0; i < 1500; ++i) source += "float v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  ParsedSource parsed(source);
  const MslNode* root = parsed.parse_top_level();
  ASSERT_TRUE(parsed.errors().empty());
  int count = 0;
  const MslNode* last = nullptr;
  // last trails the loop variable, so it holds the final node once child has become null.
  for (const MslNode* child = root->first_child; child; child = child->next_sibling, ++count) last = child;
  EXPECT_EQ(count, 1500);
  EXPECT_STREQ(last->name, "v1499");
  EXPECT_EQ(last->first_child->int_value, 1499);
}

}  // namespace
