// Render pipelines from fixture libraries: both entry points in the WGSL, the exact metadata
// document, binding numbers shared across the library, and the library-level failures.
#include <gtest/gtest.h>

#include "container.h"
#include "decode_module.h"
#include "render_module.h"
#include "translation.h"

namespace metalair {
namespace {

using testing::compile_render;
using testing::read_fixture_file;

// Fixture libraries go through compile_render, and the resulting WGSL, metadata or error text is
// compared with literal strings, with no pipeline built. One test instead decodes a single
// function and lowers it directly, because the number of block lowerings is reported by that path.
// Another checks that describing a library gives the same function entries as translating it. The
// parameterised cases at the end cover failures, including which error is reported when a request
// has more than one. Much of the expected text is exact, so a change in spacing, key order or
// numbering fails here.
TEST(RenderPipeline, SwitchVertexAndTexturedFragment) {
  const auto t = compile_render(read_fixture_file("render.metallib"), "switch_vertex", "textured_fragment");
  ASSERT_TRUE(t.ok) << t.error;
  const auto vertex =
      t.wgsl.find("@vertex\nfn switch_vertex(@builtin(vertex_index) vid: u32) -> @builtin(position) vec4<f32> {");
  const auto fragment =
      t.wgsl.find("@fragment\nfn textured_fragment(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {");
  // These two are fatal because the order check below means nothing with a failed search: npos is
  // the largest value, so a missing fragment function would still compare as coming later.
  ASSERT_NE(vertex, std::string::npos) << t.wgsl;
  ASSERT_NE(fragment, std::string::npos) << t.wgsl;
  EXPECT_LT(vertex, fragment);
  // The text before the first blank line is the block of global declarations. Comparing it whole
  // also catches an extra or reordered global, which a search would miss.
  EXPECT_EQ(t.wgsl.substr(0, t.wgsl.find("\n\n")),
            "@group(0) @binding(0) var<uniform> scale: vec4<f32>;\n@group(0) @binding(1) var tex: texture_2d<f32>;\n"
            "@group(0) @binding(2) var smp: sampler;");
  for (const char* selector : {"case 0u:", "case 1u:", "case 2u:", "default:"}) {
    EXPECT_NE(t.wgsl.find(selector), std::string::npos) << selector;
  }
  // A corner at x = 3 lies beyond the clip-space edge at 1, as a single triangle covering the
  // whole target needs.
  EXPECT_NE(t.wgsl.find("vec4<f32>(3f, -1f, 0f, 1f)"), std::string::npos);
  EXPECT_NE(t.wgsl.find("textureSample(tex, smp, "), std::string::npos);
  // The document is compared byte for byte, including null fields and key order. Note the two
  // numberings: scale, tex and smp each have index 0 within their own resource kind, but take
  // bindings 0, 1 and 2 in the shared group.
  EXPECT_EQ(
      t.metadata,
      "{\"version\":4,\"shader\":{\"vertexEntry\":\"switch_vertex\",\"fragmentEntry\":\"textured_fragment\",\"computeEntry\":null},"
      "\"functions\":[{\"name\":\"switch_vertex\",\"qualifier\":\"vertex\",\"returnType\":\"vec4f\",\"mslReturnType\":\"float4\","
      "\"attributes\":[{\"name\":\"position\",\"index\":null,\"value\":\"pos\"}],\"parameters\":[{\"name\":\"vid\",\"mslType\":\"uint\","
      "\"wgslType\":\"u32\",\"attributes\":[{\"name\":\"vertex_id\",\"index\":null,\"value\":null}],\"resource\":null}],"
      "\"annotations\":[{\"key\":\"position\",\"value\":\"pos\"}]},{\"name\":\"textured_fragment\",\"qualifier\":\"fragment\","
      "\"returnType\":\"vec4f\",\"mslReturnType\":\"float4\",\"attributes\":[{\"name\":\"color\",\"index\":0,\"value\":null}],"
      "\"parameters\":[{\"name\":\"pos\",\"mslType\":\"float4\",\"wgslType\":\"vec4f\",\"attributes\":[{\"name\":\"position\","
      "\"index\":null,\"value\":null}],\"resource\":null},{\"name\":\"scale\",\"mslType\":\"constant float4&\",\"wgslType\":\"vec4f\","
      "\"attributes\":[{\"name\":\"buffer\",\"index\":0,\"value\":null}],\"resource\":{\"kind\":\"buffer\",\"index\":0,\"group\":0,"
      "\"binding\":0}},{\"name\":\"tex\",\"mslType\":\"texture2d<float, sample>\",\"wgslType\":\"texture_2d<f32>\",\"attributes\":"
      "[{\"name\":\"texture\",\"index\":0,\"value\":null}],\"resource\":{\"kind\":\"texture\",\"index\":0,\"group\":0,\"binding\":1}},"
      "{\"name\":\"smp\",\"mslType\":\"sampler\",\"wgslType\":\"sampler\",\"attributes\":[{\"name\":\"sampler\",\"index\":0,"
      "\"value\":null}],\"resource\":{\"kind\":\"sampler\",\"index\":0,\"group\":0,\"binding\":2}}]}],\"bindings\":[{\"group\":0,"
      "\"binding\":0,\"type\":\"uniform\",\"name\":\"scale\",\"dataType\":\"vec4f\",\"visibility\":\"fragment\"},{\"group\":0,"
      "\"binding\":1,\"type\":\"texture\",\"name\":\"tex\",\"dataType\":\"texture_2d<f32>\",\"visibility\":\"fragment\"},"
      "{\"group\":0,\"binding\":2,\"type\":\"sampler\",\"name\":\"smp\",\"dataType\":\"sampler\",\"visibility\":\"fragment\"}]}");
}

TEST(RenderPipeline, SwitchWithPhiMergeTakesNineBlockLowerings) {
  // The entry block, then each of the four targets followed by the merge block.
  const auto bytes = read_fixture_file("render.metallib");
  auto library = parse_metal_library(bytes);
  ASSERT_TRUE(library.ok());
  // Entry 0 is used without a search, so switch_vertex has to stay the first function in this
  // fixture.
  auto decoded = decode_air_module(library.value()[0].bitcode, "switch_vertex", true, "air.vertex");
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  // The default, empty binding table is enough here, since this function's one parameter is the
  // vertex id and it uses no resources.
  const auto run = testing::run_render_stage(decoded.value(), true);
  ASSERT_TRUE(run.ok) << run.error;
  // 1 + 4 × 2 = 9, although there are just six distinct blocks: the merge block is lowered again
  // for each of the four paths that reach it.
  EXPECT_EQ(run.lowerings, 9u);
}

TEST(RenderPipeline, BindingsFollowLibraryOrderAndListTheVertexFirst) {
  // The fragment function comes first in this library, so its resources take 0 to 2 and the
  // vertex uniform at index 0 moves on to 3; the vertex globals and binding entries still lead.
  const auto t =
      compile_render(read_fixture_file("render_fragment_first.metallib"), "quad_vertex", "textured_fragment");
  ASSERT_TRUE(t.ok) << t.error;
  EXPECT_EQ(
      t.wgsl.substr(0, t.wgsl.find("\n\n")),
      "@group(0) @binding(3) var<uniform> offset: vec4<f32>;\n@group(0) @binding(0) var<uniform> scale: vec4<f32>;\n"
      "@group(0) @binding(1) var tex: texture_2d<f32>;\n@group(0) @binding(2) var smp: sampler;");
  // Bindings are the last section, so the rest of the string is exactly that section. If the key
  // were absent, substr would throw std::out_of_range and fail the test.
  const std::string bindings = t.metadata.substr(t.metadata.find("\"bindings\""));
  EXPECT_EQ(
      bindings,
      "\"bindings\":[{\"group\":0,\"binding\":3,\"type\":\"uniform\",\"name\":\"offset\",\"dataType\":\"vec4f\","
      "\"visibility\":\"vertex\"},{\"group\":0,\"binding\":0,\"type\":\"uniform\",\"name\":\"scale\",\"dataType\":\"vec4f\","
      "\"visibility\":\"fragment\"},{\"group\":0,\"binding\":1,\"type\":\"texture\",\"name\":\"tex\",\"dataType\":"
      "\"texture_2d<f32>\",\"visibility\":\"fragment\"},{\"group\":0,\"binding\":2,\"type\":\"sampler\",\"name\":\"smp\","
      "\"dataType\":\"sampler\",\"visibility\":\"fragment\"}]}");
}

TEST(RenderPipeline, DescribeModeReportsTheSameEntriesAndBindings) {
  for (const char* file : {"render.metallib", "render_fragment_first.metallib"}) {
    const auto bytes = read_fixture_file(file);
    const bool fragment_first = std::string(file) != "render.metallib";
    const auto t = compile_render(bytes, fragment_first ? "quad_vertex" : "switch_vertex", "textured_fragment");
    const auto described = testing::describe(bytes);
    ASSERT_TRUE(t.ok && described.ok) << t.error << described.error;
    // Cuts out the text from the functions key up to the bindings key, which leaves the shader
    // section, with its chosen entry names, out of the comparison.
    const auto functions = [](const std::string& doc) {
      const auto at = doc.find("\"functions\"");
      return doc.substr(at, doc.find("\"bindings\"") - at);
    };
    EXPECT_EQ(functions(described.metadata), functions(t.metadata)) << file;
    // In the other library the translation lists the vertex binding, number 3, ahead of 0 to 2.
    // The bindings are compared just for render.metallib, where list order and number order agree.
    if (!fragment_first) {
      EXPECT_EQ(described.metadata.substr(described.metadata.find("\"bindings\"")),
                t.metadata.substr(t.metadata.find("\"bindings\"")));
    }
  }
}

// One failing request and the exact result expected for it. The name becomes part of the gtest
// case name, so it must be unique and use only letters, digits and underscores.
struct LibraryFailure {
  const char* name;
  const char* library;  // empty: no bytes at all
  const char* vertex;
  const char* fragment;
  const char* error;
  std::uint32_t code;
};
// gtest finds this by argument-dependent lookup, so it must stay in the struct's namespace;
// otherwise failures print the struct as raw bytes.
void PrintTo(const LibraryFailure& c, std::ostream* out) { *out << c.name; }

// Some rows also fix which error wins. In names_swapped both names have the wrong stage, yet the
// vertex one is reported.
const LibraryFailure kLibraryFailures[] = {
    {"rejected_container", "", "switch_vertex", "textured_fragment", "Invalid library file", 1},
    {"missing_function", "render.metallib", "nope", "textured_fragment", "Metal function nope is missing", 0},
    {"names_swapped", "render.metallib", "textured_fragment", "switch_vertex",
     "AIR function textured_fragment is not a vertex", 0},
    {"vertex_as_fragment", "render.metallib", "switch_vertex", "switch_vertex",
     "AIR function switch_vertex is not a fragment", 0},
    // Found while the binding table is built, before the requested names are looked up.
    {"duplicate_index_elsewhere", "render_twin_buffers.metallib", "nope", "textured_fragment",
     "AIR duplicate render buffer index 1", 0},
    // Found only when the function entries are written, after the WGSL.
    {"kernel_returning_a_value", "render_value_kernel.metallib", "switch_vertex", "textured_fragment",
     "AIR kernels must return void", 0},
};

class RenderLibraryFailure : public ::testing::TestWithParam<LibraryFailure> {};

TEST_P(RenderLibraryFailure, GivesItsText) {
  const LibraryFailure& c = GetParam();
  // Tests the first character of the name: an empty string gives an empty byte vector and no file
  // is read.
  const auto bytes = *c.library ? read_fixture_file(c.library) : std::vector<std::uint8_t>();
  const auto t = compile_render(bytes, c.vertex, c.fragment);
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.error, c.error);
  EXPECT_EQ(t.code, c.code);
  // A failure must leave no partial output. This matters most for kernel_returning_a_value, where
  // the WGSL has already been produced when the error is found.
  EXPECT_TRUE(t.wgsl.empty() && t.metadata.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderLibraryFailure, ::testing::ValuesIn(kLibraryFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace metalair
