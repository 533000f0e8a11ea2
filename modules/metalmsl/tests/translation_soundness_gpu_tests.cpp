// Valid Metal that used to become invalid WGSL or a wrong value: every text here goes through
// Dawn's validator, and the ones that compute run on lavapipe against values worked out by hand.
#include "compile_fixture.h"
#include "dawn_session.h"
#include "metadata_compute.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace tarvo::webgpu_test;

// Each pass puts one more call around the whole text so far: two levels of "hypot(" and ", 1.0)"
// around "o[0]" give hypot(hypot(o[0], 1.0), 1.0), and zero levels give the innermost text alone.
// The text grows by a fixed amount per level, so the source stays short at the 16 levels used
// below, while a translation that printed an operand twice per level would hold 65536 copies of
// the innermost one.
std::string nested(const char* open, const char* close, const char* innermost, int levels) {
  std::string text = innermost;
  for (int i = 0; i < levels; ++i) text = open + text + close;
  return text;
}

// One row of the table. The two lists default to empty, and empty means "not checked", so a row
// can't use them to demand that the metadata lists nothing. The name becomes part of a GoogleTest
// test name, so it must be unique in the table and made of letters, digits and underscores.
struct ValidCase {
  const char* name;
  std::string source;
  // When given, the metadata's functions, in order.
  std::vector<std::string> functions = {};
  // When given, "binding name access visibility" for every storage binding, then "entry
  // parameter access" for every entry point's storage buffer parameter, in metadata order.
  std::vector<std::string> storage_access = {};
};

// Keeps the metadata's order, so a comparison with the result also fixes the order of the
// functions. The metadata is const here, so indexing can't add a missing key: "functions" has to
// be present.
std::vector<std::string> function_names(const nlohmann::json& metadata) {
  std::vector<std::string> names;
  for (const auto& function : metadata["functions"]) names.push_back(function["name"]);
  return names;
}

// An entry point's access to a storage buffer is its parameter's when told there, else its binding's.
std::vector<std::string> storage_access(const nlohmann::json& metadata) {
  // Access of each storage binding by binding number. The loop over the bindings has to fill it
  // before the loop over the functions looks anything up.
  std::map<uint32_t, std::string> binding_access;
  std::vector<std::string> lines;
  for (const auto& binding : metadata["bindings"]) {
    // Bindings of another type get no line and no entry in the map, which is also what later
    // leaves their parameters out.
    if (binding["type"] != "storage") continue;
    binding_access[binding["binding"].get<uint32_t>()] = binding["access"];
    lines.push_back("binding " + binding["name"].get<std::string>() + " " + binding["access"].get<std::string>() + " " +
                    binding["visibility"].get<std::string>());
  }
  for (const auto& function : metadata["functions"]) {
    // Helper functions have an empty qualifier; the lines are wanted for entry points.
    if (function["qualifier"] == "") continue;
    for (const auto& parameter : function["parameters"]) {
      const auto& resource = parameter["resource"];
      // Parameters such as a thread position are not bound to a buffer, and textures have another
      // kind, so both are passed over before the binding number is read.
      if (!resource.is_object() || resource["kind"] != "buffer") continue;
      auto found = binding_access.find(resource["binding"].get<uint32_t>());
      // A buffer that is not a storage binding ends here: in SharedBufferAccessToldPerEntryPoint,
      // "scale" is a buffer parameter of k, yet the expected list has no line for it.
      if (found == binding_access.end()) continue;
      // The parameter's own access has to win, because one binding can serve two entry points with
      // different needs. In BufferReadByAVertexFunctionAndWrittenByAKernel the binding "data" is
      // read_write, yet the vertex function v must be reported as "read"; falling back to the
      // binding alone would give it "read_write".
      std::string access = resource.contains("access") ? resource["access"].get<std::string>() : found->second;
      lines.push_back(function["name"].get<std::string>() + " " + parameter["name"].get<std::string>() + " " + access);
    }
  }
  return lines;
}

