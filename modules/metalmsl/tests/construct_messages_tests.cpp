// Messages a user can act on: each refusal names the construct and the Metal line it is on, a
// report of the WGSL validator is told at the Metal line of the statement it is about, and
// nesting is counted, not operands.
#include "compile_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Compiles short Metal programs and checks what a user is told when one is refused. Each
// MessageCase pairs a program with the text and position of its first diagnostic; compile_msl runs
// it and one parameterized test compares the result, so a further refusal can be covered by adding
// a row. chain builds long sums for both sides of the operation limit: the table holds one that is
// too long, and a plain test holds two that must compile. Pointer arithmetic has its own loop,
// since its cases differ only in a few statements and an operator.
struct MessageCase {
  const char* name;
  // A whole program with its real line breaks, since line and column are counted from its start.
  std::string source;
  // Compared in full with the first diagnostic, but only searched for in the overall error.
  const char* message;
  int32_t line;
  // Counted from 1; 0 means the column is not compared, as in DeepNesting and LongChain. Some
  // refusals point at the construct itself: in Arrow, "  s->v" puts '->' at column 4. Others know
  // only the line and expect 1 even for an indented statement, as in IncrementInAnIndex.
  int32_t column;
};

// Joins copies of a[1], with one operator fewer than terms: chain(" + ", 3) gives a[1] + a[1] +
// a[1]. A count below 1 still gives a single a[1].
std::string chain(const char* op, int terms) {
  std::string text = "a[1]";
  for (int i = 1; i < terms; ++i) text += std::string(op) + "a[1]";
  return text;
}

