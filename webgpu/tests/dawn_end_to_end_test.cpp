// Dawn on the CPU Vulkan driver: the adapter really is Vulkan, a compute shader runs and its output
// comes back through a mapped buffer, and bad WGSL is reported with a position.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dawn_session.h"

namespace tarvo::webgpu_test {
namespace {

// GoogleTest builds a new fixture for each test, so every test opens its own instance, adapter and
// device, and an error scope or lost device in one test cannot carry over into the next.
class DawnVulkan : public ::testing::Test {
 protected:
  void SetUp() override {
    // open() reports trouble through the error text instead of throwing. A fatal assertion in
    // SetUp makes GoogleTest skip the test body, which is why the tests use the handles without
    // checking them for null.
    session_ = VulkanSession::open();
    ASSERT_TRUE(session_.error.empty()) << session_.error;
  }
  // Both accessors lend raw handles that session_ keeps owning, so callers must not release them.
  WGPUInstance instance() const { return session_.instance.get(); }
  WGPUDevice device() const { return session_.device.get(); }

  VulkanSession session_;
};

TEST_F(DawnVulkan, AdapterIsVulkanNotTheNullBackend) {
  WGPUAdapterInfo info = adapterInfo(session_.adapter.get());
  EXPECT_EQ(info.backendType, WGPUBackendType_Vulkan);
  // lavapipe: a CPU adapter from Mesa, never Dawn's own "Null backend" device.
  EXPECT_EQ(info.adapterType, WGPUAdapterType_CPU);
  // Mesa's lavapipe driver rasterizes with llvmpipe and carries that word in its device name.
  EXPECT_NE(toString(info.device).find("llvmpipe"), std::string::npos) << toString(info.device);
  EXPECT_EQ(toString(info.device).find("Null"), std::string::npos) << toString(info.device);
  // Frees the strings that info points to, so this has to come after the last
  // toString(info.device).
  wgpuAdapterInfoFreeMembers(info);
}

// With mapped set, the buffer starts out mapped for writing whatever its usage flags say, and it
// must be unmapped before a submit uses it.
Buffer createBuffer(WGPUDevice device, uint64_t size, WGPUBufferUsage usage, bool mapped = false) {
  WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
  descriptor.size = size;
  descriptor.usage = usage;
  descriptor.mappedAtCreation = mapped;
  return Buffer(wgpuDeviceCreateBuffer(device, &descriptor));
}

constexpr const char* kDoubleShader = R"(
@group(0) @binding(0) var<storage, read> input : array<f32>;
@group(0) @binding(1) var<storage, read_write> output : array<f32>;

@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id : vec3<u32>) {
  if (id.x < arrayLength(&input)) {
    output[id.x] = input[id.x] * 2.0;
  }
}
)";

