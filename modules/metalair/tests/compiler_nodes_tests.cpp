// A library as a Metal compiler writes it: every argument carries nodes that describe it without
// changing what it means. Those are passed over; a node that changes the meaning is refused by
// name, with the function and the argument it was met on.
#include <gtest/gtest.h>

#include "translation.h"

namespace metalair {
namespace {

class CompilerNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = testing::read_fixture_file("compiler_nodes.metallib");
    ASSERT_FALSE(library_.empty());
  }
  std::vector<std::uint8_t> library_;
};

TEST_F(CompilerNodes, StructLayoutAndUnusedMarksTranslateToValidatedWgsl) {
  // The translation validates its module before writing it: ok means the WGSL validated.
  const auto translation = testing::compile_compute(library_, "scale", 64, 1, 1);
  ASSERT_TRUE(translation.ok) << translation.error;
  for (const char* binding : {"@group(0) @binding(0) var<storage, read> samples: array<f32>;",
                              "@group(0) @binding(1) var<storage, read_write> out: array<f32>;",
                              "@group(0) @binding(2) var<storage, read> spare: array<f32>;"}) {
    EXPECT_NE(translation.wgsl.find(binding), std::string::npos) << binding << "\n" << translation.wgsl;
  }
  EXPECT_NE(translation.metadata.find("\"computeEntry\":\"scale\""), std::string::npos) << translation.metadata;
}

TEST_F(CompilerNodes, NodeThatChangesTheMeaningIsRefusedByName) {
  const auto translation = testing::compile_compute(library_, "scale_table", 64, 1, 1);
  EXPECT_FALSE(translation.ok);
  EXPECT_EQ(translation.error,
            "AIR kernel argument metadata air.indirect_buffer is unsupported (function scale_table, argument 2 "
            "\"spare\")");
}

TEST_F(CompilerNodes, DescribeTellsWhatItCanAndWhyNotTheRest) {
  const auto described = testing::describe(library_);
  ASSERT_TRUE(described.ok) << described.error;
  EXPECT_NE(
      described.metadata.find("{\"name\":\"scale\",\"qualifier\":\"kernel\",\"returnType\":\"void\","
                              "\"mslReturnType\":\"void\",\"attributes\":[],\"parameters\":[{\"name\":\"samples\""),
      std::string::npos)
      << described.metadata;
  EXPECT_NE(
      described.metadata.find(
          "{\"name\":\"scale_table\",\"qualifier\":\"kernel\",\"returnType\":\"void\",\"mslReturnType\":\"void\","
          "\"attributes\":[],\"parameters\":[],\"annotations\":[{\"key\":\"unsupported\",\"value\":\"AIR kernel "
          "argument metadata air.indirect_buffer is unsupported (function scale_table, argument 2 \\\"spare\\\")\"}]}"),
      std::string::npos)
      << described.metadata;
}

}  // namespace
}  // namespace metalair