// Each row is a whole Metal source that must translate; these texts are compiled but their kernels
// are not run, so a wrong value would go unnoticed here and belongs in the ComputesAsMetal tests.
// Three kinds of row also pin the metadata: prototypes without a body must not be listed
// (PrototypeLeftOutOfTheMetadata expects just "twice" and "k"), overloads get their parameter type
// added ("target" becomes "target_float" and "target_float2", while "mod" keeps its name), and
// shared buffers list their access per entry point.
const ValidCase kValid[] = {
    {"BuffersAndTexturesNamedLikeWgslWords",
     "kernel void k(device float* storage [[buffer(0)]], device const float* filter [[buffer(1)]],\n"
     "              device float* loop [[buffer(2)]], device float* enable [[buffer(3)]],\n"
     "              texture2d<float> meta [[texture(0)]], uint id [[thread_position_in_grid]]) {\n"
     "  storage[id] = filter[id] + meta.read(uint2(0, 0)).x;\n  loop[id] = enable[id];\n}\n"},
    {"ParameterAndLocalsNamedUniformOrMatch",
     "kernel void k(constant float& uniform [[buffer(0)]], device float* o [[buffer(1)]],\n"
     "              uint id [[thread_position_in_grid]]) {\n"
     "  float match = uniform * 2.0;\n  float select = match + 1.0;\n  float vec4f = select > 2.0 ? select : 0.0;\n"
     "  o[id] = vec4f;\n}\n"},
    {"StructMembersNamedLikeSwizzles",
     "struct U { uint x; float r; uint4 rgba; };\n"
     "kernel void k(constant U& u [[buffer(0)]], device float* o [[buffer(1)]], uint id [[thread_position_in_grid]]) {\n"
     "  uint uintValue = id;\n  o[id] = u.x * uintValue + u.r + float(u.rgba.w);\n}\n"},
    {"NestedRewritesOfOneOperand",
     "kernel void k(device float* o [[buffer(0)]]) {\n  o[1] = " +
         nested("length_squared(float2(", ", 1.0))", "o[0]", 16) +
         ";\n  o[2] = " + nested("hypot(", ", 1.0)", "o[0]", 16) + ";\n  o[3] = float(isnan(" +
         nested("distance_squared(float2(", ", 1.0), float2(2.0))", "o[0]", 16) + "));\n}\n"},
    {"LoopConditionsWithNestedRewrites", "kernel void k(device float* o [[buffer(0)]]) {\n  int n = 0;\n  while (" +
                                             nested("length_squared(float2(", ", 1.0))", "o[0]", 16) +
                                             " > 2.0 && n < 4) {\n    n++;\n    o[0] *= 0.5;\n  }\n"
                                             "  for (int i = 0; !isnan(" +
                                             nested("hypot(", ", 1.0)", "o[0]", 16) +
                                             ") && i < 3; i++) {\n    o[1] += 1.0;\n  }\n}\n"},
    {"StageWrittenAsAnAttribute",
     "[[kernel]] void k(device float* o [[buffer(0)]], uint id [[thread_position_in_grid]]) {\n  o[id] = 1.0;\n}\n"},
    {"PrototypeNeverDefinedNorCalled",
     "float helper(float x);\nkernel void k(device float* o [[buffer(0)]]) {\n  o[0] = 1.0;\n}\n"},
    {"EmptyStruct", "struct Empty {};\nkernel void k(device float* o [[buffer(0)]]) {\n  Empty e;\n  o[0] = 1.0;\n}\n"},
    {"DereferencedBufferPointer",
     "kernel void k(device float* o [[buffer(0)]], device const float4* v [[buffer(1)]]) {\n  *o = (*v).y;\n"
     "  float x = *o;\n  o[1] = x;\n}\n"},
    {"DirectAndListInitialization",
     "kernel void k(device float* o [[buffer(0)]], uint id [[thread_position_in_grid]]) {\n  float2 v(1.0, 2.0);\n"
     "  float3 w{v, 3.0};\n  float2x2 m = {float2(1.0, 2.0), float2(3.0, 4.0)};\n  float a[] = {1.0, 2.0, 3.0};\n"
     "  float2x2 r = float2x2(v.x, -v.y, v.y, v.x);\n  o[id] = v.x + w.z + m[1][0] + a[2] + (r * v).y;\n}\n"},
    {"ScalarWrittenToATexture",
     "kernel void k(texture2d<float, access::write> t [[texture(0)]], uint2 gid [[thread_position_in_grid]]) {\n"
     "  t.write(0.5, gid);\n}\n"},
    {"VectorsShiftedByScalars",
     "kernel void k(device uint4* o [[buffer(0)]], uint id [[thread_position_in_grid]]) {\n  uint4 v = uint4(id);\n"
     "  v = v << 2;\n  int4 w = int4(v) >> 1;\n  v <<= 1u;\n  o[id] = v + uint4(w);\n}\n"},
    {"BufferWrittenByAKernelAndReadByAVertexFunction",
     "struct V { float4 p [[position]]; };\n"
     "kernel void k(device float* data [[buffer(0)]], uint id [[thread_position_in_grid]]) {\n  data[id] = 1.0;\n}\n"
     "vertex V v(const device float* data [[buffer(0)]], uint vid [[vertex_id]]) {\n  V o;\n"
     "  o.p = float4(data[vid]);\n  return o;\n}\n"},
    {"BufferReadByAVertexFunctionAndWrittenByAKernel",
     "struct V { float4 p [[position]]; };\n"
     "vertex V v(const device float* data [[buffer(0)]], uint vid [[vertex_id]]) {\n  V o;\n"
     "  o.p = float4(data[vid]);\n  return o;\n}\n"
     "kernel void k(device float* data [[buffer(0)]], uint id [[thread_position_in_grid]]) {\n  data[id] = 1.0;\n}\n",
     {},
     {"binding data read_write kernel", "v data read", "k data read_write"}},
    {"SharedBufferAccessToldPerEntryPoint",
     "struct V { float4 p [[position]]; };\n"
     "kernel void k(device float* data [[buffer(0)]], constant float& scale [[buffer(1)]],\n"
     "              uint id [[thread_position_in_grid]]) {\n  data[id] *= scale;\n}\n"
     "vertex V v(const device float* data [[buffer(0)]], device const float* more [[buffer(2)]],\n"
     "           uint vid [[vertex_id]]) {\n  V o;\n  o.p = float4(data[vid] + more[vid]);\n  return o;\n}\n",
     {"k", "v"},
     {"binding data read_write kernel", "binding more read vertex", "k data read_write", "v data read", "v more read"}},
    {"LocalDeclaredOverASharedBufferInAVertexFunction",
     "struct V { float4 p [[position]]; };\n"
     "kernel void k(device float* data [[buffer(0)]], uint id [[thread_position_in_grid]]) {\n  data[id] = 1.0;\n}\n"
     "vertex V v(const device float* data [[buffer(0)]], uint vid [[vertex_id]]) {\n  V o;\n"
     "  o.p = float4(data[vid]);\n  if (vid > 0) {\n    float data = 2.0;\n    o.p.x = data;\n  }\n  return o;\n}\n"},
    {"LocalDeclaredOverAnOuterOneInABlock",
     "kernel void k(device int* o [[buffer(0)]], uint id [[thread_position_in_grid]]) {\n  int n = 7;\n"
     "  if (id > 0) {\n    float n = 1.5;\n    o[1] = int(n);\n  }\n  for (uint i = 0; i < 2; i++) {\n"
     "    half n = 2.5h;\n    o[2] = int(n);\n  }\n  o[0] = n / 2;\n}\n"},
    {"MatricesFromOneScalar",
     "kernel void k(device float* o [[buffer(0)]]) {\n  float4x4 m = float4x4(1.0);\n  half2x3 h = half2x3(o[1]);\n"
     "  float3x3 i(2);\n  o[0] = m[1][1] + float(h[1][1]) + i[2][2];\n}\n"},
    {"PrototypeLeftOutOfTheMetadata",
     "float helper(float x);\nfloat twice(float x) { return 2.0 * x; }\nfloat unused(float x);\n"
     "kernel void k(device float* o [[buffer(0)]]) {\n  o[0] = twice(1.0);\n}\n",
     {"twice", "k"}},
    {"CompoundAssignmentsToComputedPlaces",
     "struct P { half h; float2 f; };\nuint pick(uint i) { return i % 4u; }\n"
     "kernel void k(device float* o [[buffer(0)]], device int* n [[buffer(1)]], uint id [[thread_position_in_grid]]) {\n"
     "  o[pick(id)] += 1;\n  n[pick(id)] *= 1.5;\n  P p[4];\n  p[pick(id)].h += 1.0;\n  p[pick(id)].f.y -= 2;\n"
     "  uchar4 c = uchar4(1);\n  c[pick(id)] <<= 7;\n  o[4] = float(p[0].h) + p[1].f.y + float(c.x);\n}\n"},
    // Shapes taken from real files that came back as a WGSL validator's report.
    {"MatrixFromNestedBraces",
     "constant float2x2 turn = {{0.0, 1.0}, {-1.0, 0.0}};\n"
     "kernel void k(device float* o [[buffer(0)]], uint id [[thread_position_in_grid]]) {\n"
     "  float3x3 m = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};\n  int n = 2;\n  float2x2 v = {{n, 1}, {}};\n"
     "  o[id] = m[1][1] + m[2][2] + turn[1][0] + v[0][0];\n}\n"},
    {"CompoundAssignmentToAHalfVectorFromAFloatArray",
     "constant float weights[3] = {0.25, 0.5, 0.25};\ntypedef float Real;\n"
     "kernel void k(device float* o [[buffer(0)]], uint id [[thread_position_in_grid]]) {\n"
     "  half3 c = half3(0.0h);\n  Real r = 2.0;\n  for (int i = 0; i < 3; i++) {\n"
     "    c += half3(o[i]) * weights[i];\n  }\n  c += r;\n  c.x *= r;\n  o[id] = float(c.y);\n}\n"},
    {"BuffersWithoutIndexes",
     "kernel void k(device float* o, constant float& scale, device const float* n [[buffer(0)]],\n"
     "              uint id [[thread_position_in_grid]]) {\n  o[id] = n[id] * scale;\n}\n"},
    {"SignedComparedWithUnsigned",
     "constant uint limit [[function_constant(0)]];\nconstant uint lanes = 4;\n"
     "kernel void k(device int* o [[buffer(0)]], uint id [[thread_position_in_grid]]) {\n"
     "  int i = int(id) - 2;\n  if (i < limit) {\n    o[id] = 1;\n  }\n  if (-1 < id && i < lanes) {\n"
     "    o[id] += 2;\n  }\n  uint2 u = uint2(-3, 1);\n  o[id] += int(u.x);\n}\n"},
    {"ThreadgroupArraysOfOneNameInTwoKernels",
     "kernel void a(device uint* o [[buffer(0)]], uint id [[thread_position_in_grid]],\n"
     "              uint l [[thread_index_in_threadgroup]]) {\n  threadgroup uint sh[64];\n  sh[l] = id;\n"
     "  threadgroup_barrier(mem_flags::mem_threadgroup);\n  o[id] = sh[63 - l];\n}\n"
     "kernel void b(device uint* o [[buffer(0)]], uint id [[thread_position_in_grid]],\n"
     "              uint l [[thread_index_in_threadgroup]]) {\n  threadgroup uint sh[64];\n  sh[l] = id * 2;\n"
     "  threadgroup_barrier(mem_flags::mem_threadgroup);\n  o[id] = sh[l];\n}\n"
     "kernel void c(device float* f [[buffer(1)]], uint l [[thread_index_in_threadgroup]]) {\n"
     "  threadgroup float sh[32];\n  sh[l % 32] = 1.0;\n  f[l] = sh[0];\n}\n"},
    {"ThreadgroupAtomic",
     "kernel void k(device int* o [[buffer(0)]], uint id [[thread_position_in_grid]],\n"
     "              uint l [[thread_index_in_threadgroup]]) {\n  threadgroup atomic_int x;\n"
     "  threadgroup atomic_uint counts[4];\n"
     "  if (l == 0) atomic_store_explicit(&x, 0, memory_order_relaxed);\n"
     "  threadgroup_barrier(mem_flags::mem_threadgroup);\n  atomic_fetch_add_explicit(&x, 1, memory_order_relaxed);\n"
     "  atomic_fetch_add_explicit(&counts[l % 4], 1u, memory_order_relaxed);\n"
     "  threadgroup_barrier(mem_flags::mem_threadgroup);\n  o[id] = atomic_load_explicit(&x, memory_order_relaxed);\n}\n"},
    {"FileScopeArraySizedByItsList",
     "static constant float a[] = {1.0, 2.0, 3.0, 4.0};\nconstant int b[] = {5, 6};\n"
     "kernel void k(device float* o [[buffer(0)]], uint id [[thread_position_in_grid]]) {\n"
     "  o[id] = a[id % 4] + float(b[1]);\n}\n"},
    {"ReadAndWriteTexturesInHelpersAndAtLevelZero",
     "float4 fetch(texture2d<float, access::read> t, uint2 p) { return t.read(p, 0); }\n"
     "void put(texture2d<float, access::write> t, float4 c, uint2 p) { t.write(c, p, 0); }\n"
     "kernel void k(texture2d<float, access::read> src [[texture(0)]],\n"
     "              texture2d<float, access::write> dst [[texture(1)]], uint2 gid [[thread_position_in_grid]]) {\n"
     "  float4 c = fetch(src, gid);\n  dst.write(c + src.read(gid, 0), gid, 0);\n  put(dst, c, gid);\n}\n"},
    {"HelpersNamedLikeWgslWords",
     "float mod(float a, float b) { return a - b * floor(a / b); }\nfloat get(float a) { return a + 1.0; }\n"
     "float filter(float a) { return a * 2.0; }\nfloat meta(float a) { return a; }\nfloat target(float a) { return -a; }\n"
     "float target(float2 a) { return -a.x; }\n"
     "kernel void k(device float* o [[buffer(0)]], uint id [[thread_position_in_grid]]) {\n"
     "  o[id] = mod(float(id), 3.0) + get(1.0) + filter(1.0) + meta(2.0) + target(1.0) + target(float2(1.0));\n}\n",
     {"mod", "get", "filter", "meta", "target_float", "target_float2", "k"}},
};

