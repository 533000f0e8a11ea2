// Metal calls against the WGSL they become: each case compiles a small
// kernel or fragment function and looks for fragments of the emitted text.
#include "compile_fixture.h"

#include <gtest/gtest.h>

namespace {

// One table row. The name is both the test's name and the key by which source_for finds the
// program to compile, so a new row needs a branch there.
struct CallCase {
  const char* name;
  const char* source;
  // Each of these must occur somewhere in the output; their order is not checked.
  std::vector<const char*> present;
  // None of these may occur, which catches a lowering that took the wrong path.
  std::vector<const char*> absent;
  const char* error;  // expected error text, or null for a successful compile
};

// Puts the body in a kernel with a float, a uint and an int buffer, so that cases can read and
// write each scalar type. Declarations land at file scope, ahead of the kernel.
std::string kernel(const std::string& declarations, const std::string& body) {
  return "#include <metal_stdlib>\nusing namespace metal;\n" + declarations +
         "kernel void k(device float* out [[buffer(0)]], device uint* u [[buffer(1)]], device int* i [[buffer(2)]],"
         " uint gid [[thread_position_in_grid]]) {\n" +
         body + "\n}\n";
}

const CallCase kCases[] = {
    {"LengthSquaredOfCallReadsItOnce",
     "",
     {"var _msl_tmp0 = normalize(", "dot(_msl_tmp0, _msl_tmp0)"},
     {"dot(normalize("},
     nullptr},
    {"MaxThreeWithTwoArgumentsStaysACall", "", {"max3(out[0], out[1])"}, {"max(out[0], max("}, nullptr},
    {"MinThreeShadowedByUserFunction", "", {"min3(out[0], out[1], out[2])", "fn min3("}, {"min(out[0], min("}, nullptr},
    {"RotateIntUsesSupportFunctionOnce", "", {"_msl_rotate_i32(i[0], 3)"}, {"__rotate"}, nullptr},
    {"RotateUintIsShiftOr", "", {"(u[0] << u32(3u)) | (u[0] >> (32 - "}, {"_msl_rotate_i32"}, nullptr},
    {"AddSatUnsignedUsesUnsignedMaximum", "", {"u[0] + min(u[1], u32(4294967295u) - u[0])"}, {"-1 -"}, nullptr},
    {"SizeofFloat3", "", {"i[0] = 12;"}, {}, nullptr},
    {"BarrierDeviceIsStorage", "", {"storageBarrier();"}, {"workgroupBarrier"}, nullptr},
    {"BarrierThreadgroupIsWorkgroup", "", {"workgroupBarrier();"}, {"storageBarrier"}, nullptr},
    {"BarrierBothFlagsKeepsBoth",
     "",
     {"storageBarrier();\n    workgroupBarrier();", "_msl_device_and_workgroup_barrier()"},
     {},
     nullptr},
    {"AtomicRelaxedAddsPointerToFirstElement", "", {"atomicAdd(&counter[0], 1)"}, {"memory_order"}, nullptr},
    {"AtomicSeqCstIsRefused", "", {}, {}, "WGSL atomic operations support explicit memory_order_relaxed only"},
    {"SampleInKernelTakesLevelZero", "", {"textureSampleLevel(tex, smp, vec2f(0.5f, 0.5f), 0.0)"}, {}, nullptr},
    {"SampleInFragmentStaysSample", "", {"textureSample(tex, smp, uv)"}, {"textureSampleLevel"}, nullptr},
    {"OverloadPicksMatchingTypes", "", {"scale_float(out[0])", "fn scale_half("}, {}, nullptr},
    {"TemplateInstantiatedOnce", "", {"twice__float(out[0])", "twice__float(out[1])"}, {}, nullptr},
    {"QuadShuffleXorConstantIsSwap", "", {"quadSwapX(v)"}, {"_msl_quad_shuffle"}, nullptr},
    {"QuadShuffleXorVariableUsesSupport",
     "",
     {"_msl_quad_shuffle_xor_f32(v, u32(m))", "fn _msl_quad_shuffle_f32("},
     {},
     nullptr},
    {"QuadSumRepeatsPartialSum", "", {"v + quadSwapX(v) + quadSwapY(v + quadSwapX(v))"}, {}, nullptr},
};

std::string source_for(const std::string& name) {
  // The WGSL uses the argument twice, as dot(x, x), so a call must first be stored in a temporary
  // or it would run twice.
  if (name == "LengthSquaredOfCallReadsItOnce")
    return kernel("", "out[0] = length_squared(normalize(float3(out[1], out[2], 1.0)));");
  // Two arguments do not fit the three-argument builtin, so the user's own function must be called
  // and not expanded to nested max.
  if (name == "MaxThreeWithTwoArgumentsStaysACall")
    return kernel("float max3(float a, float b) { return a; }\n", "out[0] = max3(out[0], out[1]);");
  // Here even the argument count equals the builtin's, and the user's function must still win.
  if (name == "MinThreeShadowedByUserFunction")
    return kernel("float min3(float a, float b, float c) { return a + b + c; }\n",
                  "out[3] = min3(out[0], out[1], out[2]);");
  // Right shift of an i32 copies the sign bit, so a signed rotate goes through a support function.
  // It is called twice so that RotateSupportFunctionIsWrittenOnce can check for a single
  // definition.
  if (name == "RotateIntUsesSupportFunctionOnce") return kernel("", "i[1] = rotate(i[0], 3); i[2] = rotate(i[0], 3);");
  if (name == "RotateUintIsShiftOr") return kernel("", "u[1] = rotate(u[0], 3u);");
  // The second term is capped at the room left below the maximum, so the sum cannot wrap:
  // 4294967290 + min(10, 5) stops at 4294967295.
  if (name == "AddSatUnsignedUsesUnsignedMaximum") return kernel("", "u[2] = add_sat(u[0], u[1]);");
  if (name == "SizeofFloat3") return kernel("", "i[0] = sizeof(float3);");
  if (name == "BarrierDeviceIsStorage") return kernel("", "threadgroup_barrier(mem_flags::mem_device);");
  if (name == "BarrierThreadgroupIsWorkgroup") return kernel("", "threadgroup_barrier(mem_flags::mem_threadgroup);");
  // Each flag has its own WGSL barrier, so the combined flags must yield both, while the two cases
  // above check that a single flag yields just one.
  if (name == "BarrierBothFlagsKeepsBoth")
    return kernel("", "threadgroup_barrier(mem_flags::mem_device | mem_flags::mem_threadgroup);");
  // Both cases share one program and differ only in the memory order, so the refusal can be put
  // down to that argument alone.
  if (name == "AtomicRelaxedAddsPointerToFirstElement" || name == "AtomicSeqCstIsRefused") {
    const char* order = name == "AtomicSeqCstIsRefused" ? "memory_order_seq_cst" : "memory_order_relaxed";
    return std::string(
               "#include <metal_stdlib>\nusing namespace metal;\n"
               "kernel void k(device atomic_uint* counter [[buffer(0)]]) {\n"
               "    atomic_fetch_add_explicit(counter, 1, ") +
           order + ");\n}\n";
  }
  // WGSL allows textureSample only in fragment shaders, where derivatives choose the mip level; a
  // kernel has to name the level.
  if (name == "SampleInKernelTakesLevelZero")
    return "kernel void k(texture2d<float> tex [[texture(0)]], sampler smp [[sampler(0)]], device float4* out "
           "[[buffer(0)]]) {\n    out[0] = tex.sample(smp, float2(0.5, 0.5));\n}\n";
  if (name == "SampleInFragmentStaysSample")
    return "fragment float4 f(texture2d<float> tex [[texture(0)]], sampler smp [[sampler(0)]], float2 uv "
           "[[user(uv)]]) {\n    return tex.sample(smp, uv);\n}\n";
  // WGSL has no user-defined overloads, so each one gets a name carrying its type. The float
  // argument must select scale_float, and scale_half is expected in the output although nothing
  // calls it.
  if (name == "OverloadPicksMatchingTypes")
    return kernel("half scale(half x) { return x * 2.0h; }\nfloat scale(float x) { return x * 3.0; }\n",
                  "out[1] = scale(out[0]);");
  // Both calls use the same type argument, so they must share one instance, which
  // TemplateIsInstantiatedOnce counts.
  if (name == "TemplateInstantiatedOnce")
    return kernel("template <typename T> T twice(T x) { return x + x; }\n",
                  "out[2] = twice<float>(out[0]); out[3] = twice<float>(out[1]);");
  // XOR with 1 exchanges quad positions 0 with 1 and 2 with 3, the horizontal neighbours, which is
  // what quadSwapX does.
  if (name == "QuadShuffleXorConstantIsSwap")
    return "fragment float4 f(float4 p [[position]]) {\n    float v = p.x;\n    float r = quad_shuffle_xor(v, 1);\n"
           "    return float4(r);\n}\n";
  // The mask is known only at run time, so no fixed swap can be chosen and the support function is
  // needed.
  if (name == "QuadShuffleXorVariableUsesSupport")
    return "fragment float4 f(float4 p [[position]]) {\n    float v = p.x;\n    uint m = uint(p.y);\n"
           "    float r = quad_shuffle_xor(v, m);\n    return float4(r);\n}\n";
  // The horizontal swap gives each row's sum, and swapping that partial sum vertically adds the
  // other row. With 1, 2 in one row and 3, 4 in the other, the row sums 3 and 7 make 10
  // everywhere.
  if (name == "QuadSumRepeatsPartialSum")
    return "fragment float4 f(float4 p [[position]]) {\n    float v = p.x;\n    float r = quad_sum(v);\n"
           "    return float4(r);\n}\n";
  // A name without a branch above compiles as an empty program.
  return {};
}

class CallLowering : public ::testing::TestWithParam<CallCase> {};

TEST_P(CallLowering, EmitsTheExpectedWgsl) {
  const CallCase& c = GetParam();
  Compiled compiled = compile_msl(source_for(c.name));
  // Error cases compare the whole message and return early, so their fragment lists are not looked
  // at.
  if (c.error) {
    EXPECT_FALSE(compiled.ok);
    EXPECT_EQ(compiled.error, c.error);
    return;
  }
  // Stops here on a failed compile, so the report shows the compiler's error and not a run of
  // missing fragments.
  ASSERT_TRUE(compiled.ok) << compiled.error;
  for (const char* fragment : c.present)
    EXPECT_NE(compiled.wgsl.find(fragment), std::string::npos) << fragment << "\nin:\n" << compiled.wgsl;
  for (const char* fragment : c.absent)
    EXPECT_EQ(compiled.wgsl.find(fragment), std::string::npos) << fragment << "\nin:\n" << compiled.wgsl;
}

// GoogleTest needs names that are unique and made of letters, digits and underscores, so row names
// must keep to that.
INSTANTIATE_TEST_SUITE_P(Table, CallLowering, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });

