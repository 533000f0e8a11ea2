// Declarations, entry points, bindings, vertex layouts and the body checks.
#include "lower_fixture.h"

#include <gtest/gtest.h>

namespace {

// Lowers short Metal sources and checks what the program record holds for bindings, entry points,
// functions, structs and vertex layouts. Most checks compare text: a LoweredSource is built, its
// program is dumped, and the wanted lines are cut out and matched along with the first error.
// Others read fields of the program directly. Tables of cases share one loop, so a new case needs
// only a source and its expected text.
struct BindingCase {
  const char* name;
  const char* source;
  const char* bindings;  // buffer and texture lines of the program dump
  const char* error;     // first lowering error, or empty
};

// Keeps just the resource lines of the program dump, in dump order, so a case need not spell out
// entry points or functions. Each prefix includes the space after the word, so only the whole word
// at the start of a line matches.
std::string binding_lines(const MslProgram& program) {
  std::string all = dump_program(program);
  std::string out;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    std::string line = all.substr(start, end - start);
    if (line.rfind("buffer ", 0) == 0 || line.rfind("texture ", 0) == 0 || line.rfind("sampler ", 0) == 0 ||
        line.rfind("storageTexture ", 0) == 0)
      out += line + "\n";
    start = end + 1;
  }
  return out;
}

TEST(LoweringBindings, AllocationTable) {
  // In the expected lines @ is the assigned WGSL binding and src the index written in the Metal
  // attribute. Buffers, textures and samplers draw on one set of numbers. When d holds 1, a
  // texture with source index 1 moves to 2; when a holds 0 and t holds 3, buffer b with source
  // index 0 goes to 4.
  const BindingCase cases[] = {
      {"shared name shares one binding",
       "vertex float4 vs(constant float4& u [[buffer(0)]]) { return u; }\n"
       "fragment float4 fs(constant float4& u [[buffer(0)]]) { return u; }",
       "buffer u @0 src0 uniform read vec4f vertex\n", ""},
      {"different names take the next free number above the floor",
       "vertex float4 vs(constant float4& a [[buffer(0)]]) { return a; }\n"
       "fragment float4 fs(constant float4& b [[buffer(0)]], texture2d<float> t [[texture(3)]]) { return b; }",
       "buffer a @0 src0 uniform read vec4f vertex\nbuffer b @4 src0 uniform read vec4f fragment\n"
       "texture t @3 src3 texture_2d<f32> 2d\n",
       ""},
      {"buffer and texture indexes never collide",
       "fragment float4 fs(device float* d [[buffer(1)]], texture2d<float> t [[texture(1)]]) { return 0; }",
       "buffer d @1 src1 storage array<f32> fragment\ntexture t @2 src1 texture_2d<f32> 2d\n", ""},
      {"mismatched source indexes keep the first binding",
       "vertex float4 vs(device float* p [[buffer(2)]]) { return 0; }\n"
       "fragment float4 fs(device float* p [[buffer(3)]]) { return 0; }",
       "buffer p @2 src2 storage array<f32> vertex\n",
       "same-named buffer parameters have different source resource indexes"},
      {"constant pointer is a read-only storage buffer, constant reference uniform",
       "vertex float4 vs(constant float4* items [[buffer(0)]], constant float4& u [[buffer(1)]]) { return u; }",
       "buffer items @0 src0 storage read array<vec4f> vertex\nbuffer u @1 src1 uniform read vec4f vertex\n", ""},
      {"samplers share the counter",
       "fragment float4 fs(texture2d<float> t [[texture(0)]], sampler s [[sampler(0)]]) { return 0; }",
       "texture t @0 src0 texture_2d<f32> 2d\nsampler s @1 src0 sampler 2d\n", ""},
      {"read-write storage texture takes a read-write format",
       "kernel void k(texture2d<float, access::read_write> img [[texture(0)]]) {}",
       "storageTexture img @0 src0 texture_storage_2d<r32float, read_write> 2d\n", ""},
      {"read-write storage texture with another format is refused",
       "kernel void k(texture2d<float, access::read_write, rgba8unorm> img [[texture(0)]]) {}",
       "storageTexture img @0 src0 texture_storage_2d<rgba8unorm, read_write> 2d\n",
       "read_write storage texture 'img' uses format 'rgba8unorm', which WebGPU cannot read and write; use "
       "r32float, r32uint or r32sint"},
      {"write-only storage texture keeps the default format",
       "kernel void k(texture2d<float, access::write> img [[texture(0)]]) {}",
       "storageTexture img @0 src0 texture_storage_2d<rgba8unorm, write> 2d\n", ""},
      {"1-D array texture has no WGSL type",
       "fragment float4 fs(texture1d_array<float> t [[texture(0)]]) { return 0; }",
       "texture t @0 src0 texture_1d_array<f32> 1d\n",
       "texture1d_array has no WGSL equivalent — WGSL has no 1-D array textures, sampled or storage"},
      {"multisampled 2-D array texture has no WGSL type",
       "fragment float4 fs(texture2d_ms_array<float> t [[texture(0)]]) { return 0; }",
       "texture t @0 src0 texture_multisampled_2d_array<f32> 2d-array\n",
       "texture2d_ms_array has no WGSL equivalent — WGSL has no multisampled 2-D array textures"},
  };
  for (const auto& c : cases) {
    LoweredSource lowered(c.source);
    // The message is evaluated only when the assertion fails, so reading element 0 is never done
    // on an empty list.
    ASSERT_TRUE(lowered.parse_errors().empty()) << c.name << ": " << lowered.parse_errors()[0].message;
    // Bindings are compared for refused sources as well: a texture type that WGSL lacks still gets
    // its line and number beside the error.
    EXPECT_EQ(binding_lines(lowered.program()), c.bindings) << c.name;
    std::vector<std::string> errors = lowered.errors();
    // Only the first error is compared, and an empty expected text means that there must be none.
    EXPECT_EQ(errors.empty() ? "" : errors[0], c.error) << c.name;
  }
}