// Carries no state of its own: the row comes from GetParam(), and each row is reported as a
// separate test, so one failing shape does not hide the others.
class ValidMetal : public ::testing::TestWithParam<ValidCase> {};

// The checks run from the most basic to the most specific: the translation succeeded, its size is
// bounded, then the metadata is parsed and compared. A failed compilation ends the test at the
// first step, with the error and the source printed, since the WGSL and the metadata mean nothing
// after it.
TEST_P(ValidMetal, BecomesWgslDawnAccepts) {
  const ValidCase& c = GetParam();
  Compiled compiled = compile_msl(c.source);
  ASSERT_TRUE(compiled.ok) << compiled.error << "\n" << c.source;
  // Each operand is printed once, so the text stays within a small multiple of the source.
  EXPECT_LT(compiled.wgsl.size(), 8 * c.source.size() + 4096) << compiled.wgsl;
  // The default parse throws on malformed text, which GoogleTest reports as a failure of this row,
  // so the metadata has to be valid JSON even for rows that give no expectation about it.
  const nlohmann::json metadata = nlohmann::json::parse(compiled.metadata);
  if (!c.functions.empty()) EXPECT_EQ(function_names(metadata), c.functions);
  if (!c.storage_access.empty()) EXPECT_EQ(storage_access(metadata), c.storage_access);
}

