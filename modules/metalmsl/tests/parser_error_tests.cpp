// Parse errors: exact messages, positions, one per line, at most 32.
#include "parse_fixture.h"
#include "syntax_tree_printer.h"

#include <gtest/gtest.h>

namespace {

// Pins down what the parser reports for input it refuses. The table compares the complete error
// list with the expected one, so an extra, absent or moved error fails the case. The remaining
// tests cover the caps on the number of errors and on attribute text, and check that a tree can
// still be printed after an error.
struct ErrorCase {
  const char* name;
  const char* source;
  std::vector<ParseError> errors;
};

// Names the case instead of dumping its bytes in test listings.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ParseErrors : public ::testing::TestWithParam<ErrorCase> {};

// The tree is ignored here; ParseError's operator== compares message, line and column together.
TEST_P(ParseErrors, RecordsExactMessagesAndPositions) {
  ParsedSource parsed(GetParam().source);
  parsed.parse_top_level();
  EXPECT_EQ(parsed.errors(), GetParam().errors);
}

const char* const kTemplateMessage =
    "template<...> must be a comma-separated list of `typename T` / `class T` / `int N` parameters";
const char* const kArraySize =
    "array size required — `T arr[]` is not supported; use a literal `[N]` or a non-type template parameter";

// The position is that of the token where the parser gave up, often one past the construct named
// in the message. For struct V; it is the semicolon in column 9, and for the [[mesh]] case it is
// void in column 10. A refused template drops the declaration after it, so that row expects a
// single error. The last row has two bad structs on one line and keeps just the first.
const ErrorCase kErrorCases[] = {
    {"StructWithoutBody", "struct V;", {{"expected '{' in struct declaration", 1, 9}}},
    {"StructBaseClass",
     "struct X : Base { };",
     {
         {"expected '{' in struct declaration", 1, 10},
     }},
    {"TopLevelClass", "class C {};", {{"unsupported top-level construct", 1, 1}}},
    {"QualifiedGlobal", "metal::float4 c;", {{"unsupported top-level construct", 1, 1}}},
    {"UsingAlias", "using T = float;", {{"unsupported top-level construct", 1, 9}}},
    {"RefusedTemplateSkipsDeclaration",
     "template<float X> float f() { return X; }\nint ok;",
     {{kTemplateMessage, 1, 19}}},
    {"TemplateWithoutAngle", "template int x;", {{kTemplateMessage, 1, 10}}},
    {"MeshStage",
     "[[mesh]] void f() {}",
     {{"[[mesh]] shaders have no WGSL equivalent — emit geometry from a compute pass that writes a vertex buffer", 1,
       10}}},
    {"PatchStage",
     "[[patch(quad, 4)]] vertex float4 f() { return 0; }",
     {{"[[patch]] tessellation has no WGSL equivalent — WebGPU has no tessellation pipeline", 1, 20}}},
    {"OneDeclaratorPerMember", "struct S { float a, b; };", {{"expected type name", 1, 19}}},
    {"DirectiveInStruct", "struct S {\n#pragma x\nfloat a; };", {{"expected type name", 2, 1}}},
    {"UnsizedMember", "struct S { float a[]; };", {{kArraySize, 1, 20}}},
    {"QualifiedType", "void f(metal::float4 c) {}", {{"unsupported qualified type", 1, 22}}},
    {"RayType",
     "void f() {\n  ray r;\n}",
     {{"ray: Metal ray tracing has no WGSL equivalent — use a compute shader with a custom BVH structure or wait "
       "for the WebGPU ray-tracing extension",
       2, 7}}},
    {"IntersectorParameter",
     "void f(intersector<float> i) {}",
     {{"intersector<>: Metal ray tracing has no WGSL equivalent — use a compute shader with a custom BVH structure", 1,
       19}}},
    {"Lambda",
     "void f() { auto g = [](int v) { return v; }; }",
     {{"lambda expressions (Metal 3.2+) have no WGSL equivalent — extract the body into a named function", 1, 44}}},
    {"TensorOps",
     "void f() { tensor_ops::matmul(a); }",
     {{"Metal 4 tensor operations have no WGSL equivalent — rewrite as an explicit compute kernel over a device "
       "buffer",
       1, 30}}},
    {"StrayParenthesis", "void f() { ) ; }", {{"unexpected token in expression", 1, 12}}},
    {"LongAttributeName",
     "struct S { float a [[aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa]]; };",
     {{"attribute name exceeds the compiler metadata limit", 1, 90}}},
    {"UnterminatedExpressionAtEnd", "float x = ", {{"unexpected token in expression", 1, 11}}},
    {"TwoErrorsOnOneLine", "struct A; struct B;", {{"expected '{' in struct declaration", 1, 9}}},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseErrors, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Forty lines with two bad structs each could give 80 errors. One per line leaves 40, and the cap
// leaves the first 32.
TEST(ParseErrorLimit, KeepsOnePerLineAndAtMostThirtyTwo) {
  std::string source;
  for (int line = 1; line <= 40; ++line) source += "struct S" + std::to_string(line) + "; struct T;\n";
  ParsedSource parsed(source);
  parsed.parse_top_level();
  std::vector<ParseError> errors = parsed.errors();
  // An ASSERT, because the loop below indexes 32 entries and must not run on a shorter list.
  ASSERT_EQ(errors.size(), 32u);
  // The error sits on the semicolon after the name: column 10 for S1 to S9, which are i 0 to 8,
  // and column 11 once the number has two digits.
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(errors[i], (ParseError{"expected '{' in struct declaration", i + 1, i < 9 ? 10 : 11}));
}

// The first string of 200 characters fits; with the separator and the second it would come to 401.
// What is kept is the first string alone, along with one error.
TEST(ParseErrorLimit, LongAttributeStringIsCutAndReported) {
  std::string piece(200, 'x');
  ParsedSource parsed("struct S { float a [[name(\"" + piece + "\", \"" + piece + "\")]]; };");
  const MslNode* root = parsed.parse_top_level();
  ASSERT_EQ(parsed.errors().size(), 1u);
  EXPECT_EQ(parsed.errors()[0].message, "attribute string exceeds the compiler metadata limit");
  EXPECT_EQ(std::string(root->first_child->first_child->attributes->string), piece);
}

// The broken struct stays in the tree as a node without members, and the function on the next line
// parses in full.
TEST(ParseRecovery, TreeStaysUsableAfterErrors) {
  ParsedSource parsed("struct V;\nfloat4 f(float x) { return x; }\n");
  const MslNode* root = parsed.parse_top_level();
  EXPECT_EQ(parsed.errors().size(), 1u);
  EXPECT_EQ(print_syntax_tree(root), "(unit (struct V) (function float4 f (param float x) (block (return x))))");
}

}  // namespace