TEST(LoweringBindings, CompareSamplingMakesComparisonSampler) {
  // The source declares a plain sampler; its use in sample_compare inside the body is what turns
  // it into a comparison sampler. Both the program's binding list and the function's parameter
  // type must show the change, or the two would disagree in the WGSL.
  LoweredSource lowered(
      "fragment float4 fs(depth2d<float> d [[texture(0)]], sampler s [[sampler(0)]], "
      "float2 uv [[position]]) { float v = d.sample_compare(s, uv, 0.5); return float4(v); }");
  ASSERT_TRUE(lowered.ok()) << lowered.errors()[0];
  EXPECT_EQ(binding_lines(lowered.program()),
            "texture d @0 src0 texture_depth_2d 2d\nsampler s @1 src0 sampler_comparison 2d\n");
  EXPECT_STREQ(lowered.function("fs")->params[1].wgsl_type, "sampler_comparison");
}

TEST(LoweringEntryPoints, PassNaming) {
  LoweredSource lowered(
      "vertex float4 vs_main() { return 0; }\n"
      "vertex float4 vs_pass() { return 0; }\n"
      "vertex float4 vs_pass_main() { return 0; }\n"
      "fragment float4 fs_pass1() { return 0; }\n"
      "fragment float4 fragment_pass2_blur() { return 0; }\n"
      "fragment float4 fs_passX() { return 0; }\n");
  ASSERT_TRUE(lowered.ok());
  const MslProgram& program = lowered.program();
  // Only a number after "pass" makes a fragment function a pass: fs_pass1 and fragment_pass2_blur
  // count, while fs_passX becomes the ordinary fragment entry.
  ASSERT_EQ(program.pass_count, 2);
  EXPECT_STREQ(program.passes[0].function_name, "fs_pass1");
  EXPECT_STREQ(program.passes[0].label, "pass1");
  EXPECT_EQ(program.passes[1].pass_number, 2);
  // The label stops after the number, so the "_blur" ending is left out.
  EXPECT_STREQ(program.passes[1].label, "pass2");
  EXPECT_STREQ(program.fragment_entry, "fs_passX");
  // Of the three vertex functions, the two with "pass" in their names do not replace vs_main as
  // the vertex entry.
  EXPECT_STREQ(program.vertex_entry, "vs_main");
  EXPECT_EQ(program.vertex_count, 3);
}

TEST(LoweringEntryPoints, KernelAloneAndWorkgroupSizes) {
  const char* source = "[[max_total_threads_per_threadgroup(256)]] kernel void k() {}";
  LoweredSource plain(source);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.program().compute_only, 1);
  // This is not a tally of vertex functions: the source has none and the value is still 6.
  EXPECT_EQ(plain.program().vertex_count, 6);
  // Without a request the size comes from the attribute, whose total of 256 goes to the first
  // dimension.
  EXPECT_EQ(plain.function("k")->workgroup_size[0], 256);
  // A request takes the place of the size in the source, so 8 by 8 wins over 256. It is passed by
  // address and must live until the constructor has finished.
  MslComputeRequest request{8, 8, 1};
  LoweredSource requested(source, &request);
  const MslFunction* kernel = requested.function("k");
  EXPECT_EQ(kernel->workgroup_size[0], 8);
  EXPECT_EQ(kernel->workgroup_size[1], 8);
  LoweredSource without_kernel("fragment float4 fs() { return 0; }", &request);
  // A missing kernel is reported through the stop record, not looked up in the list of lowering
  // errors.
  EXPECT_STREQ(without_kernel.stop().message, "compute compilation requires a kernel entry point");
}

