// The compiler against Dawn on lavapipe: every golden WGSL is accepted, the
// fixtures compile with the real validator, and a compiled kernel runs with a
// bind group built only from its metadata.
#include "compile_fixture.h"
#include "dawn_session.h"
#include "metadata_compute.h"
#include "dawn_wgsl_validator.h"
#include "fixture_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstring>
#include <map>
#include <vector>

namespace {

using namespace tarvo::webgpu_test;

// Runs compiler output through a real WebGPU implementation. Golden shaders go straight to
// validateWgsl, while Metal sources go through compile_msl, which turns a rejection into a
// diagnostic. The last test goes further: it compiles a kernel, reads the workgroup size from the
// metadata, dispatches through runWithMetadataBindings and compares the output buffer with values
// computed on the CPU.
class GoldenWgslOnDawn : public ::testing::TestWithParam<const char*> {};

// The stored WGSL and a fresh compile are judged separately, so a stale golden file and a broken
// translation fail on different lines.
TEST_P(GoldenWgslOnDawn, IsAccepted) {
  std::string name = GetParam();
  auto outcome = tarvo::metalmsl::validateWgsl(read_fixture(name + ".wgsl"));
  EXPECT_TRUE(outcome.valid) << outcome.report;
  Compiled compiled = compile_msl(read_fixture(name + ".metal"));
  EXPECT_TRUE(compiled.ok) << compiled.error;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenWgslOnDawn, ::testing::ValuesIn(kGoldenWgslFixtures));

TEST(DawnValidation, RejectionBecomesOneDiagnosticWithoutWgsl) {
  // The report is told at the Metal line of the statement, without the WGSL position.
  Compiled compiled = compile_msl(
      "kernel void k(device float* o [[buffer(0)]]) {\n"
      "  float x = 1.0;\n"
      "\n"
      "  o[0] = not_a_function(x);\n"
      "}\n");
  EXPECT_FALSE(compiled.ok);
  EXPECT_TRUE(compiled.wgsl.empty());
  ASSERT_EQ(compiled.diagnostics.size(), 1u);
  EXPECT_EQ(compiled.diagnostics[0].line, 4);
  // The statement starts at column 3, but a validator report is traced back only to its line, so
  // column 1 is expected.
  EXPECT_EQ(compiled.diagnostics[0].column, 1);
  EXPECT_EQ(compiled.diagnostics[0].message, compiled.error);
  EXPECT_NE(compiled.error.find("not_a_function"), std::string::npos) << compiled.error;
  EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(compiled.error[0]))) << compiled.error;
  EXPECT_NE(compiled.error.find("not_a_function"), std::string::npos) << compiled.error;
  // The error field has 256 bytes, one of them for the terminator.
  EXPECT_LE(compiled.error.size(), 255u);
}

// Texts whose WGSL Dawn used to reject: integers between stages without flat
// interpolation, f16 vectors without the extension, quad swaps of bool.
TEST(DawnValidation, StageInterfacesAndExtensionsAreAccepted) {
  const char* sources[] = {
      "struct In { float2 p [[attribute(0)]]; uint id [[attribute(1)]]; };\n"
      "struct Out { float4 position [[position]]; uint id; int2 k; };\n"
      "vertex Out v(In in [[stage_in]]) { Out o; o.position = float4(in.p, 0.0, 1.0); o.id = in.id;\n"
      "  o.k = int2(1, 2); return o; }\n"
      "fragment float4 f(Out in [[stage_in]]) { return float4(float(in.id), float(in.k.y), 0.0, 1.0); }\n",
      "kernel void k(device float* o [[buffer(0)]], device const uint* i [[buffer(1)]]) {\n"
      "  half4 h = unpack_unorm4x8_to_half(i[0]); half2 g = unpack_snorm2x16_to_half(i[1]);\n"
      "  o[0] = float(h.x) + float(g.y); }\n",
      "fragment float4 f(float4 pos [[position]]) {\n"
      "  bool a = quad_all(pos.x > 1.0); bool b = quad_any(pos.y > 1.0);\n"
      "  return float4(a ? 1.0 : 0.0, b ? 1.0 : 0.0, 0.0, 1.0); }\n",
  };
  for (const char* source : sources) {
    Compiled compiled = compile_msl(source);
    EXPECT_TRUE(compiled.ok) << compiled.error << "\n" << source;
  }
}

TEST(CompiledKernel, RunsWithBindingsFromItsMetadata) {
  VulkanSession session = VulkanSession::open();
  ASSERT_TRUE(session.error.empty()) << session.error;
  Compiled compiled = compile_kernel(read_fixture("scale_kernel.metal"), 32, 1, 1);
  ASSERT_TRUE(compiled.ok) << compiled.error;
  nlohmann::json metadata = nlohmann::json::parse(compiled.metadata);
  const auto& size = metadata["compute"]["workgroupSize"];
  // Guards the division in the dispatch: 256 elements in groups of 32 give 8 workgroups with no
  // remainder.
  ASSERT_EQ(size[0].get<int>(), 32);

  constexpr uint32_t kCount = 256;
  std::vector<float> a(kCount);
  for (uint32_t i = 0; i < kCount; ++i) a[i] = static_cast<float>(i) * 0.5f - 17.25f;
  // Only s[0] enters the expected result; the other three values fill the buffer up to 16 bytes.
  const float s[4] = {3.5f, 0, 0, 0};
  const auto bytesOf = [](const void* values, std::size_t length) {
    const auto* first = static_cast<const uint8_t*>(values);
    return std::vector<uint8_t>(first, first + length);
  };
  // Buffers are handed over by name, without binding numbers. b starts zero-filled at its full
  // size, so an element the kernel fails to write shows up as 0.
  auto results = runWithMetadataBindings(session, compiled, kCount / size[0].get<uint32_t>(),
                                         {{"a", bytesOf(a.data(), kCount * sizeof(float))},
                                          {"b", std::vector<uint8_t>(kCount * sizeof(float))},
                                          {"s", bytesOf(s, sizeof s)}});
  // The memcpy takes a fixed number of bytes, so the size has to be asserted before it.
  ASSERT_EQ(results["b"].size(), kCount * sizeof(float));
  std::vector<float> result(kCount);
  std::memcpy(result.data(), results["b"].data(), kCount * sizeof(float));
  // Exact equality works here: the inputs are multiples of 0.25 and the results multiples of 0.125
  // up to 386.875, which a float stores without rounding. Element 0 is -17.25 * 3.5 + 1 = -59.375.
  for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(result[i], a[i] * s[0] + 1.0f) << "element " << i;
}

}  // namespace
