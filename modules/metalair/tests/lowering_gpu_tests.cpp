// Translated kernels on Dawn (lavapipe): pipelines and bind groups built only from the metadata,
// dispatched, and their buffers read back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <map>
#include <vector>

#include "dawn_session.h"
#include "dawn_test_resources.h"
#include "dawn_wgsl_validator.h"
#include "translation.h"

namespace metalair {
namespace {

using namespace tarvo::webgpu_test;
using testing::Translation;

// What the test hands a kernel for each resource name of its metadata.
struct Resource {
  std::vector<std::uint8_t> bytes;  // buffer contents (zeros when only a size is wanted)
  WGPUTextureView view = nullptr;
  WGPUSampler sampler = nullptr;
};

template <class T>
std::vector<std::uint8_t> bytes_of(const std::vector<T>& values) {
  std::vector<std::uint8_t> out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

class KernelRun {
 public:
  explicit KernelRun(VulkanSession& session) : session_(session), device_(session.device.get()) {}

  // Builds the pipeline from the metadata alone, dispatches `groups` workgroups along x and
  // returns the bytes of the buffer named `read_back`.
  std::vector<std::uint8_t> run(const Translation& translation, std::map<std::string, Resource>& resources,
                                std::uint32_t groups, const std::string& read_back) {
    const nlohmann::json metadata = nlohmann::json::parse(translation.metadata);
    std::vector<WGPUBindGroupLayoutEntry> layout_entries;
    std::vector<WGPUBindGroupEntry> group_entries;
    wgpuDevicePushErrorScope(device_, WGPUErrorFilter_Validation);
    for (const auto& binding : metadata["bindings"]) {
      const std::string name = binding["name"];
      EXPECT_TRUE(resources.count(name)) << name;
      Resource& resource = resources[name];
      WGPUBindGroupLayoutEntry entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
      entry.binding = binding["binding"].get<std::uint32_t>();
      entry.visibility = WGPUShaderStage_Compute;
      WGPUBindGroupEntry group_entry = WGPU_BIND_GROUP_ENTRY_INIT;
      group_entry.binding = entry.binding;
      const std::string type = binding["type"];
      if (type == "texture") {
        entry.texture.sampleType = WGPUTextureSampleType_Float;
        entry.texture.viewDimension = WGPUTextureViewDimension_2D;
        group_entry.textureView = resource.view;
      } else if (type == "sampler") {
        entry.sampler.type = WGPUSamplerBindingType_Filtering;
        group_entry.sampler = resource.sampler;
      } else {
        const bool uniform = type == "uniform";
        entry.buffer.type = uniform                       ? WGPUBufferBindingType_Uniform
                            : binding["access"] == "read" ? WGPUBufferBindingType_ReadOnlyStorage
                                                          : WGPUBufferBindingType_Storage;
        Buffer buffer = createBuffer(device_, resource.bytes.size(),
                                     (uniform ? WGPUBufferUsage_Uniform : WGPUBufferUsage_Storage) | WGPUBufferUsage_CopySrc,
                                     resource.bytes.data());
        group_entry.buffer = buffer.get();
        group_entry.size = resource.bytes.size();
        buffers_[name] = std::move(buffer);
      }
      layout_entries.push_back(entry);
      group_entries.push_back(group_entry);
    }
    WGPUBindGroupLayoutDescriptor layout_descriptor = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
    layout_descriptor.entryCount = layout_entries.size();
    layout_descriptor.entries = layout_entries.data();
    BindGroupLayout layout(wgpuDeviceCreateBindGroupLayout(device_, &layout_descriptor));
    WGPUBindGroupLayout layouts[] = {layout.get()};
    WGPUPipelineLayoutDescriptor pipeline_layout_descriptor = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
    pipeline_layout_descriptor.bindGroupLayoutCount = 1;
    pipeline_layout_descriptor.bindGroupLayouts = layouts;
    WGPUPipelineLayout pipeline_layout = wgpuDeviceCreatePipelineLayout(device_, &pipeline_layout_descriptor);

    ShaderModule module = createWgslModule(device_, translation.wgsl);
    WGPUComputePipelineDescriptor pipeline_descriptor = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
    pipeline_descriptor.layout = pipeline_layout;
    pipeline_descriptor.compute.module = module.get();
    const std::string entry_point = metadata["shader"]["computeEntry"];
    pipeline_descriptor.compute.entryPoint = toView(entry_point);
    ComputePipeline pipeline(wgpuDeviceCreateComputePipeline(device_, &pipeline_descriptor));
    wgpuPipelineLayoutRelease(pipeline_layout);

    WGPUBindGroupDescriptor group_descriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    group_descriptor.layout = layout.get();
    group_descriptor.entryCount = group_entries.size();
    group_descriptor.entries = group_entries.data();
    BindGroup group(wgpuDeviceCreateBindGroup(device_, &group_descriptor));

    const std::uint64_t size = resources[read_back].bytes.size();
    Buffer readback = createBuffer(device_, size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device_, nullptr));
    {
      ComputePassEncoder pass(wgpuCommandEncoderBeginComputePass(encoder.get(), nullptr));
      wgpuComputePassEncoderSetPipeline(pass.get(), pipeline.get());
      wgpuComputePassEncoderSetBindGroup(pass.get(), 0, group.get(), 0, nullptr);
      wgpuComputePassEncoderDispatchWorkgroups(pass.get(), groups, 1, 1);
      wgpuComputePassEncoderEnd(pass.get());
    }
    wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), buffers_[read_back].get(), 0, readback.get(), 0, size);
    submit(device_, encoder.get());
    auto scoped = popErrorScope(session_.instance.get(), device_);
    EXPECT_TRUE(scoped.has_value());
    if (scoped) EXPECT_EQ(scoped->type, WGPUErrorType_NoError) << scoped->message << "\n" << translation.wgsl;