TEST(LoweringEntryPoints, ThreadgroupBuiltins) {
  LoweredSource lowered(
      "kernel void k(uint3 size [[threads_per_threadgroup]], "
      "uint3 groups [[threadgroups_per_grid]], uint lane [[thread_index_in_simdgroup]]) {}");
  ASSERT_TRUE(lowered.ok());
  const MslFunction* kernel = lowered.function("k");
  ASSERT_EQ(kernel->builtin_input_count, 3);
  // The workgroup size is a constant of the entry point, not a WGSL builtin.
  EXPECT_STREQ(kernel->builtin_inputs[0].wgsl_builtin, "__workgroup_size");
  EXPECT_STREQ(kernel->builtin_inputs[1].wgsl_builtin, "num_workgroups");
  EXPECT_STREQ(kernel->builtin_inputs[2].wgsl_builtin, "subgroup_invocation_id");
  // The simdgroup index is the input here that needs WGSL subgroups, so the program has to carry
  // the flag.
  EXPECT_EQ(lowered.program().uses_subgroups, 1);
}

TEST(LoweringDeclarations, OverloadNames) {
  // Overloads get their parameter types appended to the name, because WGSL does not allow two
  // functions with the same name. The version without parameters has nothing to append and stays
  // f.
  LoweredSource lowered(
      "float f(float a) { return a; }\nfloat2 f(float2 a) { return a; }\nfloat f() { return 1.0; }\n"
      "float g(float2 v) { return f(v).x + f(1.0); }");
  ASSERT_TRUE(lowered.ok()) << lowered.errors()[0];
  const MslProgram& program = lowered.program();
  EXPECT_STREQ(program.functions[0].wgsl_name, "f_float");
  EXPECT_STREQ(program.functions[1].wgsl_name, "f_float2");
  EXPECT_STREQ(program.functions[2].wgsl_name, "f");
  // Calls are resolved by argument type: f(v) takes the float2 version and then swizzles x, while
  // f(1.0) takes the float version.
  EXPECT_EQ(lowered.body("g"),
            "(return (+ (swizzle (call f_float2 v:float2):float2 x):float (call f_float 1:float):float):float -> "
            "float)");
  EXPECT_EQ(lowered.body("f_float2"), "(return a:float2 -> float2)");
}

TEST(LoweringDeclarations, EnumValuesAndStructMembers) {
  // The number after @ in the dump is the member's location. The position member is a builtin and
  // shows -1, uv and n are numbered 0 and 1 in turn, and c takes 2 from color(2). Enum values
  // continue from the last explicit one, so C is 6 after B = 5.
  LoweredSource lowered(
      "enum E { A, B = 5, C };\n"
      "struct V { float4 p [[position]]; float2 uv; float4 c [[color(2)]]; float3 n [[user(x)]];"
      " float w[8] [[flat, center_perspective]]; };");
  ASSERT_TRUE(lowered.ok());
  EXPECT_EQ(dump_program(lowered.program()),
            "struct V { p:vec4f@-1[position] uv:vec2f@0 c:vec4f@2 n:vec3f@1 w:array<f32, 8>@2{perspective, center} "
            "}\nconst A:i32 = 0:int\nconst B:i32 = 5:int\nconst C:i32 = 6:int\nentries vertex= fragment= compute=\n");
}

TEST(LoweringDeclarations, PrototypeAndDefinitionAreOneFunction) {
  // The call in fs comes before the definition and has to resolve through the prototype. The
  // definition then fills the same record, so its body uses the definition's parameter name v.
  LoweredSource lowered(
      "float h(float);\nfragment float4 fs() { return float4(h(1.0)); }\n"
      "float h(float v) { return v * 2.0; }");
  ASSERT_TRUE(lowered.ok()) << lowered.errors()[0];
  // Counts by Metal name, so a duplicate record would be noticed even if it had been given a
  // different WGSL name.
  int32_t records = 0;
  for (int32_t i = 0; i < lowered.program().function_count; ++i)
    records += std::string(lowered.program().functions[i].msl_name) == "h";
  EXPECT_EQ(records, 1);
  EXPECT_STREQ(lowered.function("h")->wgsl_name, "h");
  EXPECT_EQ(lowered.body("h"), "(return (* v:float 2:float):float -> float)");
}

// One field serves both outcomes: a case expects either a layout line or an error text, never
// both.
struct LayoutCase {
  const char* members;
  const char* layout;  // the vertex layout line of the dump, or the first error
};