// Names the instances after their rows in place of the default running numbers, so a test is
// called Table/ValidMetal.BecomesWgslDawnAccepts/EmptyStruct and can be filtered by that name even
// when rows are added or moved.
INSTANTIATE_TEST_SUITE_P(Table, ValidMetal, ::testing::ValuesIn(kValid),
                         [](const ::testing::TestParamInfo<ValidCase>& info) { return std::string(info.param.name); });

// Shared by the tests that execute a kernel and compare numbers. SetUp opens the session, then a
// test hands its source and its buffers' bytes to run and decodes the bytes that come back.
// GoogleTest builds a new fixture object for each test, so each one has its own session and no
// buffers carry over.
class ComputesAsMetal : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so run is not reached with a
  // session that failed to open.
  void SetUp() override {
    session_ = VulkanSession::open();
    ASSERT_TRUE(session_.error.empty()) << session_.error;
  }

  // Buffers are matched by the parameter names of the kernel, both in data and in the result, so
  // renaming a parameter in a source means renaming its key too. The number of threads is width
  // times groups: width 4 with 2 groups gives ids 0 to 7. Output buffers are passed in as zeroed
  // vectors, whose length sets how much room the kernel has to write.
  std::map<std::string, std::vector<uint8_t>> run(const std::string& source, int32_t width, uint32_t groups,
                                                  std::map<std::string, std::vector<uint8_t>> data) {
    Compiled compiled = compile_kernel(source, width, 1, 1);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in
    // functions returning void.
    EXPECT_TRUE(compiled.ok) << compiled.error;
    return runWithMetadataBindings(session_, compiled, groups, std::move(data));
  }

  VulkanSession session_;
};

