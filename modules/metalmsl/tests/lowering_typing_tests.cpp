// Typing and implicit conversions of lowered expressions and statements.
#include "lower_fixture.h"

#include <gtest/gtest.h>

namespace {

// Checks which types and conversions lowering gives to expressions and statements, by comparing
// dumps of the lowered tree. Most snippets are placed in the body of one function f, whose
// parameters offer a value of each needed type, and the last statement is dumped. In a dump, the
// text after a colon is the Metal type of the node, while conversions appear as calls to WGSL
// types. Tests that depend on the whole program lower their own source.
constexpr const char* kPrelude = R"(
struct S { float4 color; float weights[8]; };
float helper_value() { return 1.0; }
)";

// The order matters: points is parameter 10 of function 1, after helper_value, which gives the
// name _tarvo_pointer_1_10 in the expected texts.
constexpr const char* kParams =
    "float x, int n, float4 v, float3 v3, float3 w3, int3 i3, float4x4 proj, "
    "float4x4 view, float3x3 m3, S s, device float4* points";

struct TypingCase {
  const char* statements;
  const char* lowered;  // dump of the body's last statement
};

std::string last_statement(const std::string& statements, std::vector<std::string>* errors = nullptr) {
  LoweredSource lowered(std::string(kPrelude) + "void f(" + kParams + ") {" + statements + "}");
  EXPECT_TRUE(lowered.parse_errors().empty()) << statements;
  if (errors) *errors = lowered.errors();
  else EXPECT_TRUE(lowered.errors().empty()) << statements << ": " << lowered.errors()[0];
  const MslFunction* function = lowered.function("f");
  if (!function || !function->body.last) return "<none>";
  return dump_stmt(function->body.last);
}

TEST(LoweringTyping, ConversionsAndOperatorTypes) {
  // WGSL has no implicit conversions between int, uint, float and bool variables, so each one is
  // written out: a bool from a number becomes a comparison with 0, and a scalar beside a vector is
  // widened. The right side of a shift becomes u32. For a[helper_value()] += 1.0 the index goes
  // into _msl_tmp0, since the expanded form names the element twice and would otherwise call the
  // function twice.
  const TypingCase cases[] = {
      {"uint u = 5;", "(var u u32 (u32 5:int):uint)"},
      {"uint u = 5u;", "(var u u32 (u32 5:uint):uint)"},
      {"bool b = x;", "(var b bool (!= x:float 0:int):bool)"},
      {"bool3 b = v3;", "(var b vec3<bool> (!= v3:float3 (vec3f 0:int):float3):bool3)"},
      {"float3 c = n;", "(var c vec3f (vec3f (f32 n:int):float):float3)"},
      {"i3 + 1.5;", "(expr (+ i3:int3 (vec3i (i32 1.5:float):int):int3):int3)"},
      {"v += x;", "(expr (= v:float4 (+ v:float4 (vec4f x:float):float4):float4):float4)"},
      {"float a[4]; a[helper_value()] += 1.0;",
       "(expr (= ([] a:float[4] _msl_tmp0:float):float (+ ([] a:float[4] _msl_tmp0:float):float 1:float):float):float)"},
      {"v3 < w3;", "(expr (< v3:float3 w3:float3):bool3)"},
      {"n << 2;", "(expr (<< n:int (u32 2:int):uint):int)"},
      {"float4x4 m;", "(var m mat4x4f _)"},
      {"v.xyz;", "(expr (swizzle v:float4 xyz):float3)"},
      {"v.st;", "(expr (swizzle v:float4 st))"},
      {"s.color;", "(expr (. s:S color):float4)"},
      {"x && n;", "(expr (&& (!= x:float 0:int):bool (!= n:int 0:int):bool):bool)"},
      {"float2 p = float2(n, 1);", "(var p vec2f (vec2f (f32 n:int):float (f32 1:int):float):float2)"},
      {"n > 0 ? x : n;", "(expr (? (> n:int 0:int):bool x:float (f32 n:int):float):float)"},
      // A product of float matrices is typed, so it initializes a matrix.
      {"float4x4 mvp = proj * view;", "(var mvp mat4x4f (* proj:float4x4 view:float4x4):float4x4)"},
      {"float4 r = proj * v;", "(var r vec4f (* proj:float4x4 v:float4):float4)"},
      // Indexing arrays and pointers of vectors gives the vector.
      {"float4 q[2]; float4 e = q[1];", "(var e vec4f ([] q:float4[2] 1:int):float4)"},
      {"float4 e = points[n];", "(var e vec4f ([] _tarvo_pointer_1_10 n:int):float4)"},
      {"s.weights[2];", "(expr ([] (. s:S weights):float[8] 2:int):float)"},
      {"v[1];", "(expr ([] v:float4 1:int):float)"},
      {"proj[1];", "(expr ([] proj:float4x4 1:int):float4)"},
      {"return;", "(return _ -> void)"},
  };
  for (const auto& c : cases) EXPECT_EQ(last_statement(c.statements), c.lowered) << c.statements;
}

