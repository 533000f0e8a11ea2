// The WGSL writer against Dawn: every construct the lowerings use is written as WGSL that Dawn
// accepts, also when identifiers had to be renamed.
#include <gtest/gtest.h>

#include <cstring>

#include "dawn_wgsl_validator.h"
#include "wgsl/wgsl_validate.h"
#include "wgsl/wgsl_writer.h"
#include "wgsl_cases.h"

namespace metalair {
namespace {

struct WriterCase {
  const char* label;
  std::function<wgsl::Module()> build;
  std::vector<std::string> expected_text;
};

class WrittenWgsl : public ::testing::TestWithParam<WriterCase> {};

// Validates before writing, so that a Dawn error points at the writer and not at a malformed
// module. The text is then checked twice: as a whole by Dawn, and for the expected fragments,
// whose order and position are not compared.
TEST_P(WrittenWgsl, IsAcceptedByDawn) {
  const wgsl::Module module = GetParam().build();
  wgsl::Capabilities capabilities;
  capabilities.float16_in_float32 = true;
  const auto invalid = wgsl::validate_module(module, capabilities);
  ASSERT_FALSE(invalid.has_value()) << *invalid;
  auto written = wgsl::write_wgsl_module(module);
  // The streamed message is evaluated only when the assertion fails. On success the variant holds
  // no WriteFailure, and std::get would throw.
  ASSERT_TRUE(std::holds_alternative<std::string>(written)) << std::get<wgsl::WriteFailure>(written).message;
  const std::string& text = std::get<std::string>(written);
  const auto dawn = tarvo::metalmsl::validateWgsl(text);
  EXPECT_TRUE(dawn.valid) << dawn.report << "\n" << text;
  for (const std::string& expected : GetParam().expected_text) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Constructs, WrittenWgsl,
    ::testing::Values(
        WriterCase{
            "resources and compute builtin",
            [] {
              // These names are usable and distinct, so they must reach the text unchanged.
              return testing::compute_module("main", {"a", "b", "u", "tex", "smp"}, "gid");
            },
            {"@group(0) @binding(0) var<storage, read> a: array<f32>;",
             "@group(0) @binding(1) var<storage, read_write> b: array<u32>;",
             "@group(0) @binding(2) var<uniform> u: vec4<f32>;", "@group(0) @binding(3) var tex: texture_2d<f32>;",
             "@group(0) @binding(4) var smp: sampler;", "@compute @workgroup_size(8, 4, 1)",
             "fn main(@builtin(global_invocation_id) gid: vec3<u32>)", "textureSampleLevel(tex, smp, ", " << 3u"}},
        WriterCase{"switch and textureSample",
                   testing::fragment_switch_module,
                   {"@fragment", "@builtin(position) pos: vec4<f32>", "-> @location(0) vec4<f32>",
                    "textureSample(tex, smp, ", "case 0u: {", "case 7u: {", "default: {"}},
        WriterCase{"vertex index to position",
                   testing::vertex_module,
                   {"@vertex", "@builtin(vertex_index) vid: u32", "-> @builtin(position) vec4<f32>"}},
        WriterCase{"math and compositions",
                   testing::math_module,
                   {"select(", "floor(", "abs(", "sign(", "pack2x16float(", "unpack2x16float(", "vec3<f32>(", "-2.5f"}},
        WriterCase{
            "names that need renaming",
            [] {
              // Covers several ways a name can be unusable: fn is a keyword, a-b has a character
              // identifiers lack, 3d starts with a digit, abs is a built-in function and is also
              // asked for twice, and WGSL forbids two leading underscores. The first abs therefore
              // already gets suffix 1, and the second gets 2.
              return testing::compute_module("main", {"fn", "a-b", "3d", "abs", "abs"}, "__gid");
            },
            {"var<storage, read> fn_1: array<f32>", "var<storage, read_write> a_b: array<u32>",
             "var<uniform> v3d: vec4<f32>", "var abs_1: texture_2d<f32>", "var abs_2: sampler", "v__gid: vec3<u32>"}},
        WriterCase{"names colliding with intermediate values",
                   [] {
                     // The entry point and the first buffer must keep their names, so an
                     // intermediate value that would be called _e3 or _e4 has to give way. The
                     // other names are checked only through Dawn accepting the text.
                     return testing::compute_module("_e3", {"_e4", "_e5", "_e6", "_e7", "_e8"}, "_e9");
                   },
                   {"fn _e3(", "var<storage, read> _e4: array<f32>"}}),
    [](const auto& info) {
      std::string name = info.param.label;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
}  // namespace metalair