TEST(LoweringDeclarations, VertexLayouts) {
  // In the first case a fills bytes 0 to 12 and b 12 to 14; c then aligns from 14 up to 16 and
  // ends at 24, the stride. Members without an attribute are numbered in order from 0. The
  // position member takes neither a number nor space, so id starts at offset 0 in the third case.
  const LayoutCase cases[] = {
      // Offsets align to min(4, size) and the stride to 4.
      {"float3 a [[attribute(0)]]; half b [[attribute(1)]]; float2 c [[attribute(2)]];",
       "vertex layout stride 24 0:float32x3+0 1:float16+12 2:float32x2+16"},
      {"half2 a; half4 b; float c;", "vertex layout stride 16 0:float16x2+0 1:float16x4+4 2:float32+12"},
      {"float4 p [[position]]; uint id; int2 q;", "vertex layout stride 12 0:uint32+0 1:sint32x2+4"},
      {"half3 a;", "vertex input member 'a' of type 'half3' has no WebGPU vertex format"},
      {"float2x2 m;", "vertex input member 'm' of type 'float2x2' has no WebGPU vertex format"},
  };
  for (const auto& c : cases) {
    LoweredSource lowered(std::string("struct In { ") + c.members +
                          " };\nvertex float4 vs(In in [[stage_in]]) { return 0; }");
    std::string dump = dump_program(lowered.program());
    size_t start = dump.find("vertex layout");
    // A dump without a layout line gives an empty string, which then fails the comparison instead
    // of reading out of range.
    std::string layout = start == std::string::npos ? "" : dump.substr(start, dump.find('\n', start) - start);
    std::vector<std::string> errors = lowered.errors();
    EXPECT_EQ(errors.empty() ? layout : errors[0], c.layout) << c.members;
  }
}

TEST(LoweringChecks, HalfBuffersAndRecursion) {
  struct CheckCase {
    const char* source;
    const char* error;  // empty when the source lowers cleanly
  };
  const char* half_error = "half-precision buffer layout is unsupported until its 16-bit byte layout is preserved";
  // The half-precision rule covers entry-point buffers whether the half type is direct, packed,
  // behind a typedef or inside a struct member. A helper's device half* is accepted and read
  // through its own binding. The recursive case puts the call inside an if and a for, so the check
  // has to walk nested statements.
  const CheckCase cases[] = {
      {"fragment float4 fs(constant half4& h [[buffer(0)]]) { return 0; }", half_error},
      {"struct U { float a; half3 b; };\nfragment float4 fs(constant U& u [[buffer(0)]]) { return 0; }", half_error},
      {"typedef half2 H;\nfragment float4 fs(device H* h [[buffer(0)]]) { return 0; }", half_error},
      {"fragment float4 fs(device packed_half4* h [[buffer(0)]]) { return 0; }", half_error},
      {"float g(device half* p) { return p[0]; }", ""},
      {"float g(float x) { if (x > 0.0) { for (int i = 0; i < 2; i++) { x = g(x - 1.0); } } return x; }",
       "function 'g' is recursive — WGSL has no recursion; rewrite as iteration"},
      {"float b(float x);\nfloat a(float x) { return b(x); }\nfloat b(float x) { return a(x); }", ""},
      {"float p(device int2* q) { return 0.0; }", "unsupported helper pointer element type"},
      {"float r(thread float& q) { return q; }", "helper reference parameters are unsupported"},
      {"float4* bad() { return 0; }", "pointer and reference return types are unsupported"},
      {"vertex float4 vs(uint b [[base_vertex]]) { return 0; }",
       "[[base_vertex]] has no WGSL equivalent — WebGPU exposes no firstVertex value to the shader"},
  };
  for (const auto& c : cases) {
    LoweredSource lowered(c.source);
    ASSERT_TRUE(lowered.parse_errors().empty()) << c.source;
    std::vector<std::string> errors = lowered.errors();
    EXPECT_EQ(errors.empty() ? "" : errors[0], c.error) << c.source;
    // Success and an empty error list must go together; a reported error with a true result would
    // let a broken program through.
    EXPECT_EQ(lowered.ok(), errors.empty());
  }
}

// A half takes 2 bytes in the Metal buffer but is read from an array of 4-byte f32 in WGSL, so the
// parameter records both strides.
TEST(LoweringChecks, HalfPointerFormalStrides) {
  LoweredSource lowered("float g(float x, device half* p) { return p[0]; }");
  ASSERT_TRUE(lowered.ok());
  const MslParam& param = lowered.function("g")->params[1];
  EXPECT_EQ(param.is_pointer_formal, 1);
  EXPECT_EQ(param.source_element_stride, 2);
  EXPECT_EQ(param.element_stride, 4);
  // The name is built from the function's index and the parameter's index: g is function 0 and p
  // is parameter 1.
  EXPECT_STREQ(param.binding_name, "_tarvo_pointer_0_1");
  // A helper's pointer parameter becomes a binding of the program, although this source has no
  // entry point that could bind it.
  EXPECT_EQ(binding_lines(lowered.program()), "buffer _tarvo_pointer_0_1 @0 src0 storage read array<f32> all\n");
}

}  // namespace