TEST(LoweringTyping, EntryPointBufferOfVectorsIndexesToVectors) {
  // An entry-point buffer keeps its own name, points, where a helper's pointer parameter is read
  // through a generated binding name.
  LoweredSource lowered(
      "vertex float4 vs(device float4* points [[buffer(0)]], uint id [[vertex_id]]) "
      "{ float4 p = points[id]; return p; }");
  ASSERT_TRUE(lowered.ok()) << lowered.errors()[0];
  EXPECT_EQ(lowered.body("vs"), "(var p vec4f ([] points:float4* id:uint):float4) (return p:float4 -> float4)");
}

TEST(LoweringTyping, HalfMatrixFromFloatMatrixRegistersQuantizer) {
  // WGSL has no half matrix without an extension, so h is stored as mat3x3f and only its recorded
  // type says half3x3. The registered support function rounds the matrix to half precision one
  // column at a time, as quantizeToF16 takes scalars and vectors but no matrices.
  LoweredSource lowered(std::string("void f(float3x3 m3) { half3x3 h = m3; }"));
  ASSERT_TRUE(lowered.ok()) << lowered.errors()[0];
  EXPECT_EQ(lowered.body("f"), "(var h mat3x3f (mat3x3f m3:float3x3):half3x3)");
  const MslProgram& program = lowered.program();
  ASSERT_EQ(program.support_function_count, 1);
  EXPECT_STREQ(program.support_functions[0].name, "_msl_quantize_half_mat3x3");
  EXPECT_STREQ(program.support_functions[0].text,
               "fn _msl_quantize_half_mat3x3(value: mat3x3f) -> mat3x3f { return mat3x3f(quantizeToF16(value[0]), "
               "quantizeToF16(value[1]), quantizeToF16(value[2])); }");
}

TEST(LoweringTyping, PointerFormalReadsBytesFromWords) {
  LoweredSource lowered("uint g(device uchar* p, int i) { return p[i]; }");
  ASSERT_TRUE(lowered.ok()) << lowered.errors()[0];
  // WGSL has no 8-bit type, so the byte is cut out of a 32-bit word. For i = 5 the word index is 5
  // / 4 = 1, the shift is (5 % 4) * 8 = 8 bits, and the mask of 255 keeps the one byte.
  EXPECT_EQ(lowered.body("g"),
            "(return (& (>> ([] _tarvo_pointer_0_0 (/ (u32 i:int):uint (u32 4:int):uint):uint):uint "
            "(* (% (u32 i:int):uint (u32 4:int):uint):uint (u32 8:int):uint):uint):uint "
            "(u32 255:int):uint):uint -> uint)");
}

TEST(LoweringTyping, ErrorTexts) {
  struct ErrorCase {
    const char* source;
    const char* error;
  };
  const ErrorCase cases[] = {
      {"void f() { { int a = 1; } }", "unsupported statement construct"},
      {"float g(device float* p) { device float* q = p; return 0.0; }",
       "pointer formal supports indexed read only; pointer arithmetic, escape and writes are unsupported"},
      {"void f(float4 v) { float4x4 m = v; }", "unsupported MSL matrix conversion shape"},
      {"void f(half3x3 a, float b) { half3x3 r = a * b; }", "unsupported half matrix operation or conversion"},
      {"void f(half3x3 a, float b) { a = b; }", "unsupported half matrix assignment conversion"},
      {"float g(SwiftUI::Layer layer) { layer; return 0.0; }",
       "layer formal supports sample(position) and layer helper forwarding only"},
  };
  for (const auto& c : cases) {
    LoweredSource lowered(c.source);
    EXPECT_FALSE(lowered.ok()) << c.source;
    // Stops the test before element 0 of an empty list could be read.
    ASSERT_FALSE(lowered.errors().empty()) << c.source;
    EXPECT_EQ(lowered.errors()[0], c.error) << c.source;
  }
}