// Where several lines could be blamed, the row fixes which one is. A struct member the validator
// rejects is told at the struct's first line, a do-while condition at its do, and a prototype
// without a body at its declaration instead of the call. FileScopeArrayWithoutASize,
// ReadOfAReadTextureAtALevel and TemplateCalledWithoutItsArguments put an accepted form one line
// above the refused one, so refusing both would report the wrong line and fail. LongChain has 1100
// terms and so 1099 operations, above the limit of 1024; DeepNesting has 300 parentheses against
// 256 levels.
const MessageCase kMessages[] = {
    {"Arrow", "struct S { float v; };\nkernel void k(device S* s [[buffer(0)]]) {\n  s->v = 1.0;\n}\n",
     "'->' is not supported; index the pointer and use '.' instead (p[0].member)", 3, 4},
    {"CompoundLiteralOfStruct",
     "struct S { float v; };\nkernel void k(device S* s [[buffer(0)]]) {\n  S v = (S){1.0};\n  s[0] = v;\n}\n",
     "compound literals ('(Type){...}') are not supported; write a constructor instead (Type(...))", 3, 12},
    {"CompoundLiteralOfVector", "kernel void k(device float2* o [[buffer(0)]]) {\n\n  o[0] = (float2){1.0, 2.0};\n}\n",
     "compound literals ('(Type){...}') are not supported; write a constructor instead (Type(...))", 3, 18},
    {"TwoDimensionalLocal", "kernel void k(device float* o [[buffer(0)]]) {\n  float m[2][2];\n  o[0] = 1.0;\n}\n",
     "2-D arrays are not supported; declare a 1-D array of rows * columns elements", 2, 13},
    {"TwoDimensionalMember", "struct Grid {\n  float cells[4][4];\n};\n",
     "2-D arrays are not supported; declare a 1-D array of rows * columns elements", 2, 17},
    {"AttributeBeforeFunction",
     "kernel void k(device float* o [[buffer(0)]]) { o[0] = f(1.0); }\n__attribute__((always_inline)) float f(float x) "
     "{ return x; }\n",
     "'__attribute__' is not supported; use Metal's [[...]] attributes", 2, 1},
    {"AttributeAfterStruct", "struct P {\n  float x;\n} __attribute__((packed));\n",
     "'__attribute__' is not supported; use Metal's [[...]] attributes", 3, 3},
    {"DeepNesting",
     "kernel void k(device float* o [[buffer(0)]]) {\n  o[0] = " + std::string(300, '(') + "1.0" +
         std::string(300, ')') + ";\n}\n",
     "nesting exceeds the compiler limit of 256 levels", 2, 0},
    {"LongChain", "kernel void k(device float* a [[buffer(0)]]) {\n  a[0] = " + chain(" + ", 1100) + ";\n}\n",
     "expression exceeds the compiler limit of 1024 chained operations", 2, 0},
    {"IncrementChainOnAHalf",
     "kernel void k(device float* o [[buffer(0)]]) {\n  half h = 1.0h;\n  ++(++(++(++(++(++h)))));\n  o[0] = h;\n}\n",
     "'++' inside an expression is unsupported; write it as a statement of its own", 3, 1},
    {"IncrementInAnIndex", "kernel void k(device float* o [[buffer(0)]]) {\n  int i = 0;\n  o[i++] = 1.0;\n}\n",
     "'++' inside an expression is unsupported; write it as a statement of its own", 3, 1},
    {"DecrementInACondition",
     "kernel void k(device float* o [[buffer(0)]]) {\n  int n = 4;\n  while (n-- > 0) {\n    o[n] = 1.0;\n  }\n}\n",
     "'--' inside an expression is unsupported; write it as a statement of its own", 3, 1},
    {"ChainedAssignment",
     "kernel void k(device float* o [[buffer(0)]]) {\n  float a;\n  float b;\n  a = b = 0.0;\n  o[0] = a;\n}\n",
     "assignment ('=') inside an expression is unsupported; write it as a statement of its own", 4, 1},
    {"CompoundAssignmentAsAnArgument",
     "kernel void k(device float* o [[buffer(0)]]) {\n  float a = 1.0;\n  o[0] = max(a += 2.0, 0.0);\n}\n",
     "assignment ('+=') inside an expression is unsupported; write it as a statement of its own", 3, 1},
    {"CompoundAssignmentToAChoiceOfPlaces",
     "kernel void k(device float* o [[buffer(0)]], uint id [[thread_position_in_grid]]) {\n  uchar a = 1;\n"
     "  uchar b = 2;\n  (id > 0 ? a : b) += 1;\n  o[0] = a + b;\n}\n",
     "compound assignment '+=' to something other than a variable, member or element is unsupported", 4, 1},
    {"OperandTooLargeToRepeatInADoWhileCondition",
     "kernel void k(device float* o [[buffer(0)]]) {\n  int n = 2;\n  do {\n    n--;\n  } while (" +
         [] {
           // Starts from a small operand that the loop wraps twelve times. If each level wrote its
           // operand twice, the innermost o[0] would appear 2^12 = 4096 times, which is the growth
           // this refusal prevents. The condition cannot simply be moved into a variable ahead of
           // the loop, because it is evaluated again on each pass.
           std::string e = "o[0]";
           // The Metal text itself grows only by a fixed amount per pass, so the source stays
           // short although its expansion would not.
           for (int i = 0; i < 12; ++i) e = "length_squared(float2(" + e + ", 1.0))";
           return e;
         }() +
         " > 1.0 && n > 0);\n}\n",
     "an operand read twice is too large to repeat here (a loop step, a do-while condition, the right side of && "
     "or || or a file-scope initializer); compute it into a variable first",
     3, 1},
    {"Namespace", "namespace util {\n  float twice(float x) { return x * 2.0; }\n}\n",
     "'namespace' is not supported; declare its contents at file scope", 1, 1},
    {"DefaultMemberInitializer", "struct S {\n  float a = 1.0;\n};\n",
     "default member initializers are not supported; initialize the member where the struct is used", 2, 11},
    {"ArraySizeOfAnExpression",
     "constant int T = 8;\n#define LANES 2\nkernel void k(device float* o [[buffer(0)]]) {\n  float a[T / (LANES)];\n"
     "  a[0] = 1.0;\n  o[0] = a[0];\n}\n",
     "the size of array 'a' is not a constant of integer literals and + - * / without parentheses; write the number "
     "of elements",
     4, 1},
    {"CalledPrototypeNeverDefined",
     "float helper(float x);\nkernel void k(device float* o [[buffer(0)]]) {\n  o[0] = helper(1.0);\n}\n",
     "function 'helper' is declared but never defined", 1, 1},
    {"ValidatorReportInABody",
     "kernel void k(device float* o [[buffer(0)]]) {\n  float x = 1.0;\n\n  o[0] = validator_rejects_here(x);\n}\n",
     "internal: the WGSL for line 4 was rejected: unresolved value 'validator_rejects_here'", 4, 1},
    {"ValidatorReportInAStruct",
     "struct Pair {\n  float a;\n  validator_rejects_here b;\n};\nkernel void k(device Pair* p [[buffer(0)]]) { p[0].a = 1.0; }\n",
     "internal: the WGSL for line 1 was rejected: unresolved value 'validator_rejects_here'", 1, 1},
    {"ValidatorReportAfterAnInsertedEnable",
     "kernel void k(device float* o [[buffer(0)]], device const uint* i [[buffer(1)]]) {\n"
     "  half4 h = unpack_unorm4x8_to_half(i[0]);\n"
     "  o[0] = validator_rejects_here(float(h.x));\n}\n",
     "internal: the WGSL for line 3 was rejected: unresolved value 'validator_rejects_here'", 3, 1},
    // Valid Metal outside the translated subset, refused by name where it is written.
    {"PointCoordParameter",
     "fragment float4 f(float4 p [[position]],\n                  float2 pc [[point_coord]]) {\n"
     "  return float4(pc, 0.0, 1.0);\n}\n",
     "[[point_coord]] has no WGSL equivalent — WebGPU draws points one pixel wide, so a fragment has no point "
     "coordinate; draw a quad and pass its coordinate as a [[user]] member",
     2, 1},
    {"PointCoordMember",
     "struct In {\n  float4 p [[position]];\n  float2 pc [[point_coord]];\n};\n"
     "fragment float4 f(In in [[stage_in]]) { return float4(in.pc, 0.0, 1.0); }\n",
     "[[point_coord]] has no WGSL equivalent — WebGPU draws points one pixel wide, so a fragment has no point "
     "coordinate; draw a quad and pass its coordinate as a [[user]] member",
     3, 1},
    {"TypedefOfAStruct",
     "typedef struct {\n  float a;\n  float b;\n} Pair;\nkernel void k(device Pair* o [[buffer(0)]]) { o[0].a = 1.0; }\n",
     "typedef of a struct is not supported: write struct Pair { … }", 1, 1},
    {"TypedefOfATaggedStruct", "constant float x = 1.0;\n  typedef struct PairTag { float a; } Pair;\n",
     "typedef of a struct is not supported: write struct Pair { … }", 2, 3},
    {"StructWithAConstructor",
     "struct Pair {\n  float a;\n  Pair(float x) : a(x) {}\n  float b;\n};\n"
     "kernel void k(device float* o [[buffer(0)]]) { o[0] = 1.0; }\n",
     "a constructor in struct 'Pair' is not supported; initialize its members where it is used, or write a "
     "function that returns a Pair",
     3, 3},
    {"CastToAPointer",
     "kernel void k(device uint* p [[buffer(0)]]) {\n"
     "  atomic_fetch_add_explicit((device atomic_uint*)&p[0], 1u, memory_order_relaxed);\n}\n",
     "a C-style cast to the pointer type 'device atomic_uint*' is not supported; declare the buffer parameter with "
     "that type instead",
     2, 29},
    {"LocalPointer",
     "kernel void k(device float* p [[buffer(0)]], uint id [[thread_position_in_grid]]) {\n"
     "  device float* q = p;\n  q[id] = 1.0;\n}\n",
     "local pointer 'q' is not supported; index the buffer or variable it points to instead", 2, 1},
    {"ReadOfAReadTextureAtALevel",
     "kernel void k(texture2d<float, access::read> t [[texture(0)]], device float4* o [[buffer(0)]]) {\n"
     "  o[0] = t.read(uint2(0), 0);\n  o[1] = t.read(uint2(0), 1);\n}\n",
     "read of texture 't' at a mip level other than 0 is unsupported: a texture with access::read, access::write "
     "or access::read_write has one mip level in WebGPU",
     3, 1},
    {"FileScopeArrayWithoutASize",
     "constant float a[] = {1.0};\nconstant float b[];\nkernel void k(device float* o [[buffer(0)]]) { o[0] = a[0]; }\n",
     "the size of array 'b' is not a constant of integer literals and + - * / without parentheses; write the number "
     "of elements",
     2, 1},
    {"TemplateCalledWithoutItsArguments",
     "template<typename T>\nT twice(T x) { return x * T(2); }\n"
     "kernel void k(device uint* o [[buffer(0)]]) {\n  o[1] = twice<uint>(o[0]);\n  o[0] = twice(o[0]);\n}\n",
     "function template 'twice' is called without template arguments; write them, as in twice<T>(...)", 5, 1},
    {"HelperReferenceParameterOnItsLine",
     "float twice(float a,\n            thread float& r) {\n  return a * 2.0;\n}\n"
     "kernel void k(device float* o [[buffer(0)]]) { float x = 1.0; o[0] = twice(x, x); }\n",
     "helper reference parameters are unsupported", 2, 1},
};