// Conversions to Metal's 8- and 16-bit integers truncate (sign-extending char and short),
// arithmetic in them wraps at their width, and a narrow scalar is promoted to int before it is
// shifted or negated.
TEST_F(ComputesAsMetal, NarrowIntegersTruncateAndWrap) {
  // Each thread reads one input and writes 14 results from id * 14 on, so threads don't overlap.
  // Results stored in a narrow variable are cut: for x = 255, uchar(x) + 1 is 256 and b holds 0.
  // Results 8 and 9 go straight to an int and must not be cut: uchar(255) << 4 stays 4080. The
  // last two chain their steps: e is 255 << 2 = 1020, cut to 252; w is 252 << 3 = 2016, cut to
  // 224, and 224 + 250 = 474 is cut to 218.
  const char* source =
      "kernel void narrow(device const int* in [[buffer(0)]], device int* out [[buffer(1)]],\n"
      "                   uint id [[thread_position_in_grid]]) {\n"
      "  int x = in[id];\n"
      "  uchar b = uchar(x) + 1;\n"
      "  char d = char(x);\n"
      "  d++;\n"
      "  ushort c = ushort(x);\n"
      "  c += 1;\n"
      "  uchar4 v = uchar4(uchar(x)) + uchar4(1);\n"
      "  uchar e = uchar(x);\n"
      "  e <<= 2;\n"
      "  uchar4 w = uchar4(e);\n"
      "  w <<= 3;\n"
      "  w += uchar4(250);\n"
      "  out[id * 14 + 0] = int(uchar(x));\n"
      "  out[id * 14 + 1] = int(char(x));\n"
      "  out[id * 14 + 2] = int(ushort(x));\n"
      "  out[id * 14 + 3] = int(short(x));\n"
      "  out[id * 14 + 4] = int(b);\n"
      "  out[id * 14 + 5] = int(d);\n"
      "  out[id * 14 + 6] = int(c);\n"
      "  out[id * 14 + 7] = int(v.y);\n"
      "  out[id * 14 + 8] = uchar(x) << 4;\n"
      "  out[id * 14 + 9] = -short(x);\n"
      "  out[id * 14 + 10] = int(uint8_t(x));\n"
      "  out[id * 14 + 11] = int(int16_t(x));\n"
      "  out[id * 14 + 12] = int(e);\n"
      "  out[id * 14 + 13] = int(w.x);\n"
      "}\n";
  // One input with its results in the order of the out[id * 14 + k] lines of the kernel. Adding a
  // result means changing the 14 in the source, in the array and in the size and index
  // computations below together.
  struct Row {
    int32_t input;
    // uchar, char, ushort, short, uchar + 1, char++, ushort += 1, uchar4 + 1, << 4, -short, uint8_t, int16_t,
    // uchar <<= 2, (uchar4 <<= 3) += 250
    int32_t expected[14];
  };
  // The inputs lie on and around the limits of 8 and 16 bits, on both sides of zero. For -129,
  // uchar and char both give 127 (-129 + 256), char++ then wraps to -128, and ushort gives 65407
  // (65536 - 129). For -32768 as a short, reached from input 32768, negation gives 32768, which
  // fits because the short was promoted to int first.
  const Row rows[] = {
      {255, {255, -1, 255, 255, 0, 0, 256, 0, 4080, -255, 255, 255, 252, 218}},
      {256, {0, 0, 256, 256, 1, 1, 257, 1, 0, -256, 0, 256, 0, 250}},
      {-129, {127, 127, 65407, -129, 128, -128, 65408, 128, 2032, 129, 127, -129, 252, 218}},
      {128, {128, -128, 128, 128, 129, -127, 129, 129, 2048, -128, 128, 128, 0, 250}},
      {65535, {255, -1, 65535, -1, 0, 0, 0, 0, 4080, 1, 255, -1, 252, 218}},
      {65536, {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 250}},
      {300, {44, 44, 300, 300, 45, 45, 301, 45, 704, -300, 44, 300, 176, 122}},
      {-1, {255, -1, 65535, -1, 0, 0, 0, 0, 4080, 1, 255, -1, 252, 218}},
      {32768, {0, 0, 32768, -32768, 1, 1, 32769, 1, 0, 32768, 0, -32768, 0, 250}},
      {-32769, {255, -1, 32767, 32767, 0, 0, 32768, 0, 4080, -32767, 255, 32767, 252, 218}},
  };
  std::vector<int32_t> in;
  for (const Row& row : rows) in.push_back(row.input);
  // Groups of one thread, one group per row, so the thread id is the index of the row.
  auto results = run(source, 1, static_cast<uint32_t>(in.size()),
                     {{"in", bytes_of(in)}, {"out", std::vector<uint8_t>(in.size() * 14 * sizeof(int32_t))}});
  // Indexing the map with a name that did not come back yields an empty vector; the size check
  // that follows then ends the test before anything is read past the end.
  auto out = values_of<int32_t>(results["out"]);
  ASSERT_EQ(out.size(), in.size() * 14);
  for (size_t i = 0; i < in.size(); ++i) {
    for (int k = 0; k < 14; ++k)
      EXPECT_EQ(out[i * 14 + k], rows[i].expected[k]) << "input " << rows[i].input << " value " << k;
  }
}

