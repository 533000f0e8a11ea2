// Translated render pipelines on Dawn (lavapipe): the WGSL is accepted, and a pipeline built from
// the metadata alone draws a full-screen triangle that samples a 2×2 texture into an offscreen
// target whose pixels are read back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstring>
#include <vector>

#include "dawn_session.h"
#include "dawn_test_resources.h"
#include "dawn_wgsl_validator.h"
#include "translation.h"

namespace metalair {
namespace {

using namespace tarvo::webgpu_test;
using testing::Translation;

using RenderPipeline = Owned<WGPURenderPipeline, wgpuRenderPipelineRelease>;
using PipelineLayout = Owned<WGPUPipelineLayout, wgpuPipelineLayoutRelease>;
using Sampler = Owned<WGPUSampler, wgpuSamplerRelease>;
using RenderPassEncoder = Owned<WGPURenderPassEncoder, wgpuRenderPassEncoderRelease>;

// The fixture opens a Vulkan session and translates one vertex and fragment pair, and both tests
// work from that result. One test passes the WGSL to the validator; the other reads the metadata,
// builds matching resources and a bind group from it, then draws, copies the target to a buffer
// and compares bytes. Object creation, drawing and submission all sit inside one validation error
// scope, which is popped before the pixels are read, so a rejected call is reported as an error
// message and not as wrong colours.
constexpr std::uint32_t kTarget = 4;  // the offscreen target is kTarget × kTarget pixels
// Texels of the 2×2 texture, row by row from the top: red, green, blue, white (RGBA8).
constexpr std::array<std::uint8_t, 16> kTexels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};

class RenderOnDawn : public ::testing::Test {
 protected:
  // gtest runs this before each test, on a new fixture object. A fatal failure here skips the test
  // body, which is why the bodies use the device and the WGSL without checking them again.
  void SetUp() override {
    session_ = VulkanSession::open();
    ASSERT_TRUE(session_.error.empty()) << session_.error;
    translation_ =
        testing::compile_render(testing::read_fixture_file("render.metallib"), "switch_vertex", "textured_fragment");
    ASSERT_TRUE(translation_.ok) << translation_.error;
  }
  VulkanSession session_;
  Translation translation_;
};

TEST_F(RenderOnDawn, SwitchVertexAndTexturedFragmentWgslIsAccepted) {
  const auto validation = tarvo::metalmsl::validateWgsl(translation_.wgsl);
  EXPECT_TRUE(validation.valid) << validation.report << "\n" << translation_.wgsl;
}

TEST_F(RenderOnDawn, FullScreenTriangleSamplesTheTextureIntoEveryPixel) {
  const nlohmann::json metadata = nlohmann::json::parse(translation_.metadata);
  const std::string vertex_entry = metadata["shader"]["vertexEntry"],
                    fragment_entry = metadata["shader"]["fragmentEntry"];
  // The attribute, line break and opening parenthesis are part of the search, so a longer function
  // name with the same start, or the same name under another stage, does not match.
  EXPECT_NE(translation_.wgsl.find("@vertex\nfn " + vertex_entry + "("), std::string::npos) << translation_.wgsl;
  EXPECT_NE(translation_.wgsl.find("@fragment\nfn " + fragment_entry + "("), std::string::npos) << translation_.wgsl;
  WGPUDevice device = session_.device.get();
  Queue queue(wgpuDeviceGetQueue(device));
  // WebGPU creation calls hand back an object even when validation fails, so the calls below are
  // not checked one by one. This scope collects their first validation error until it is popped
  // after the submit.
  wgpuDevicePushErrorScope(device, WGPUErrorFilter_Validation);

  Texture texture = createRgba8Texture(device, queue.get(), 2, 2, kTexels.data());
  TextureView texture_view(wgpuTextureCreateView(texture.get(), nullptr));
  // Nearest filtering is what makes exact comparison possible. With linear filtering, pixel column
  // 1 samples at u = 0.375, which is 0.75 texels, and would mix in a quarter of the right-hand
  // texel.
  WGPUSamplerDescriptor sampler_descriptor = WGPU_SAMPLER_DESCRIPTOR_INIT;  // nearest, clamped
  Sampler sampler(wgpuDeviceCreateSampler(device, &sampler_descriptor));

  // The fragment scales its position by the uniform's first two lanes into texture coordinates.
  const float scale[4] = {1.0f / kTarget, 1.0f / kTarget, 0.0f, 0.0f};
  // The 16 bytes match the vec4<f32> uniform, and CopyDst is required for the queue write below.
  // With a scale of 1/4, a pixel centre at 2.5 becomes coordinate 0.625, inside the second texel.
  Buffer uniform = createBuffer(device, sizeof scale, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
  wgpuQueueWriteBuffer(queue.get(), uniform.get(), 0, scale, sizeof scale);

  // The bind group comes from the metadata's binding entries alone.
  std::vector<WGPUBindGroupLayoutEntry> layout_entries;
  // Filled in step with layout_entries: both entries for a binding carry the same number, and the
  // layout's type must agree with the resource put in the group.
  std::vector<WGPUBindGroupEntry> group_entries;
  for (const auto& binding : metadata["bindings"]) {
    WGPUBindGroupLayoutEntry entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
    entry.binding = binding["binding"].get<std::uint32_t>();
    entry.visibility = binding["visibility"] == "vertex" ? WGPUShaderStage_Vertex : WGPUShaderStage_Fragment;
    WGPUBindGroupEntry group_entry = WGPU_BIND_GROUP_ENTRY_INIT;
    group_entry.binding = entry.binding;
    const std::string type = binding["type"], name = binding["name"];
    // Type and name must both match, so a resource of the right kind under another name is
    // reported too.
    if (type == "uniform" && name == "scale") {
      entry.buffer.type = WGPUBufferBindingType_Uniform;
      group_entry.buffer = uniform.get();
      group_entry.size = sizeof scale;
    } else if (type == "texture" && name == "tex") {
      entry.texture.sampleType = WGPUTextureSampleType_Float;
      entry.texture.viewDimension = WGPUTextureViewDimension_2D;
      group_entry.textureView = texture_view.get();
    } else if (type == "sampler" && name == "smp") {
      entry.sampler.type = WGPUSamplerBindingType_Filtering;
      group_entry.sampler = sampler.get();
    } else {
      // This failure is not fatal and the entry is still pushed below, so an unknown binding also
      // counts towards the size check after the loop.
      ADD_FAILURE() << "unexpected binding " << binding.dump();
    }
    layout_entries.push_back(entry);
    group_entries.push_back(group_entry);
  }
  // The loop cannot notice a binding that is absent from the metadata; the count can, and it stops
  // the test before a layout is built from too few entries.
  ASSERT_EQ(layout_entries.size(), 3u);
  WGPUBindGroupLayoutDescriptor layout_descriptor = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  layout_descriptor.entryCount = layout_entries.size();
  layout_descriptor.entries = layout_entries.data();
  BindGroupLayout group_layout(wgpuDeviceCreateBindGroupLayout(device, &layout_descriptor));
  WGPUBindGroupLayout group_layouts[] = {group_layout.get()};
  WGPUPipelineLayoutDescriptor pipeline_layout_descriptor = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
  pipeline_layout_descriptor.bindGroupLayoutCount = 1;
  pipeline_layout_descriptor.bindGroupLayouts = group_layouts;
  // An explicit layout, not one derived from the shader, makes pipeline creation check the WGSL's
  // binding numbers and types against the metadata. A disagreement becomes a validation error in
  // the open scope.
  PipelineLayout pipeline_layout(wgpuDeviceCreatePipelineLayout(device, &pipeline_layout_descriptor));
  WGPUBindGroupDescriptor group_descriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  group_descriptor.layout = group_layout.get();
  group_descriptor.entryCount = group_entries.size();
  group_descriptor.entries = group_entries.data();
  BindGroup group(wgpuDeviceCreateBindGroup(device, &group_descriptor));

  ShaderModule module = createWgslModule(device, translation_.wgsl);
  WGPUColorTargetState color_target = WGPU_COLOR_TARGET_STATE_INIT;
  // Must equal the format of the offscreen target below, or the pipeline cannot be used in its
  // render pass.
  color_target.format = WGPUTextureFormat_RGBA8Unorm;
  WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
  fragment.module = module.get();
  fragment.entryPoint = toView(fragment_entry);
  fragment.targetCount = 1;
  fragment.targets = &color_target;
  // The defaults give a triangle list with no vertex buffers, so the vertex function has just the
  // vertex index to compute positions from.
  WGPURenderPipelineDescriptor pipeline_descriptor = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  pipeline_descriptor.layout = pipeline_layout.get();
  pipeline_descriptor.vertex.module = module.get();
  pipeline_descriptor.vertex.entryPoint = toView(vertex_entry);
  pipeline_descriptor.fragment = &fragment;
  RenderPipeline pipeline(wgpuDeviceCreateRenderPipeline(device, &pipeline_descriptor));

  WGPUTextureDescriptor target_descriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
  target_descriptor.size = {kTarget, kTarget, 1};
  target_descriptor.format = WGPUTextureFormat_RGBA8Unorm;
  target_descriptor.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  Texture target(wgpuDeviceCreateTexture(device, &target_descriptor));
  TextureView target_view(wgpuTextureCreateView(target.get(), nullptr));
  // A row holds 4 × 4 = 16 bytes of pixels, padded to 256, so the readback buffer takes 4 × 256 =
  // 1024 bytes.
  constexpr std::uint32_t kRowBytes = 256;  // copy rows are 256-byte aligned
  Buffer readback = createBuffer(device, kRowBytes * kTarget, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);

  CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device, nullptr));
  {
    WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    attachment.view = target_view.get();
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    // Half intensity is stored as about 128, while the texels hold just 0 and 255, so an uncovered
    // pixel cannot pass for a drawn one.
    attachment.clearValue = {0.5, 0.5, 0.5, 0.5};  // a colour no pixel may keep
    WGPURenderPassDescriptor pass_descriptor = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    pass_descriptor.colorAttachmentCount = 1;
    pass_descriptor.colorAttachments = &attachment;
    RenderPassEncoder pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_descriptor));
    wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline.get());
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, group.get(), 0, nullptr);
    wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
    // The pass must end before the encoder accepts the texture copy that follows.
    wgpuRenderPassEncoderEnd(pass.get());
  }
  WGPUTexelCopyTextureInfo source = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  source.texture = target.get();
  WGPUTexelCopyBufferInfo destination = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
  destination.buffer = readback.get();
  destination.layout.bytesPerRow = kRowBytes;
  destination.layout.rowsPerImage = kTarget;
  const WGPUExtent3D target_extent{kTarget, kTarget, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &target_extent);
  submit(device, encoder.get());
  auto scoped = popErrorScope(session_.instance.get(), device);
  ASSERT_TRUE(scoped.has_value());
  ASSERT_EQ(scoped->type, WGPUErrorType_NoError) << scoped->message << "\n" << translation_.wgsl;

  std::vector<std::uint8_t> rows(kRowBytes * kTarget);
  auto read_error = readBuffer(session_.instance.get(), readback.get(), rows.data(), rows.size());
  ASSERT_FALSE(read_error.has_value()) << *read_error;
  const std::uint8_t* pixels = rows.data();
  // Pixel centres (x + 0.5) / 4 fall into texel column x / 2, and likewise for rows.
  for (std::uint32_t y = 0; y < kTarget; ++y) {
    for (std::uint32_t x = 0; x < kTarget; ++x) {
      const std::uint8_t* pixel = pixels + y * kRowBytes + x * 4;
      // Pixel (3, 1) is read at byte 1 × 256 + 3 × 4 = 268 and compared with texel (1 / 2) × 2 + 3
      // / 2 = 1, green. Rows need no flip, since target and texture both count from the top.
      const std::uint8_t* texel = kTexels.data() + ((y / 2) * 2 + x / 2) * 4;
      // Exact equality holds because 0 and 255 become 0.0 and 1.0 when sampled and convert back
      // without rounding.
      EXPECT_EQ(std::vector<std::uint8_t>(pixel, pixel + 4), std::vector<std::uint8_t>(texel, texel + 4))
          << "pixel " << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace metalair