class ConstructMessages : public ::testing::TestWithParam<MessageCase> {};

// Only the first diagnostic is pinned, so a refusal may be followed by others without failing the
// row. That makes the order of diagnostics matter: the named construct has to come first.
TEST_P(ConstructMessages, NameTheConstructAtItsLine) {
  const MessageCase& c = GetParam();
  Compiled compiled = compile_msl(c.source);
  // On an unexpected success there is no error to show, so the WGSL is printed instead.
  ASSERT_FALSE(compiled.ok) << compiled.wgsl;
  ASSERT_FALSE(compiled.diagnostics.empty());
  EXPECT_EQ(compiled.diagnostics[0].message, c.message);
  EXPECT_EQ(compiled.diagnostics[0].line, c.line) << compiled.diagnostics[0].message;
  if (c.column > 0) EXPECT_EQ(compiled.diagnostics[0].column, c.column) << compiled.diagnostics[0].message;
  // The overall error can carry more than the message, such as the "Parse error: " prefix and the
  // line number that parse errors get, so it is searched and not compared.
  EXPECT_NE(compiled.error.find(c.message), std::string::npos) << compiled.error;
}

// The prefix makes this suite Table/ConstructMessages, so the plain tests below can use the name
// ConstructMessages beside it. A filter of ConstructMessages.* picks only those plain tests, not
// the table.
INSTANTIATE_TEST_SUITE_P(Table, ConstructMessages, ::testing::ValuesIn(kMessages),
                         [](const ::testing::TestParamInfo<MessageCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ConstructMessages, FlatSumOfManyTermsCompiles) {
  // Both counts stay below the limit of 1024 operations. 257 terms make 256 operations, so a tree
  // counted one level per operator would already reach the nesting limit of 256, and 1000 terms
  // would go far past it. Both must compile because operators in a flat chain do not count as
  // nesting.
  for (int terms : {257, 1000}) {
    Compiled compiled =
        compile_msl("kernel void k(device float* a [[buffer(0)]]) {\n  a[0] = " + chain(" + ", terms) + ";\n}\n");
    ASSERT_TRUE(compiled.ok) << terms << " terms: " << compiled.error;
    // Left-associative chains print flat, so the WGSL parser sees no nesting either.
    EXPECT_NE(compiled.wgsl.find("a[0] = (a[1] + a[1] + a[1] + "), std::string::npos) << terms;
  }
}

TEST(ConstructMessages, PointerArithmeticOnABufferParameterNamesIt) {
  // The first row also declares a local pointer, which has a message of its own in the table; here
  // the arithmetic in its initializer must be the one reported. The other rows cover compound
  // assignment, increment and a dereferenced difference.
  const struct {
    const char* body;
    const char* op;
  } cases[] = {{"device float* p = out + id;\n  p[0] = 1.0;", "+"},
               {"out += 2;\n  out[0] = 1.0;", "+="},
               {"out++;\n  out[0] = 1.0;", "++"},
               {"*(out - 1) = 2.0;", "-"}};
  for (const auto& c : cases) {
    Compiled compiled = compile_msl(std::string("kernel void k(device float* out [[buffer(0)]], uint id "
                                                "[[thread_position_in_grid]]) {\n  ") +
                                    c.body + "\n}\n");
    ASSERT_FALSE(compiled.ok) << c.body;
    // The whole error is compared here, so this refusal must come without any prefix or line
    // suffix.
    EXPECT_EQ(compiled.error, std::string("pointer arithmetic ('") + c.op +
                                  "') on buffer parameter 'out' is unsupported; index it instead (out[i])")
        << c.body;
    // Told at the line of the statement it was met in.
    ASSERT_FALSE(compiled.diagnostics.empty());
    EXPECT_EQ(compiled.diagnostics[0].line, 2) << c.body;
    // The statement is indented by two spaces, yet column 1 is expected, because this refusal
    // knows only the line.
    EXPECT_EQ(compiled.diagnostics[0].column, 1) << c.body;
  }
  // Indexing stays what it was.
  EXPECT_TRUE(compile_msl("kernel void k(device float* out [[buffer(0)]], uint id [[thread_position_in_grid]]) {\n"
                          "  out[id + 1] = out[id] + 1.0;\n}\n")
                  .ok);
}

}  // namespace