// A compound assignment to an element picked by a call evaluates the call once and cuts the
// result to the element's width.
TEST_F(ComputesAsMetal, CompoundAssignmentsToComputedPlacesWrapOnce) {
  // The arrays b, s and v are local to a thread, so each thread starts from the same values. On
  // bytes, which the threads share, pick(id) equals id for the four ids used, so each thread
  // updates its own element and the plain += can't race. The subscripts are calls on both the
  // writing and the reading side, so a result is read from the place just assigned.
  const char* source =
      "uint pick(uint i) { return i % 4u; }\n"
      "kernel void places(device const int* in [[buffer(0)]], device int* out [[buffer(1)]],\n"
      "                   device uchar* bytes [[buffer(2)]], uint id [[thread_position_in_grid]]) {\n"
      "  int x = in[id];\n"
      "  uchar b[4] = {250, 251, 252, 253};\n"
      "  b[pick(id + 1u)] += uchar(x);\n"
      "  short s[2] = {32767, -32768};\n"
      "  s[pick(id) % 2u] -= short(x);\n"
      "  uchar4 v = uchar4(200);\n"
      "  v[pick(id)] *= uchar(x);\n"
      "  bytes[pick(id)] += uchar(x);\n"
      "  out[id * 3 + 0] = int(b[pick(id + 1u)]);\n"
      "  out[id * 3 + 1] = int(s[pick(id) % 2u]);\n"
      "  out[id * 3 + 2] = int(v[pick(id)]);\n"
      "}\n";
  // The inputs are cut to the element's width before they are used: 300 becomes 44 as a uchar but
  // stays 300 as a short, and -1 becomes 255 as a uchar but stays -1 as a short.
  const std::vector<int32_t> in{6, 5, 300, -1};
  // The host passes one 32-bit word per element although the kernel declares a uchar pointer, and
  // the results are read back the same way. Packing four uchars into a word here would no longer
  // match that layout.
  const std::vector<uint32_t> bytes{250, 251, 252, 253};
  // One group of four threads, so ids run from 0 to 3 and line up with the four inputs.
  auto results = run(source, 4, 1,
                     {{"in", bytes_of(in)},
                      {"out", std::vector<uint8_t>(in.size() * 3 * sizeof(int32_t))},
                      {"bytes", bytes_of(bytes)}});
  // 251 + 6, 32767 - 6, 200 * 6; 252 + 5, -32768 - 5, 200 * 5; 253 + 44, 32767 - 300, 200 * 44;
  // 250 + 255, -32768 + 1, 200 * 255: each cut to 8 or 16 bits.
  const std::vector<int32_t> expected{1, 32761, 176, 1, 32763, 232, 41, 32467, 96, 249, -32767, 56};
  EXPECT_EQ(values_of<int32_t>(results["out"]), expected);
  // 250 + 6, 251 + 5, 252 + 44, 253 + 255.
  EXPECT_EQ(values_of<uint32_t>(results["bytes"]), (std::vector<uint32_t>{0, 0, 40, 252}));
}

