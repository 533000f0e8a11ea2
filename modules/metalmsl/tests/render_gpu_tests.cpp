// A vertex+fragment pair with a stage-in struct and an inline sampler renders
// a textured quad on lavapipe; the pipeline, the vertex buffer layout and the
// bind group come only from the metadata, and every pixel equals a CPU
// reference of the exact 8-bit bilinear emulation, bit for bit.
#include "compile_fixture.h"
#include "dawn_session.h"
#include "dawn_test_resources.h"
#include "fixture_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace {

using namespace tarvo::webgpu_test;
using Sampler = Owned<WGPUSampler, wgpuSamplerRelease>;
using RenderPipeline = Owned<WGPURenderPipeline, wgpuRenderPipelineRelease>;
using RenderPassEncoder = Owned<WGPURenderPassEncoder, wgpuRenderPassEncoderRelease>;

constexpr uint32_t kTarget = 16;  // pixels per side of the target
constexpr int kImage = 4;         // texels per side of the sampled image
constexpr double kUvSpan = 1.5;   // the quad's uv run 0 to 1.5: repeat addressing wraps

// A name other than the two repeating modes maps to clamp-to-edge without an error, so an
// unexpected mode in the metadata shows up later as wrong pixels, not here.
WGPUAddressMode addressMode(const std::string& name) {
  return name == "repeat"          ? WGPUAddressMode_Repeat
         : name == "mirror-repeat" ? WGPUAddressMode_MirrorRepeat
                                   : WGPUAddressMode_ClampToEdge;
}

// Covers just the float formats; a format outside the table makes `at` throw instead of picking a
// wrong layout.
WGPUVertexFormat vertexFormat(const std::string& name) {
  static const std::map<std::string, WGPUVertexFormat> formats = {{"float32", WGPUVertexFormat_Float32},
                                                                  {"float32x2", WGPUVertexFormat_Float32x2},
                                                                  {"float32x3", WGPUVertexFormat_Float32x3},
                                                                  {"float32x4", WGPUVertexFormat_Float32x4}};
  return formats.at(name);
}

// The remainder in C++ keeps the sign of the dividend, so one more addition and remainder are
// needed: -1 with size 4 gives -1, then 3, then 3, while 5 gives 1, then 5, then 1.
int wrap(int value, int size) { return ((value % size) + size) % size; }

// What the emulation promises for one channel: the four 8-bit texels around
// the point, weights on a 1/256 grid, the filtered level kept with 4 fraction
// bits, and the float nearest to that level / 4080. Computed in doubles,
// which hold every step exactly.
float referenceChannel(const std::vector<uint8_t>& texels, double u, double v, int channel) {
  // Texel centres lie at half coordinates, hence the shift by 0.5. For pixel 0, u is 0.046875 and
  // x is -0.3125, which gives base texel -1 and weight 0.6875, or 176/256.
  const double x = u * kImage - 0.5, y = v * kImage - 0.5;
  // The floor matters left of the first centre: a plain cast would turn -0.3125 into 0 and make
  // the weight negative.
  const int bx = static_cast<int>(std::floor(x)), by = static_cast<int>(std::floor(y));
  const double wx = std::floor((x - bx) * 256.0 + 0.5) / 256.0, wy = std::floor((y - by) * 256.0 + 0.5) / 256.0;
  // Reads one byte of the row-major RGBA image. Both coordinates wrap, so this reference holds for
  // repeat addressing only.
  auto level = [&](int dx, int dy) {
    return static_cast<double>(texels[(wrap(by + dy, kImage) * kImage + wrap(bx + dx, kImage)) * 4 + channel]);
  };
  const double top = level(0, 0) + (level(1, 0) - level(0, 0)) * wx;
  const double bottom = level(0, 1) + (level(1, 1) - level(0, 1)) * wx;
  const double filtered = top + (bottom - top) * wy;
  // Rounds to the nearest sixteenth of a level. Since 4080 is 255 * 16, the full level 255 becomes
  // exactly 1.0, and the cast below is the only rounding to float.
  const double fixed = std::floor(filtered * 16.0 + 0.5);
  return static_cast<float>(fixed / 4080.0);
}

