// Describe mode: the exact document for a library of every function kind, and its edge cases.
#include <gtest/gtest.h>

#include "metallib_writer.h"
#include "translation.h"

namespace metalair {
namespace {

// Each function in the fixture has its own way of being numbered, so one comparison covers them
// together. The two render functions share a single run of bindings, while the kernel's a, b and
// sum carry bindings 0, 1 and 2, the same as their buffer indexes. Those numbers overlap the
// render ones without conflict, because the kernel adds nothing to the closing bindings list.
TEST(DescribeMode, MixedLibraryGivesTheExactDocument) {
  // Vertex function first: its uniform takes binding 0, the fragment uniform at index 0 moves on
  // to 1, the fragment texture and sampler at index 0 to 2 and 3. Kernel and visible functions
  // have entries but no bindings.
  const auto described = testing::describe(testing::read_fixture_file("mixed.metallib"));
  // A fatal check, so a failed call ends the test with its error text instead of going on to a
  // long and useless string difference.
  ASSERT_TRUE(described.ok) << described.error;
  // Describe mode reports on the library and produces no shader text, so success must leave wgsl
  // empty.
  EXPECT_TRUE(described.wgsl.empty());
  // The whole string is compared, so key order, spacing and the choice between null and a missing
  // key are all fixed here. The annotations key appears only on quad_vertex and is left out of the
  // other functions rather than written as an empty array. WGSL types do not follow from the Metal
  // type alone: vid is a uint that becomes u32, but index is a uint that becomes vec3u because it
  // is thread_position_in_grid. The visible function has an empty qualifier and carries a
  // stitchable attribute instead.
  EXPECT_EQ(
      described.metadata,
      "{\"version\":4,\"shader\":{\"vertexEntry\":null,\"fragmentEntry\":null,\"computeEntry\":null},\"functions\":[{\"name\":\"quad_vertex\","
      "\"qualifier\":\"vertex\",\"returnType\":\"vec4f\",\"mslReturnType\":\"float4\",\"attributes\":[{\"name\":\"position\","
      "\"index\":null,\"value\":\"pos\"}],\"parameters\":[{\"name\":\"offset\",\"mslType\":\"constant float4&\",\"wgslType\":\"vec4f\","
      "\"attributes\":[{\"name\":\"buffer\",\"index\":0,\"value\":null}],\"resource\":{\"kind\":\"buffer\",\"index\":0,\"group\":0,"
      "\"binding\":0}},{\"name\":\"vid\",\"mslType\":\"uint\",\"wgslType\":\"u32\",\"attributes\":[{\"name\":\"vertex_id\",\"index\":null,"
      "\"value\":null}],\"resource\":null}],\"annotations\":[{\"key\":\"position\",\"value\":\"pos\"}]},{\"name\":\"tint_fragment\","
      "\"qualifier\":\"fragment\",\"returnType\":\"vec4f\",\"mslReturnType\":\"float4\",\"attributes\":[{\"name\":\"color\",\"index\":0,"
      "\"value\":null}],\"parameters\":[{\"name\":\"pos\",\"mslType\":\"float4\",\"wgslType\":\"vec4f\",\"attributes\":[{\"name\":\"position\","
      "\"index\":null,\"value\":null}],\"resource\":null},{\"name\":\"tint\",\"mslType\":\"constant float4&\",\"wgslType\":\"vec4f\","
      "\"attributes\":[{\"name\":\"buffer\",\"index\":0,\"value\":null}],\"resource\":{\"kind\":\"buffer\",\"index\":0,\"group\":0,"
      "\"binding\":1}},{\"name\":\"tex\",\"mslType\":\"texture2d<float, sample>\",\"wgslType\":\"texture_2d<f32>\",\"attributes\":[{\"name\":\"texture\","
      "\"index\":0,\"value\":null}],\"resource\":{\"kind\":\"texture\",\"index\":0,\"group\":0,\"binding\":2}},{\"name\":\"smp\","
      "\"mslType\":\"sampler\",\"wgslType\":\"sampler\",\"attributes\":[{\"name\":\"sampler\",\"index\":0,\"value\":null}],\"resource\":{\"kind\":\"sampler\","
      "\"index\":0,\"group\":0,\"binding\":3}}]},{\"name\":\"add\",\"qualifier\":\"kernel\",\"returnType\":\"void\",\"mslReturnType\":\"void\","
      "\"attributes\":[],\"parameters\":[{\"name\":\"a\",\"mslType\":\"const device float*\",\"wgslType\":\"array<f32>\",\"attributes\":[{\"name\":\"buffer\","
      "\"index\":0,\"value\":null}],\"resource\":{\"kind\":\"buffer\",\"index\":0,\"group\":0,\"binding\":0}},{\"name\":\"b\",\"mslType\":\"const device float*\","
      "\"wgslType\":\"array<f32>\",\"attributes\":[{\"name\":\"buffer\",\"index\":1,\"value\":null}],\"resource\":{\"kind\":\"buffer\","
      "\"index\":1,\"group\":0,\"binding\":1}},{\"name\":\"sum\",\"mslType\":\"device float*\",\"wgslType\":\"array<f32>\",\"attributes\":[{\"name\":\"buffer\","
      "\"index\":2,\"value\":null}],\"resource\":{\"kind\":\"buffer\",\"index\":2,\"group\":0,\"binding\":2}},{\"name\":\"index\","
      "\"mslType\":\"uint\",\"wgslType\":\"vec3u\",\"attributes\":[{\"name\":\"thread_position_in_grid\",\"index\":null,\"value\":null}],"
      "\"resource\":null}]},{\"name\":\"mul_half4\",\"qualifier\":\"\",\"returnType\":\"vec4f\",\"mslReturnType\":\"half4\",\"attributes\":[{\"name\":\"stitchable\","
      "\"index\":null,\"value\":null}],\"parameters\":[{\"name\":\"a\",\"mslType\":\"half4\",\"wgslType\":\"vec4f\",\"attributes\":[],"
      "\"resource\":null},{\"name\":\"b\",\"mslType\":\"half4\",\"wgslType\":\"vec4f\",\"attributes\":[],\"resource\":null}]}],"
      "\"bindings\":[{\"group\":0,\"binding\":0,\"type\":\"uniform\",\"name\":\"offset\",\"dataType\":\"vec4f\",\"visibility\":\"vertex\"},"
      "{\"group\":0,\"binding\":1,\"type\":\"uniform\",\"name\":\"tint\",\"dataType\":\"vec4f\",\"visibility\":\"fragment\"},{\"group\":0,"
      "\"binding\":2,\"type\":\"texture\",\"name\":\"tex\",\"dataType\":\"texture_2d<f32>\",\"visibility\":\"fragment\"},{\"group\":0,"
      "\"binding\":3,\"type\":\"sampler\",\"name\":\"smp\",\"dataType\":\"sampler\",\"visibility\":\"fragment\"}]}");
}

// A library without functions is valid input, not an error. Both arrays must still be present so
// that a reader of the document can walk them without testing for missing keys.
TEST(DescribeMode, EmptyLibraryHasEmptyArrays) {
  const auto described = testing::describe(metallib::library({}));
  ASSERT_TRUE(described.ok) << described.error;
  EXPECT_EQ(described.metadata,
            "{\"version\":4,\"shader\":{\"vertexEntry\":null,\"fragmentEntry\":null,\"computeEntry\":null},"
            "\"functions\":[],\"bindings\":[]}");
}

// A container that cannot be read fails the whole call, unlike a single function that cannot be
// decoded, which the later tests expect inside a successful document.
TEST(DescribeMode, RejectedContainerKeepsCodeOne) {
  const auto described = testing::describe(std::vector<std::uint8_t>(87, 0));
  EXPECT_FALSE(described.ok);
  EXPECT_EQ(described.code, 1u);
  EXPECT_EQ(described.error, "Invalid library file");
  // A failed call must leave no partial document behind.
  EXPECT_TRUE(described.metadata.empty());
}

// The same kind of render pair as in the mixed library, but in the opposite order, to show that
// numbers follow the library's order and not the stage. The fragment resources take 0, 1 and 2, so
// the vertex uniform that had binding 0 in the first test now ends at 3.
TEST(DescribeMode, FragmentListedFirstTakesTheLowerNumbers) {
  const auto mixed = testing::read_fixture_file("mixed.metallib");
  const auto fragment = testing::read_fixture_file("describe_fragment.bc");
  const auto vertex = testing::read_fixture_file("describe_vertex.bc");
  // The number after each name is the function's type in the library: 1 for this fragment function
  // and 0 for the vertex one. The next test uses 2 for a kernel.
  const auto described =
      testing::describe(metallib::library({{"tint_fragment", 1, fragment}, {"quad_vertex", 0, vertex}}));
  ASSERT_TRUE(described.ok) << described.error;
  // Bindings are listed in library order: the fragment's tint 0, texture 1, sampler 2, then the
  // vertex offset, whose index 0 is taken, at 3.
  EXPECT_NE(described.metadata.find("\"bindings\":[{\"group\":0,\"binding\":0,\"type\":\"uniform\",\"name\":\"tint\""),
            std::string::npos)
      << described.metadata;
  // The closing brackets are part of the searched text, so offset must be the last binding and
  // nothing may follow the list.
  EXPECT_NE(described.metadata.find("{\"group\":0,\"binding\":3,\"type\":\"uniform\",\"name\":\"offset\",\"dataType\":"
                                    "\"vec4f\",\"visibility\":\"vertex\"}]}"),
            std::string::npos)
      << described.metadata;
}

// One function that fails to decode must not cost the caller the description of the others.
TEST(DescribeMode, FunctionThatDoesNotDecodeIsListedWithItsRefusal) {
  const auto vertex = testing::read_fixture_file("describe_vertex.bc");
  const auto visible = testing::read_fixture_file("half_multiply.bc");
  // The visible function's bitcode registered as a kernel: its root finds nothing. The vertex
  // function is still described in full, with its binding.
  const auto described = testing::describe(metallib::library({{"quad_vertex", 0, vertex}, {"mul_half4", 2, visible}}));
  // The call as a whole succeeds; the refusal is found only in the entry of the function
  // concerned.
  ASSERT_TRUE(described.ok) << described.error;
  EXPECT_NE(described.metadata.find("{\"name\":\"quad_vertex\",\"qualifier\":\"vertex\",\"returnType\":\"vec4f\""),
            std::string::npos)
      << described.metadata;
  // The name and the kernel qualifier can only come from the library's own listing, since the
  // bitcode has no kernel root to supply them. The entry keeps its usual shape, with a void return
  // type and empty arrays, and puts the decoder's message under the key unsupported.
  EXPECT_NE(
      described.metadata.find(
          "{\"name\":\"mul_half4\",\"qualifier\":\"kernel\",\"returnType\":\"void\",\"mslReturnType\":\"void\","
          "\"attributes\":[],\"parameters\":[],\"annotations\":[{\"key\":\"unsupported\",\"value\":\"AIR function "
          "mul_half4 has no air.kernel metadata\"}]}"),
      std::string::npos)
      << described.metadata;
  // With the refused function listed second, quad_vertex still starts the numbering at 0.
  EXPECT_NE(
      described.metadata.find("\"bindings\":[{\"group\":0,\"binding\":0,\"type\":\"uniform\",\"name\":\"offset\""),
      std::string::npos)
      << described.metadata;
}

TEST(DescribeMode, RenderFunctionWithDuplicateIndexesHasNoBindings) {
  // Two buffers at one index are refused for the pipeline; describe mode lists that function with
  // the refusal and numbers the resources of the others as if it were absent.
  const auto described = testing::describe(testing::read_fixture_file("render_twin_buffers.metallib"));
  ASSERT_TRUE(described.ok) << described.error;
  // The refused vertex function has empty return types, where the refused kernel above has void.
  // The searched text runs from its entry straight into the bindings list, which proves that
  // twin_buffers is the last function and that scale, from another function, is the first binding
  // with number 0.
  EXPECT_NE(described.metadata.find(
                "{\"name\":\"twin_buffers\",\"qualifier\":\"vertex\",\"returnType\":\"\",\"mslReturnType\":\"\","
                "\"attributes\":[],\"parameters\":[],\"annotations\":[{\"key\":\"unsupported\",\"value\":\"AIR "
                "duplicate render buffer index 1\"}]}],\"bindings\":[{\"group\":0,\"binding\":0,\"type\":\"uniform\","
                "\"name\":\"scale\""),
            std::string::npos)
      << described.metadata;
  // Here npos is the wanted result: twin_buffers is a vertex function, so a binding visible to the
  // vertex stage would mean that some of its resources had been numbered.
  EXPECT_EQ(described.metadata.find("\"visibility\":\"vertex\""), std::string::npos) << described.metadata;
}

}  // namespace
}  // namespace metalair
