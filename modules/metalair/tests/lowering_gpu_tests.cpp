// Translated kernels on Dawn (lavapipe): pipelines and bind groups built only from the metadata
// (through the shader compiler tests' runner), dispatched, and their buffers read back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <map>
#include <vector>

#include "dawn_session.h"
#include "dawn_test_resources.h"
#include "dawn_wgsl_validator.h"
#include "metadata_compute.h"
#include "translation.h"

namespace metalair {
namespace {

using namespace tarvo::webgpu_test;
using testing::Translation;

using Resource = MetadataResource;

// Runs the kernel with the resources bound by the names its metadata gives and answers the bytes
// of the buffer named `read_back`.
std::vector<std::uint8_t> run_kernel(VulkanSession& session, const Translation& translation,
                                     const std::map<std::string, Resource>& resources, std::uint32_t groups,
                                     const std::string& read_back) {
  // The groups argument counts workgroups, not threads: 256 elements at a workgroup width of 64
  // need 4.
  return runWithMetadataBindings(session, translation.wgsl, translation.metadata, groups, resources)[read_back];
}

class ComputeOnDawn : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so each one opens its own session. A fatal
  // assertion here keeps the test body from running without a device or a library.
  void SetUp() override {
    session_ = VulkanSession::open();
    ASSERT_TRUE(session_.error.empty()) << session_.error;
    library_ = testing::read_fixture_file("compute.metallib");
    ASSERT_FALSE(library_.empty());
  }
  VulkanSession session_;
  std::vector<std::uint8_t> library_;
};

TEST_F(ComputeOnDawn, AddsTwoFloatBuffersWithBindingsFromTheMetadata) {
  const Translation translation = testing::compile_compute(library_, "add", 64, 1, 1);
  ASSERT_TRUE(translation.ok) << translation.error;
  // Validating first turns malformed WGSL into a report with the source next to it, before
  // pipeline creation is attempted.
  const auto validation = tarvo::metalmsl::validateWgsl(translation.wgsl);
  ASSERT_TRUE(validation.valid) << validation.report << "\n" << translation.wgsl;
  constexpr std::size_t kCount = 256;
  std::vector<float> a(kCount), b(kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    // The inputs are multiples of a quarter and small enough for a float to hold exactly, as are
    // the sums, which run from 960 down to 768.75. That is what allows the exact comparison at the
    // end.
    a[i] = float(i) * 0.75f - 40.0f;
    b[i] = 1000.0f - float(i) * 1.5f;
  }
  std::map<std::string, Resource> resources{
      {"a", {bytes_of(a)}}, {"b", {bytes_of(b)}}, {"sum", {std::vector<std::uint8_t>(kCount * 4)}}};
  const nlohmann::json metadata = nlohmann::json::parse(translation.metadata);
  // The dispatch size comes from the metadata, not from the 64 passed above, so a wrong
  // workgroupSize is caught before the kernel runs.
  const std::uint32_t width = metadata["functions"][0]["workgroupSize"][0];
  ASSERT_EQ(width, 64u);
  const auto sum = values_of<float>(run_kernel(session_, translation, resources, kCount / width, "sum"));
  ASSERT_EQ(sum.size(), kCount);
  for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(sum[i], a[i] + b[i]) << "element " << i;
}

// WGSL's own round takes halves to the nearest even number, which would give 2 for 2.5 and 0 for
// 0.5. The expected 3 and 1 need a different lowering. The values 1.49 and -1.51 check that
// ordinary rounding is kept.
TEST_F(ComputeOnDawn, FastRoundTakesHalvesAwayFromZero) {
  const Translation translation = testing::compile_compute(library_, "round_half", 8, 1, 1);
  ASSERT_TRUE(translation.ok) << translation.error;
  const std::vector<float> src{2.5f, -2.5f, 0.5f, -0.5f, 1.49f, -1.51f, 3.0f, 0.0f};
  std::map<std::string, Resource> resources{{"src", {bytes_of(src)}},
                                            {"dst", {std::vector<std::uint8_t>(src.size() * 4)}}};
  const auto dst = values_of<float>(run_kernel(session_, translation, resources, 1, "dst"));
  const std::vector<float> expected{3.0f, -3.0f, 1.0f, -1.0f, 1.0f, -2.0f, 3.0f, 0.0f};
  EXPECT_EQ(dst, expected);
}

TEST_F(ComputeOnDawn, SamplesATwoByTwoTextureAtLevelZero) {
  const Translation translation = testing::compile_compute(library_, "sample_row", 2, 1, 1);
  ASSERT_TRUE(translation.ok) << translation.error;
  EXPECT_NE(translation.wgsl.find("textureSampleLevel("), std::string::npos) << translation.wgsl;
  WGPUDevice device = session_.device.get();
  // Four RGBA texels, row by row: red and green, then blue and white. The kernel writes one vec4
  // of 16 bytes for each of its two threads, and the expected output is the first row.
  const std::uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  Queue queue(wgpuDeviceGetQueue(device));
  Texture texture = createRgba8Texture(device, queue.get(), 2, 2, texels);
  TextureView view(wgpuTextureCreateView(texture.get(), nullptr));
  WGPUSamplerDescriptor sampler_descriptor = WGPU_SAMPLER_DESCRIPTOR_INIT;
  WGPUSampler sampler = wgpuDeviceCreateSampler(device, &sampler_descriptor);

  std::map<std::string, Resource> resources{
      {"tex", {{}, view.get()}}, {"smp", {{}, nullptr, sampler}}, {"out", {std::vector<std::uint8_t>(2 * 16)}}};
  const auto out = values_of<float>(run_kernel(session_, translation, resources, 1, "out"));
  // The sampler is a raw handle released by hand, which must wait until run_kernel has returned
  // because the resource map still refers to it.
  wgpuSamplerRelease(sampler);
  const std::vector<float> expected{1, 0, 0, 1, 0, 1, 0, 1};
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace metalair
