// Statements and expressions inside function bodies, shown as S-expressions.
#include "parse_fixture.h"
#include "syntax_tree_printer.h"

#include <gtest/gtest.h>

namespace {

// Checks how expressions and statements are grouped, by comparing printed trees. parse_expression
// feeds a bare expression to the assignment-level parser, while parse_body wraps statements in a
// function and goes through the top-level parser. The later tests build very large inputs to reach
// the limits on nesting and length, and expect an error message there instead of a crash. Sources
// just below those limits must parse without errors.
struct ExpressionCase {
  const char* source;
  const char* tree;
};

// Errors are copied out before the fixture goes away, and only if the caller asks. A caller that
// passes no vector sees the tree alone, so errors go unnoticed there.
std::string parse_expression(const char* source, std::vector<ParseError>* errors = nullptr) {
  ParsedSource parsed(source);
  std::string tree = print_syntax_tree(msl_parse_assignment(parsed.parser()));
  if (errors) *errors = parsed.errors();
  return tree;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. The body block is the
// function's last child, after any parameters, and its statements are printed in order with a
// space between them.
std::string parse_body(const std::string& body) {
  ParsedSource parsed("void f() {" + body + "}");
  const MslNode* root = parsed.parse_top_level();
  EXPECT_TRUE(parsed.errors().empty()) << body;
  const MslNode* block = root->first_child->last_child;
  std::string out;
  for (const MslNode* statement = block->first_child; statement; statement = statement->next_sibling)
    out += (out.empty() ? "" : " ") + print_syntax_tree(statement);
  return out;
}

// The printed parentheses show the grouping: a - b - c groups from the left, a = b = c from the
// right. Postfix forms bind before prefix ones, so in -a.b[2]++ the minus is outermost. The name b
// alone counts as a swizzle, while m is a plain member.
TEST(ExpressionParser, PrecedenceAndAssociativity) {
  const ExpressionCase cases[] = {
      {"a || b && c", "(|| a (&& b c))"},
      {"a && b || c", "(|| (&& a b) c)"},
      {"a = b = c", "(= a (= b c))"},
      {"a += b -= c", "(+= a (-= b c))"},
      {"a - b - c", "(- (- a b) c)"},
      {"a ? b : c ? d : e", "(?: a b (?: c d e))"},
      {"a ? b ? c : d : e", "(?: a (?: b c d) e)"},
      {"a | b ^ c & d", "(| a (^ b (& c d)))"},
      {"a == b < c", "(== a (< b c))"},
      {"a << b + c * d", "(<< a (+ b (* c d)))"},
      {"x <<= 1", "(<<= x 1)"},
      {"a * b % c / d", "(/ (% (* a b) c) d)"},
      {"-a.b[2]++", "(pre- (post++ ([] (swizzle b a) 2)))"},
      {"-a.m[2]++", "(pre- (post++ ([] (.m a) 2)))"},
      {"!~x", "(pre! (pre~ x))"},
      {"*p++", "(pre* (post++ p))"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_expression(c.source), c.tree) << c.source;
}

// Integers too large for their type are held at its maximum: 3000000000 becomes 2147483647, and
// with a u suffix the bound is 4294967295. Namespace prefixes are dropped from call names. In
// obj.method(x) the object is printed first but not counted, hence #1. Five components, or a
// letter outside the sets, make a member instead of a swizzle.
TEST(ExpressionParser, PrimaryAndPostfixForms) {
  const ExpressionCase cases[] = {
      {"0x1F", "31"},
      {"0b101", "5"},
      {"010", "8"},
      {"7u", "7u"},
      {"0xFFFFFFFFu", "4294967295u"},
      {"3000000000", "2147483647"},
      {"0x1FFFFFFFFu", "4294967295u"},
      {"1.5h", "1.5h"},
      {"2.0f", "2"},
      {"\"text\"", "0"},
      {"v.xy", "(swizzle xy v)"},
      {"v.rgba", "(swizzle rgba v)"},
      {"v.st", "(swizzle st v)"},
      {"v.xyzwx", "(.xyzwx v)"},
      {"v.xk", "(.xk v)"},
      {"metal::fast::sin(x)", "(call sin #1 x)"},
      {"fast::sin(x)", "(call sin #1 x)"},
      {"metal::sin(x)", "(call sin #1 x)"},
      {"metal::max(a, b)", "(call max #2 a b)"},
      {"as_type<uint>(x)", "(call as_type<uint> #1 x)"},
      {"foo<float, 4>(x)", "(call foo<float,4> #1 x)"},
      {"a < b > (c)", "(call a<b> #1 c)"},
      {"obj.method(x)", "(call method #1 obj x)"},
      {"(float)x", "(construct float #1 x)"},
      {"(x)", "x"},
      {"(x)(y)", "(call x #1 y)"},
      {"float4(1, 2, 3, 4)", "(construct float4 #4 1 2 3 4)"},
      {"float", "float"},
      {"a[b[i]]", "([] a ([] b i))"},
      {"m[i][j]", "([] ([] m i) j)"},
      {"{1, {2, 3}}", "({} 1 ({} 2 3))"},
      {"f()", "(call f #0)"},
  };
  for (const auto& c : cases) {
    std::vector<ParseError> errors;
    EXPECT_EQ(parse_expression(c.source, &errors), c.tree) << c.source;
    EXPECT_TRUE(errors.empty()) << c.source;
  }
}

// Array sizes are folded while parsing: 2 + 3 * 4 gives 14, and a size that can't be worked out,
// such as N or 8 / 0, gives 0. Empty slots of a for loop are left out of the tree, not marked. a *
// b; is read as declaring a pointer b, not as a product.
TEST(StatementParser, StatementForms) {
  const ExpressionCase cases[] = {
      {"for (int i = 0; i < n; ++i) s += i;", "(for (var int i 0) (< i n) (pre++ i) (expr (+= s i)))"},
      {"for (;;) { break; }", "(for (block (break)))"},
      {"if (a) b = 1; else if (c) b = 2;", "(if a (expr (= b 1)) (if c (expr (= b 2))))"},
      {"do { x++; } while (x < 4);", "(do (block (expr (post++ x))) (< x 4))"},
      {"switch (k) { case 0: case 1: y = 1; break; default: y = 2; }",
       "(switch k (case 0) (case 1 (expr (= y 1)) (break)) (default (expr (= y 2))))"},
      {"float v[2 + 3 * 4]; float w[N]; float z[8 / 0]; float q[0x10]; float r[010]; float t[010 + 0];",
       "(var float[14] v) (var float[0] w) (var float[0] z) (var float[16] q) (var float[8] r) (var float[8] t)"},
      {"float u[-2 + 5]; float s[a[1]];", "(var float[7] u) (var float[0] s)"},
      {"float a[] = {1, 2};", "(var float[0] a ({} 1 2))"},
      {"float a = 1, b, c = 2;", "(group (var float a 1) (var float b) (var float c 2))"},
      {"#pragma unroll\nwhile (i < 4) { i++; }", "(while (< i 4) (block (expr (post++ i))))"},
      {"return;", "(return)"},
      {"discard_fragment();", "(discard)"},
      {"a * b;", "(var a* b)"},
      {"thread float& r = x; continue;", "(var thread float& r x) (continue)"},
      {"{ int x; }", "(block (var int x))"},
      {"constexpr sampler s(coord::normalized);", "(var constexpr sampler s (construct sampler #1 coord::normalized))"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_body(c.source), c.tree) << c.source;
}

// The source becomes void f() {return}, and parse_body also checks that no error is recorded for
// it.
TEST(StatementParser, ReturnWithoutSemicolonEndsAtBrace) { EXPECT_EQ(parse_body("return"), "(return)"); }

// Shapes that put an expression inside another hit the depth limit; those that extend a chain at
// one level, such as 1 + 1 + 1, hit the length limit.
TEST(ExpressionParser, DeepNestingIsReportedInsteadOfOverflowing) {
  // Nesting is bounded at 256 levels; flat chains (a + b + ..., v[0][0]..., v++...) only by length.
  const struct {
    const char* open;
    const char* close;
    const char* message;
  } shapes[] = {{"(", ")", kMslErrorTooDeep},       {"-", "", kMslErrorTooDeep},    {"{", "}", kMslErrorTooDeep},
                {"a[", "]", kMslErrorTooDeep},      {"f(", ")", kMslErrorTooDeep},  {"x = ", "", kMslErrorTooDeep},
                {"c ? d : ", "", kMslErrorTooDeep}, {"1 + ", "", kMslErrorTooLong}, {"", "[0]", kMslErrorTooLong},
                {"", ".x", kMslErrorTooLong},       {"", "++", kMslErrorTooLong}};
  for (const auto& shape : shapes) {
    std::string source;
    for (int i = 0; i < 100000; ++i) source += shape.open;
    source += "v";
    for (int i = 0; i < 100000; ++i) source += shape.close;
    std::vector<ParseError> errors;
    parse_expression(source.c_str(), &errors);
    // Stops the test before front() would be called on an empty list.
    ASSERT_FALSE(errors.empty()) << shape.open << "v" << shape.close;
    EXPECT_EQ(errors.front().message, shape.message) << shape.open << "v" << shape.close;
  }
}

// A thousand operands joined by 999 operators far exceed 256, yet must pass, because a flat chain
// stays at one nesting level.
TEST(ExpressionParser, FlatChainsCountNestingNotOperands) {
  for (const char* op : {" + ", " * ", " && "}) {
    std::string source = "v";
    // Starts at 1 because source already holds the first operand.
    for (int i = 1; i < 1000; ++i) source += op + std::string("v");
    std::vector<ParseError> errors;
    parse_expression(source.c_str(), &errors);
    EXPECT_TRUE(errors.empty()) << op << ": " << (errors.empty() ? "" : errors.front().message);
  }
}

// Statements recurse as well, so 100000 nested ifs must end in the same depth error as nested
// expressions.
TEST(StatementParser, DeeplyNestedBlocksAreReported) {
  std::string body;
  for (int i = 0; i < 100000; ++i) body += "if (a) {";
  for (int i = 0; i < 100000; ++i) body += "}";
  ParsedSource parsed("void f() {" + body + "}");
  parsed.parse_top_level();
  ASSERT_FALSE(parsed.errors().empty());
  EXPECT_EQ(parsed.errors().front().message, kMslErrorTooDeep);
}

// 201 operands in one chain stay below the length limit, so no error may appear.
TEST(ExpressionParser, LongChainsWithinTheLimitParse) {
  std::string source = "1";
  for (int i = 0; i < 200; ++i) source += " + 1";
  std::vector<ParseError> errors;
  parse_expression(source.c_str(), &errors);
  EXPECT_TRUE(errors.empty());
}

TEST(ExpressionParser, LiteralLinesFollowTheirTokens) {
  ParsedSource parsed("a +\n b *\n\n c");
  const MslNode* sum = msl_parse_assignment(parsed.parser());
  EXPECT_EQ(sum->line, 1);
  EXPECT_EQ(sum->last_child->line, 2);
  EXPECT_EQ(sum->last_child->last_child->line, 4);
}

}  // namespace
