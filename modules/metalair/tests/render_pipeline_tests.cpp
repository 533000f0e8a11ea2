// Render pipelines from fixture libraries: the WGSL of both entry points, the metadata document,
// and the failures of the library-level steps.
#include <gtest/gtest.h>

#include "translation.h"

namespace metalair {
namespace {

using testing::compile_render;
using testing::read_fixture_file;

TEST(RenderPipeline, Probe) {
  const auto t = compile_render(read_fixture_file("render.metallib"), "switch_vertex", "textured_fragment");
  EXPECT_TRUE(t.ok) << t.error;
  std::cout << t.wgsl << "\n" << t.metadata << "\n";
}

}  // namespace
}  // namespace metalair