// A local declared over an outer one ends with its block: after it the outer int divides as an
// int again, rounding toward zero.
TEST_F(ComputesAsMetal, LocalsDeclaredInABlockEndWithIt) {
  // Three variables named n are live at different times: an outer int, a uchar in the loop and a
  // float in the first if. The outer one is used last, after both inner blocks have closed. Its
  // value is negative and odd so that the rounding shows: -7 / 2 is -3 when rounded toward zero
  // but -4 when rounded down. In the loop, i = 1 gives 260, which the uchar cuts to 4.
  const char* source =
      "kernel void k(device int* o [[buffer(0)]], uint id [[thread_position_in_grid]]) {\n"
      "  int n = -7;\n"
      "  for (uint i = 0; i < 2 && id == 0; i++) {\n"
      "    uchar n = uchar(250 + i * 10);\n"
      "    o[2 + i] = int(n);\n"
      "  }\n"
      "  if (id == 0) {\n"
      "    float n = 1.5;\n"
      "    o[1] = int(n * 3.0);\n"
      "  }\n"
      "  if (id == 0) {\n"
      "    o[0] = n / 2;\n"
      "  }\n"
      "}\n";
  // A single thread, for which the id == 0 conditions hold, so all four elements are written.
  auto results = run(source, 1, 1, {{"o", std::vector<uint8_t>(4 * sizeof(int32_t))}});
  // -7 / 2, int(4.5), 250, uchar(260).
  EXPECT_EQ(values_of<int32_t>(results["o"]), (std::vector<int32_t>{-3, 4, 250, 4}));
}

// A matrix built from one scalar is Metal's diagonal matrix of it.
TEST_F(ComputesAsMetal, MatrixFromOneScalarIsItsDiagonal) {
  // The results mix places on and off the diagonal, so filling the whole matrix with the scalar
  // would be caught: out[1] would be 1 and not 0, and out[5] would be 2 * 5 + 2 * 1 = 12 and not
  // 10. half3x2 has three columns of two rows, so its third column has no diagonal element and
  // h[2][1] is 0.
  const char* source =
      "kernel void k(device const float* in [[buffer(0)]], device float* out [[buffer(1)]]) {\n"
      "  float4x4 identity = float4x4(1.0);\n"
      "  half3x2 h = half3x2(in[0] * 2.0);\n"
      "  out[0] = identity[1][1];\n"
      "  out[1] = identity[0][1];\n"
      "  out[2] = h[0][0];\n"
      "  out[3] = h[1][1];\n"
      "  out[4] = h[2][1];\n"
      "  out[5] = (float2x2(2) * float2(in[1], 1.0)).x;\n"
      "  out[6] = float4x4(in[1])[3][3];\n"
      "}\n";
  // in[0] = 3 is doubled, so h has 6 on its diagonal; in[1] = 5 is both the vector component and
  // the scalar of the last matrix.
  const std::vector<float> in{3.0f, 5.0f};
  auto results = run(source, 1, 1, {{"in", bytes_of(in)}, {"out", std::vector<uint8_t>(7 * sizeof(float))}});
  EXPECT_EQ(values_of<float>(results["out"]), (std::vector<float>{1.0f, 0.0f, 6.0f, 6.0f, 0.0f, 10.0f, 5.0f}));
}

// Buffers named like WGSL words, members named like swizzles and nested rewrites compute what
// they say.
TEST_F(ComputesAsMetal, RenamedBindingsSwizzleNamedMembersAndSharedOperands) {
  // Struct U has a uint member named x and a float member named r, and u.x * uintValue is integer
  // arithmetic until u.r is added. The nested length_squared uses its inner result twice, as a
  // square: for match = 2 the inner call gives 2² + 1 = 5 and the outer one 5² + 2² = 29.
  const char* source =
      "struct U { uint x; float r; };\n"
      "kernel void k(constant U& u [[buffer(0)]], device const float* filter [[buffer(1)]],\n"
      "              device float* storage [[buffer(2)]], uint id [[thread_position_in_grid]]) {\n"
      "  uint uintValue = id + 1;\n"
      "  float match = filter[id];\n"
      "  storage[id * 2] = u.x * uintValue + u.r;\n"
      "  storage[id * 2 + 1] = length_squared(float2(length_squared(float2(match, 1.0)), 2.0));\n"
      "}\n";
  // The host's copy of the kernel's U: x and r must stay first and in this order, at bytes 0 and
  // 4, as the kernel reads them. The padding brings the struct to 16 bytes and is not read by the
  // kernel.
  struct Uniforms {
    uint32_t x;
    float r;
    uint32_t padding[2];
  };
  const std::vector<Uniforms> uniforms{{7u, 0.5f, {0, 0}}};
  const std::vector<float> filter{0.0f, 1.0f, 2.0f, 3.0f};
  auto results = run(source, 4, 1,
                     {{"u", bytes_of(uniforms)},
                      {"filter", bytes_of(filter)},
                      {"storage", std::vector<uint8_t>(filter.size() * 2 * sizeof(float))}});
  auto out = values_of<float>(results["storage"]);
  ASSERT_EQ(out.size(), filter.size() * 2);
  // u.x * (id + 1) + 0.5, and ((f² + 1)² + 4).
  const float expected[8] = {7.5f, 5.0f, 14.5f, 8.0f, 21.5f, 29.0f, 28.5f, 104.0f};
  // Exact comparison is fine for these values: they are small multiples of one half, which a float
  // holds without rounding.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]) << "value " << i;
}