TEST(CompiledRenderPair, TexturedQuadMatchesTheSamplingEmulation) {
  VulkanSession session = VulkanSession::open();
  ASSERT_TRUE(session.error.empty()) << session.error;
  WGPUDevice device = session.device.get();
  Queue queue(wgpuDeviceGetQueue(device));

  Compiled compiled = compile_msl(read_fixture("textured_quad.metal"));
  ASSERT_TRUE(compiled.ok) << compiled.error;
  nlohmann::json metadata = nlohmann::json::parse(compiled.metadata);
  // Without the emulation helper the sampler hardware would do the filtering, and its precision
  // need not match the reference, so the test stops here with a clear reason.
  ASSERT_NE(compiled.wgsl.find("_msl_sample_linear_0("), std::string::npos) << "the sample is not emulated";

  // The image: texel levels chosen so that neighbours differ in every channel.
  std::vector<uint8_t> texels(kImage * kImage * 4);
  // Since 97 is odd, the 64 bytes are all distinct. One texel to the right changes a channel by
  // 132 and one row down by 16, both modulo 256, so a swapped neighbour, row or channel changes
  // the result.
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<uint8_t>((i * 97 + 13) % 256);
  Texture image = createRgba8Texture(device, queue.get(), kImage, kImage, texels.data());
  TextureView imageView(wgpuTextureCreateView(image.get(), nullptr));

  // A float target keeps the emulation's floats as they are.
  WGPUTextureDescriptor targetDescriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
  targetDescriptor.size = {kTarget, kTarget, 1};
  targetDescriptor.format = WGPUTextureFormat_RGBA32Float;
  // CopySrc is needed for the copy into the readback buffer after the pass.
  targetDescriptor.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  Texture target(wgpuDeviceCreateTexture(device, &targetDescriptor));
  TextureView targetView(wgpuTextureCreateView(target.get(), nullptr));

  // Two triangles over the whole target; uv grows right and down.
  const float s = static_cast<float>(kUvSpan);
  // Each vertex is x, y, u, v. Clip space has y pointing up while target rows count downwards, so
  // the vertices at y = 1 carry v = 0 and row 0 of the readback starts near the top of the image.
  const float quad[] = {-1, 1, 0, 0, 1, 1, s, 0, -1, -1, 0, s, -1, -1, 0, s, 1, 1, s, 0, 1, -1, s, s};
  Buffer vertices = createBuffer(device, sizeof quad, WGPUBufferUsage_Vertex, quad);

  // WebGPU reports a bad descriptor through the error scope and still hands back an object. This
  // scope stays open over the pipeline, bind group, encoding and submission, so one check after
  // the submit covers them together.
  wgpuDevicePushErrorScope(device, WGPUErrorFilter_Validation);
  const auto& layout = metadata["vertexLayout"];
  std::vector<WGPUVertexAttribute> attributes;
  for (const auto& attribute : layout["attributes"]) {
    WGPUVertexAttribute entry = WGPU_VERTEX_ATTRIBUTE_INIT;
    entry.format = vertexFormat(attribute["format"]);
    entry.offset = attribute["offset"].get<uint64_t>();
    entry.shaderLocation = attribute["shaderLocation"].get<uint32_t>();
    attributes.push_back(entry);
  }
  // The quad data above is hard-coded as four floats per vertex, so any other stride would read it
  // wrongly.
  ASSERT_EQ(layout["arrayStride"].get<uint64_t>(), 4 * sizeof(float));
  WGPUVertexBufferLayout bufferLayout = WGPU_VERTEX_BUFFER_LAYOUT_INIT;
  bufferLayout.arrayStride = layout["arrayStride"].get<uint64_t>();
  bufferLayout.stepMode = WGPUVertexStepMode_Vertex;
  bufferLayout.attributeCount = attributes.size();
  // Taken only once the vector is full, because growing it could move the entries. The vector also
  // has to outlive the pipeline creation, which reads through this pointer.
  bufferLayout.attributes = attributes.data();

  ShaderModule module = createWgslModule(device, compiled.wgsl);
  // The entry point fields are string views that own no characters, so the names are kept in
  // locals until the pipeline exists.
  std::string vertexEntry = metadata["shader"]["vertexEntry"], fragmentEntry = metadata["shader"]["fragmentEntry"];
  WGPUColorTargetState colorTarget = WGPU_COLOR_TARGET_STATE_INIT;
  colorTarget.format = WGPUTextureFormat_RGBA32Float;
  WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
  fragment.module = module.get();
  fragment.entryPoint = toView(fragmentEntry);
  fragment.targetCount = 1;
  fragment.targets = &colorTarget;
  WGPURenderPipelineDescriptor pipelineDescriptor = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  pipelineDescriptor.vertex.module = module.get();
  pipelineDescriptor.vertex.entryPoint = toView(vertexEntry);
  pipelineDescriptor.vertex.bufferCount = 1;
  pipelineDescriptor.vertex.buffers = &bufferLayout;
  pipelineDescriptor.fragment = &fragment;
  // The enum below is fixed, so the metadata has to agree with it before it is used.
  ASSERT_EQ(metadata["pipeline"]["topology"], "triangle-list");
  pipelineDescriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  RenderPipeline pipeline(wgpuDeviceCreateRenderPipeline(device, &pipelineDescriptor));
  // No explicit layout was set, so the pipeline derives one from the shader, and the entries
  // collected below must match its group 0 or creating the bind group fails validation.
  BindGroupLayout groupLayout(wgpuRenderPipelineGetBindGroupLayout(pipeline.get(), 0));

  // Bindings by name from the metadata: the texture, the inline sampler with
  // the state its function lists, and the texture's format code (1 for the
  // exact 8-bit emulation).
  std::map<uint32_t, nlohmann::json> samplerStates;
  // Sampler state is listed per function, while the loop over textures knows just a binding
  // number, so the states are first indexed by binding. A function without resources counts as
  // having an empty list.
  for (const auto& function : metadata["functions"])
    for (const auto& resource : function.value("resources", nlohmann::json::array()))
      if (resource["kind"] == "sampler") samplerStates[resource["binding"].get<uint32_t>()] = resource["sampler"];
  std::vector<WGPUBindGroupEntry> entries;
  // The entries hold raw handles only. These two vectors own the objects behind them and must live
  // until the bind group has been created.
  std::vector<Sampler> samplers;
  std::vector<Buffer> uniforms;
  const uint32_t formatCode[4] = {1, 0, 0, 0};
  for (const auto& binding : metadata["bindings"]) {
    // The format code is the only uniform this loop can fill, so another binding ends the test
    // rather than receiving wrong data.
    ASSERT_EQ(binding["name"], "_msl_format_image");
    WGPUBindGroupEntry entry = WGPU_BIND_GROUP_ENTRY_INIT;
    entry.binding = binding["binding"].get<uint32_t>();
    uniforms.push_back(createBuffer(device, sizeof formatCode, WGPUBufferUsage_Uniform, formatCode));
    entry.buffer = uniforms.back().get();
    entry.size = sizeof formatCode;
    entries.push_back(entry);
  }
  for (const auto& texture : metadata["textures"]) {
    WGPUBindGroupEntry entry = WGPU_BIND_GROUP_ENTRY_INIT;
    entry.binding = texture["binding"].get<uint32_t>();
    // Samplers are listed among the textures and told apart by type. Their filter and address
    // modes come from the map built above, so a sampler without a listed state fails here.
    if (texture["type"] == "sampler") {
      ASSERT_TRUE(samplerStates.count(entry.binding)) << texture;
      const auto& state = samplerStates[entry.binding];
      WGPUSamplerDescriptor descriptor = WGPU_SAMPLER_DESCRIPTOR_INIT;
      descriptor.magFilter = state["magFilter"] == "linear" ? WGPUFilterMode_Linear : WGPUFilterMode_Nearest;
      descriptor.minFilter = state["minFilter"] == "linear" ? WGPUFilterMode_Linear : WGPUFilterMode_Nearest;
      descriptor.addressModeU = addressMode(state["addressModeU"]);
      descriptor.addressModeV = addressMode(state["addressModeV"]);
      descriptor.addressModeW = addressMode(state["addressModeW"]);
      samplers.emplace_back(wgpuDeviceCreateSampler(device, &descriptor));
      entry.sampler = samplers.back().get();
    } else {
      // There is one image to bind, so a second texture would otherwise silently receive the same
      // view.
      ASSERT_EQ(texture["name"], "image");
      entry.textureView = imageView.get();
    }
    entries.push_back(entry);
  }
  WGPUBindGroupDescriptor groupDescriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  groupDescriptor.layout = groupLayout.get();
  groupDescriptor.entryCount = entries.size();
  groupDescriptor.entries = entries.data();
  BindGroup group(wgpuDeviceCreateBindGroup(device, &groupDescriptor));

  constexpr uint64_t kRowBytes = kTarget * 4 * sizeof(float);  // 256, as copies need
  // With 256 bytes per row there is no padding: 16 rows make 4096 bytes, which can be read as one
  // dense array.
  Buffer readback = createBuffer(device, kRowBytes * kTarget, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
  CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device, nullptr));
  {
    WGPURenderPassColorAttachment color = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    color.view = targetView.get();
    color.loadOp = WGPULoadOp_Clear;
    color.storeOp = WGPUStoreOp_Store;
    // The quad covers the whole target, so this colour would remain only where a triangle failed
    // to draw.
    color.clearValue = {0, 0, 0, 1};
    WGPURenderPassDescriptor passDescriptor = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    passDescriptor.colorAttachmentCount = 1;
    passDescriptor.colorAttachments = &color;
    RenderPassEncoder pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &passDescriptor));
    wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline.get());
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, group.get(), 0, nullptr);
    wgpuRenderPassEncoderSetVertexBuffer(pass.get(), 0, vertices.get(), 0, sizeof quad);
    wgpuRenderPassEncoderDraw(pass.get(), 6, 1, 0, 0);
    // The pass has to end before the encoder accepts the texture copy below; leaving the scope
    // then releases the pass encoder.
    wgpuRenderPassEncoderEnd(pass.get());
  }
  WGPUTexelCopyTextureInfo source = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  source.texture = target.get();
  WGPUTexelCopyBufferInfo destination = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
  destination.buffer = readback.get();
  destination.layout.bytesPerRow = kRowBytes;
  destination.layout.rowsPerImage = kTarget;
  WGPUExtent3D copySize = {kTarget, kTarget, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &copySize);
  submit(device, encoder.get());
  // Popped after the submit, so that errors raised there are included, and before the pixels are
  // read, so that a validation message appears instead of a list of wrong pixels.
  auto scoped = popErrorScope(session.instance.get(), device);
  ASSERT_TRUE(scoped.has_value());
  ASSERT_EQ(scoped->type, WGPUErrorType_NoError) << scoped->message;

  // 4096 bytes make 1024 floats: 16 by 16 pixels with four channels.
  std::vector<float> pixels(kRowBytes * kTarget / sizeof(float));
  auto readError = readBuffer(session.instance.get(), readback.get(), pixels.data(), kRowBytes * kTarget);
  ASSERT_FALSE(readError.has_value()) << *readError;
  int mismatches = 0;
  for (uint32_t y = 0; y < kTarget; ++y) {
    for (uint32_t x = 0; x < kTarget; ++x) {
      // Pixel centres sit at uv whose weights fall on the 1/256 grid, so
      // interpolation rounding cannot move them.
      const double u = (x + 0.5) / kTarget * kUvSpan, v = (y + 0.5) / kTarget * kUvSpan;
      for (int c = 0; c < 4; ++c) {
        float expected = referenceChannel(texels, u, v, c);
        float actual = pixels[(y * kTarget + x) * 4 + c];
        // Comparing bytes makes the match exact; even 0.0 and -0.0 would differ. The counter rises
        // only on a mismatch, and after eight reports it goes on counting silently, so the final
        // check sees the full number.
        if (std::memcmp(&expected, &actual, sizeof expected) != 0 && ++mismatches <= 8)
          ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << actual << " != " << expected;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