TEST_F(DawnVulkan, ComputeShaderDoublesFloatsReadBackThroughMappedBuffer) {
  // Has to stay a multiple of the shader's workgroup size of 64, because the dispatch count is an
  // integer division: 1000 / 64 gives 15 groups, which would leave the last 40 elements unwritten.
  constexpr size_t kCount = 1024;
  constexpr uint64_t kBytes = kCount * sizeof(float);
  std::vector<float> input(kCount);
  // The inputs run from -300.5 to 466.75 in steps of 0.75. A float holds these values and their
  // doubles exactly, so the check below can compare with != and needs no tolerance.
  for (size_t i = 0; i < kCount; ++i) input[i] = static_cast<float>(i) * 0.75f - 300.5f;

  // Object creation in WebGPU returns a handle even when validation fails. This scope collects the
  // first such error from here to the submit; without it the error would only be printed by the
  // session's uncaptured-error callback.
  wgpuDevicePushErrorScope(device(), WGPUErrorFilter_Validation);

  Buffer in = createBuffer(device(), kBytes, WGPUBufferUsage_Storage, /*mapped=*/true);
  std::memcpy(wgpuBufferGetMappedRange(in.get(), 0, kBytes), input.data(), kBytes);
  wgpuBufferUnmap(in.get());
  Buffer out = createBuffer(device(), kBytes, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc);
  // WebGPU lets MapRead be combined with CopyDst only, so the shader cannot write into this buffer
  // directly and its output is copied over.
  Buffer readback = createBuffer(device(), kBytes, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);

  ShaderModule module = createWgslModule(device(), kDoubleShader);
  WGPUComputePipelineDescriptor pipelineDescriptor = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
  pipelineDescriptor.compute.module = module.get();
  pipelineDescriptor.compute.entryPoint = toView("main");
  ComputePipeline pipeline(wgpuDeviceCreateComputePipeline(device(), &pipelineDescriptor));

  // The pipeline descriptor names no layout, so Dawn derives one from the bindings that main uses.
  // A binding dropped from the shader would vanish from this layout and no longer match the two
  // entries below.
  BindGroupLayout layout(wgpuComputePipelineGetBindGroupLayout(pipeline.get(), 0));
  WGPUBindGroupEntry entries[2] = {WGPU_BIND_GROUP_ENTRY_INIT, WGPU_BIND_GROUP_ENTRY_INIT};
  entries[0].binding = 0;
  entries[0].buffer = in.get();
  entries[0].size = kBytes;
  entries[1].binding = 1;
  entries[1].buffer = out.get();
  entries[1].size = kBytes;
  WGPUBindGroupDescriptor groupDescriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  groupDescriptor.layout = layout.get();
  groupDescriptor.entryCount = 2;
  groupDescriptor.entries = entries;
  BindGroup group(wgpuDeviceCreateBindGroup(device(), &groupDescriptor));

  CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device(), nullptr));
  {
    ComputePassEncoder pass(wgpuCommandEncoderBeginComputePass(encoder.get(), nullptr));
    wgpuComputePassEncoderSetPipeline(pass.get(), pipeline.get());
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, group.get(), 0, nullptr);
    // 1024 / 64 = 16 workgroups of 64 invocations, one invocation per element.
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), kCount / 64, 1, 1);
    wgpuComputePassEncoderEnd(pass.get());
  }
  // Copies are recorded on the encoder, which is locked while a pass is open, so the pass must
  // have ended first.
  wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), out.get(), 0, readback.get(), 0, kBytes);
  CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  Queue queue(wgpuDeviceGetQueue(device()));
  WGPUCommandBuffer submitted = commands.get();
  wgpuQueueSubmit(queue.get(), 1, &submitted);

  // Popped before mapping, so a validation error fails the test with its own message and not as a
  // puzzling map failure or wrong data.
  auto scoped = popErrorScope(instance(), device());
  ASSERT_TRUE(scoped.has_value());
  ASSERT_EQ(scoped->type, WGPUErrorType_NoError) << scoped->message;

  auto mapError = mapRead(instance(), readback.get(), kBytes);
  ASSERT_FALSE(mapError.has_value()) << *mapError;
  // The pointer is valid only until the unmap at the end of the test.
  const auto* result = static_cast<const float*>(wgpuBufferGetConstMappedRange(readback.get(), 0, kBytes));
  ASSERT_NE(result, nullptr);
  size_t wrong = 0;
  for (size_t i = 0; i < kCount; ++i) {
    // wrong++ runs only for a mismatch, so all mismatches are counted but only the first five are
    // printed: seven bad elements give five messages and a final count of 7.
    if (result[i] != input[i] * 2.0f && wrong++ < 5)
      ADD_FAILURE() << "element " << i << ": " << result[i] << " != 2 * " << input[i];
  }
  EXPECT_EQ(wrong, 0u);
  wgpuBufferUnmap(readback.get());
}

TEST_F(DawnVulkan, InvalidWgslReportsMessagesWithLineAndColumn) {
  // Lines and columns count from 1. In the first case, four spaces and the 14 characters of "let x
  // : i32 = " put 1.5 at column 19.
  struct Case {
    const char* name;
    const char* source;
    uint64_t line;
    uint64_t column;
    const char* text;
  };
  const Case cases[] = {
      {"type mismatch", "@compute @workgroup_size(1)\nfn main() {\n    let x : i32 = 1.5;\n}\n", 3, 19,
       "cannot convert value of type 'abstract-float' to type 'i32'"},
      {"unknown function", "fn f() -> f32 {\n  return undefined_fn();\n}\n", 2, 10, "undefined_fn"},
      {"syntax error", "fn f( {\n}\n", 1, 7, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own scope, popped in the same round, so an error is matched to the source
    // that caused it.
    wgpuDevicePushErrorScope(device(), WGPUErrorFilter_Validation);
    ShaderModule module = createWgslModule(device(), c.source);
    // A module whose WGSL failed to compile is still a handle that can be asked for its messages.
    auto messages = compilationMessages(instance(), module.get());
    auto scoped = popErrorScope(instance(), device());
    ASSERT_TRUE(messages.has_value());
    ASSERT_FALSE(messages->empty());
    const CompilationMessage& first = messages->front();
    EXPECT_EQ(first.type, WGPUCompilationMessageType_Error);
    EXPECT_EQ(first.line, c.line) << first.text;
    EXPECT_EQ(first.column, c.column) << first.text;
    EXPECT_NE(first.text.find(c.text), std::string::npos) << first.text;
    // The same failure reaches an enclosing error scope as a validation error.
    ASSERT_TRUE(scoped.has_value());
    EXPECT_EQ(scoped->type, WGPUErrorType_Validation);
  }
}

TEST_F(DawnVulkan, ValidWgslCompilesWithoutErrors) {
  ShaderModule module = createWgslModule(device(), kDoubleShader);
  auto messages = compilationMessages(instance(), module.get());
  ASSERT_TRUE(messages.has_value());
  // Warnings and notes are allowed, and so is an empty list; only an error fails the test.
  for (const CompilationMessage& m : *messages) EXPECT_NE(m.type, WGPUCompilationMessageType_Error) << m.text;
}

}  // namespace
}  // namespace tarvo::webgpu_test