TEST(CallLoweringOnce, RotateSupportFunctionIsWrittenOnce) {
  Compiled compiled = compile_msl(source_for("RotateIntUsesSupportFunctionOnce"));
  ASSERT_TRUE(compiled.ok) << compiled.error;
  // Searching for "fn " with the name matches the definition and not the calls; the second search
  // starts one character later to find a duplicate.
  size_t first = compiled.wgsl.find("fn _msl_rotate_i32(");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(compiled.wgsl.find("fn _msl_rotate_i32(", first + 1), std::string::npos);
}

TEST(CallLoweringOnce, TemplateIsInstantiatedOnce) {
  Compiled compiled = compile_msl(source_for("TemplateInstantiatedOnce"));
  ASSERT_TRUE(compiled.ok) << compiled.error;
  size_t first = compiled.wgsl.find("fn twice__float(");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(compiled.wgsl.find("fn twice__float(", first + 1), std::string::npos);
}

// WGSL offers subgroup builtins in compute and fragment stages only, so the compile must fail with
// a message naming the Metal function.
TEST(CallLoweringOnce, SubgroupOperationInVertexFunctionIsRefused) {
  Compiled compiled = compile_msl(
      "vertex float4 v(uint id [[vertex_id]]) {\n"
      "    float x = simd_sum(float(id));\n    return float4(x);\n}\n");
  EXPECT_FALSE(compiled.ok);
  EXPECT_EQ(compiled.error, "simd_sum: subgroup operations are available in compute and fragment functions only");
}

}  // namespace