    std::vector<std::uint8_t> out(size);
    auto read_error = readBuffer(session_.instance.get(), readback.get(), out.data(), size);
    EXPECT_FALSE(read_error.has_value()) << *read_error;
    return out;
  }

 private:
  VulkanSession& session_;
  WGPUDevice device_;
  std::map<std::string, Buffer> buffers_;
};

template <class T>
std::vector<T> as_values(const std::vector<std::uint8_t>& bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

class ComputeOnDawn : public ::testing::Test {
 protected:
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
  const auto validation = tarvo::metalmsl::validateWgsl(translation.wgsl);
  ASSERT_TRUE(validation.valid) << validation.report << "\n" << translation.wgsl;
  constexpr std::size_t kCount = 256;
  std::vector<float> a(kCount), b(kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    a[i] = float(i) * 0.75f - 40.0f;
    b[i] = 1000.0f - float(i) * 1.5f;
  }
  std::map<std::string, Resource> resources{{"a", {bytes_of(a)}}, {"b", {bytes_of(b)}},
                                            {"sum", {std::vector<std::uint8_t>(kCount * 4)}}};
  const nlohmann::json metadata = nlohmann::json::parse(translation.metadata);
  const std::uint32_t width = metadata["functions"][0]["workgroupSize"][0];
  ASSERT_EQ(width, 64u);
  const auto sum = as_values<float>(KernelRun(session_).run(translation, resources, kCount / width, "sum"));
  ASSERT_EQ(sum.size(), kCount);
  for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(sum[i], a[i] + b[i]) << "element " << i;
}

TEST_F(ComputeOnDawn, FastRoundTakesHalvesAwayFromZero) {
  const Translation translation = testing::compile_compute(library_, "round_half", 8, 1, 1);
  ASSERT_TRUE(translation.ok) << translation.error;
  const std::vector<float> src{2.5f, -2.5f, 0.5f, -0.5f, 1.49f, -1.51f, 3.0f, 0.0f};
  std::map<std::string, Resource> resources{{"src", {bytes_of(src)}}, {"dst", {std::vector<std::uint8_t>(src.size() * 4)}}};
  const auto dst = as_values<float>(KernelRun(session_).run(translation, resources, 1, "dst"));
  const std::vector<float> expected{3.0f, -3.0f, 1.0f, -1.0f, 1.0f, -2.0f, 3.0f, 0.0f};
  EXPECT_EQ(dst, expected);
}

TEST_F(ComputeOnDawn, SamplesATwoByTwoTextureAtLevelZero) {
  const Translation translation = testing::compile_compute(library_, "sample_row", 2, 1, 1);
  ASSERT_TRUE(translation.ok) << translation.error;
  EXPECT_NE(translation.wgsl.find("textureSampleLevel("), std::string::npos) << translation.wgsl;
  WGPUDevice device = session_.device.get();
  const std::uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  Queue queue(wgpuDeviceGetQueue(device));
  Texture texture = createRgba8Texture(device, queue.get(), 2, 2, texels);
  TextureView view(wgpuTextureCreateView(texture.get(), nullptr));
  WGPUSamplerDescriptor sampler_descriptor = WGPU_SAMPLER_DESCRIPTOR_INIT;
  WGPUSampler sampler = wgpuDeviceCreateSampler(device, &sampler_descriptor);

  std::map<std::string, Resource> resources{{"tex", {{}, view.get()}},
                                            {"smp", {{}, nullptr, sampler}},
                                            {"out", {std::vector<std::uint8_t>(2 * 16)}}};
  const auto out = as_values<float>(KernelRun(session_).run(translation, resources, 1, "out"));
  wgpuSamplerRelease(sampler);
  const std::vector<float> expected{1, 0, 0, 1, 0, 1, 0, 1};
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace metalair