// Shapes of real files that came back as a validator's report compute what Metal computes: a
// matrix from nested braces, a half vector accumulating float weights, buffers Metal numbers in
// order, a signed value compared with an unsigned one (converted to unsigned, as in C++), a
// threadgroup atomic, a file-scope array sized by its list and helpers named like WGSL words.
TEST_F(ComputesAsMetal, ShapesOfRealFiles) {
  // The barriers order the uses of count. Without the first, the store of 0 by thread 0 could come
  // after another thread's add and wipe it out; without the second, a thread could load the count
  // before the others have added. In -1 < id, -1 is converted to the largest uint, so the result
  // is 0 for each id. The half vector sums in[id] * (0.25 + 0.5 + 0.25), which is in[id] again.
  const char* source =
      "constant float weights[3] = {0.25, 0.5, 0.25};\n"
      "static constant float table[] = {1.0, 2.0, 3.0, 4.0};\n"
      "constant uint lanes = 4;\n"
      "float mod(float a, float b) { return a - b * floor(a / b); }\n"
      "float filter(float a) { return a * 2.0; }\n"
      "kernel void shapes(device const float* in, device float* out, uint id [[thread_position_in_grid]],\n"
      "                   uint l [[thread_index_in_threadgroup]]) {\n"
      "  threadgroup atomic_int count;\n"
      "  if (l == 0) atomic_store_explicit(&count, 0, memory_order_relaxed);\n"
      "  threadgroup_barrier(mem_flags::mem_threadgroup);\n"
      "  atomic_fetch_add_explicit(&count, 1, memory_order_relaxed);\n"
      "  threadgroup_barrier(mem_flags::mem_threadgroup);\n"
      "  float3x3 m = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};\n"
      "  half3 c = half3(0.0h);\n"
      "  for (int i = 0; i < 3; i++) {\n"
      "    c += half3(in[id]) * weights[i];\n"
      "  }\n"
      "  int s = int(id) - 2;\n"
      "  out[id * 8 + 0] = (m * float3(1.0, in[id], 1.0)).y;\n"
      "  out[id * 8 + 1] = float(c.x);\n"
      "  out[id * 8 + 2] = (-1 < id) ? 1.0 : 0.0;\n"
      "  out[id * 8 + 3] = (s < lanes) ? 1.0 : 0.0;\n"
      "  out[id * 8 + 4] = table[id % 4];\n"
      "  out[id * 8 + 5] = mod(float(id), 3.0);\n"
      "  out[id * 8 + 6] = filter(in[id]);\n"
      "  out[id * 8 + 7] = float(atomic_load_explicit(&count, memory_order_relaxed));\n"
      "}\n";
  // Eight inputs for two groups of four threads. They are chosen so that the weighted sums are
  // exact even in half precision, which lets the test compare without a tolerance.
  const std::vector<float> in{1.0f, 2.0f, 3.0f, 4.0f, 0.5f, 1.5f, 2.5f, 8.0f};
  auto results =
      run(source, 4, 2, {{"in", bytes_of(in)}, {"out", std::vector<uint8_t>(in.size() * 8 * sizeof(float))}});
  auto out = values_of<float>(results["out"]);
  ASSERT_EQ(out.size(), in.size() * 8);
  // The last expected value is 4 and not 8 because threadgroup memory is separate for each group,
  // so count sees just the four threads of its own group. The comparison s < lanes also fails from
  // id 6 on, where s is 4 and no longer below 4.
  for (uint32_t id = 0; id < in.size(); ++id) {
    // uint(int(id) - 2) < 4 holds for id 2 to 5 only: below 2 the difference wraps to a large uint.
    const float expected[8] = {2.0f * in[id],     in[id],        0.0f,          id >= 2 && id <= 5 ? 1.0f : 0.0f,
                               float(id % 4 + 1), float(id % 3), 2.0f * in[id], 4.0f};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(out[id * 8 + k], expected[k]) << "thread " << id << " value " << k;
  }
}

}  // namespace