TEST(LoweringTyping, InfinityUsesSupportFunction) {
  LoweredSource lowered("float f() { return INFINITY; }");
  ASSERT_TRUE(lowered.ok());
  // WGSL has no literal for infinity, so the constant turns into a call to a support function that
  // must be registered with the program.
  EXPECT_EQ(lowered.body("f"), "(return (builtin _tarvo_positive_infinity):float -> float)");
  EXPECT_STREQ(lowered.program().support_functions[0].name, "_tarvo_positive_infinity");
}

TEST(LoweringStatements, ControlFlowShapes) {
  // A missing part of a for header prints as an underscore. A single statement without braces
  // gives the same kind of list as a braced body, so later stages see one shape.
  const TypingCase cases[] = {
      {"for (int i = 0; i < n; i++) { x = x + 1.0; }",
       "(for (var i i32 0:int) (< i:int n:int):bool (post++ i:int):int "
       "((expr (= x:float (+ x:float 1:float):float):float)))"},
      {"int i = 0; for (; ; i++) break;", "(for _ _ (post++ i:int):int ((break)))"},
      {"int i = 0; for (i = 1; ; ) continue;", "(for (expr (= i:int 1:int):int) _ _ ((continue)))"},
      {"while (n > 0) n--;", "(while (> n:int 0:int):bool ((expr (post-- n:int):int)))"},
      {"do { n++; } while (n < 3);", "(do (< n:int 3:int):bool ((expr (post++ n:int):int)))"},
      {"if (x > 0.0) discard_fragment(); else return;",
       "(if (> x:float 0:float):bool ((discard)) ((return _ -> void)))"},
      {"switch (n) { case 1: x = 2.0; break; default: break; }",
       "(switch n:int (case 1:int ((expr (= x:float 2:float):float) (break))) (default ((break))))"},
      {"int a = 1, b = a;", "(var b i32 a:int)"},
      {"float arr[2] = {1, 2};", "(var arr f32[2] (array (f32 1:int):float (f32 2:int):float))"},
  };
  for (const auto& c : cases) EXPECT_EQ(last_statement(c.statements), c.lowered) << c.statements;
}

TEST(LoweringStatements, SwitchKeepsThirtyTwoClauses) {
  std::string body = "switch (n) {";
  for (int i = 0; i < 40; ++i) body += " case " + std::to_string(i) + ": break;";
  body += " }";
  LoweredSource lowered("void f(int n) {" + body + "}");
  ASSERT_TRUE(lowered.ok());
  // The cast is unchecked; it holds because the switch is the only statement in the body.
  auto* choice = static_cast<const MslSwitchStmt*>(lowered.function("f")->body.first);
  EXPECT_EQ(choice->clause_count, 32);
}

TEST(LoweringStatements, ThreadgroupArrayBecomesModuleVariable) {
  LoweredSource lowered(
      "kernel void k(uint i [[thread_position_in_grid]]) { threadgroup float tile[64]; "
      "tile[i] = 1.0; }");
  ASSERT_TRUE(lowered.ok()) << lowered.errors()[0];
  const MslProgram& program = lowered.program();
  ASSERT_EQ(program.global_count, 1);
  EXPECT_STREQ(program.globals[0].name, "tile");
  EXPECT_EQ(program.globals[0].is_threadgroup, 1);
  EXPECT_EQ(program.globals[0].array_length, 64);
  // The declaration of tile moves out to the module, since WGSL allows workgroup variables only
  // there. Just the assignment remains in the body.
  EXPECT_EQ(lowered.function("k")->body.count, 1u);
}

TEST(LoweringStatements, NinthErrorIsDropped) {
  std::string body;
  // Each empty block is an unsupported statement and adds one error. Lowering carries on after
  // each, and the list stops at 8.
  for (int i = 0; i < 9; ++i) body += "{ }";
  LoweredSource lowered("void f() {" + body + "}");
  EXPECT_EQ(lowered.errors().size(), 8u);
}

}  // namespace
