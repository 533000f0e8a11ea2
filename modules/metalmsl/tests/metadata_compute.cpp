/*
 * Turns a kernel's metadata JSON into a bind group layout and a bind group, dispatches the kernel
 * once and copies its buffers back to the CPU. The overload taking a Compiled wraps its byte
 * vectors as resources and forwards to the one taking WGSL text. Buffers, their sizes and their
 * readback twins sit in maps keyed by the binding's metadata name, so results come back under the
 * names the caller used. Resource creation, encoding and submission run inside one validation
 * error scope, and failures reach the running test as gtest expectations.
 */
#include "metadata_compute.h"

#include "compile_fixture.h"
#include "dawn_test_resources.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarvo::webgpu_test {

std::map<std::string, std::vector<uint8_t>> runWithMetadataBindings(
    VulkanSession& session, const std::string& wgsl, const std::string& metadataText, uint32_t groups,
    const std::map<std::string, MetadataResource>& resources) {
  WGPUDevice device = session.device.get();
  nlohmann::json metadata = nlohmann::json::parse(metadataText);
  // Opened before the first buffer is created and popped after submit, so a validation error from
  // any step between is caught; push and pop must stay paired.
  wgpuDevicePushErrorScope(device, WGPUErrorFilter_Validation);
  std::vector<WGPUBindGroupLayoutEntry> layoutEntries;
  std::vector<WGPUBindGroupEntry> groupEntries;
  std::map<std::string, Buffer> buffers;
  std::map<std::string, uint64_t> sizes;
  for (const auto& binding : metadata["bindings"]) {
    std::string name = binding["name"];
    auto found = resources.find(name);
    // The expectation does not stop the function, so an unknown name must not be dereferenced: the
    // next line falls back to an empty resource and the loop goes on.
    EXPECT_NE(found, resources.end()) << name;
    const MetadataResource resource = found == resources.end() ? MetadataResource{} : found->second;
    WGPUBindGroupLayoutEntry entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
    entry.binding = binding["binding"].get<uint32_t>();
    entry.visibility = WGPUShaderStage_Compute;
    WGPUBindGroupEntry groupEntry = WGPU_BIND_GROUP_ENTRY_INIT;
    groupEntry.binding = entry.binding;
    const std::string type = binding["type"];
    if (type == "texture") {
      entry.texture.sampleType = WGPUTextureSampleType_Float;
      entry.texture.viewDimension = WGPUTextureViewDimension_2D;
      groupEntry.textureView = resource.view;
    } else if (type == "sampler") {
      entry.sampler.type = WGPUSamplerBindingType_Filtering;
      groupEntry.sampler = resource.sampler;
    } else {
      bool uniform = type == "uniform";
      // Any type other than texture, sampler or uniform counts as storage, and any access other
      // than "read" makes it writable.
      entry.buffer.type = uniform                       ? WGPUBufferBindingType_Uniform
                          : binding["access"] == "read" ? WGPUBufferBindingType_ReadOnlyStorage
                                                        : WGPUBufferBindingType_Storage;
      // CopySrc is set on uniforms too, because the copy loop after the pass reads back every
      // entry of `buffers`.
      WGPUBufferUsage usage = (uniform ? WGPUBufferUsage_Uniform : WGPUBufferUsage_Storage) | WGPUBufferUsage_CopySrc;
      buffers[name] = createBuffer(device, resource.bytes.size(), usage, resource.bytes.data());
      sizes[name] = resource.bytes.size();
      // The entry holds only a raw handle; ownership stays in `buffers`, which outlives the
      // submission.
      groupEntry.buffer = buffers[name].get();
      groupEntry.size = resource.bytes.size();
    }
    layoutEntries.push_back(entry);
    groupEntries.push_back(groupEntry);
  }
  WGPUBindGroupLayoutDescriptor layoutDescriptor = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  layoutDescriptor.entryCount = layoutEntries.size();
  layoutDescriptor.entries = layoutEntries.data();
  BindGroupLayout layout(wgpuDeviceCreateBindGroupLayout(device, &layoutDescriptor));
  WGPUBindGroupLayout layouts[] = {layout.get()};
  WGPUPipelineLayoutDescriptor pipelineLayoutDescriptor = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
  pipelineLayoutDescriptor.bindGroupLayoutCount = 1;
  pipelineLayoutDescriptor.bindGroupLayouts = layouts;
  WGPUPipelineLayout pipelineLayout = wgpuDeviceCreatePipelineLayout(device, &pipelineLayoutDescriptor);

  ShaderModule module = createWgslModule(device, wgsl);
  WGPUComputePipelineDescriptor pipelineDescriptor = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
  pipelineDescriptor.layout = pipelineLayout;
  pipelineDescriptor.compute.module = module.get();
  std::string entryPoint = metadata["shader"]["computeEntry"];
  // The view does not own its characters, so the entry point name is kept in a local until the
  // pipeline exists.
  pipelineDescriptor.compute.entryPoint = toView(entryPoint);
  ComputePipeline pipeline(wgpuDeviceCreateComputePipeline(device, &pipelineDescriptor));
  // This handle is raw, unlike the wrapped objects around it, so it is released by hand; the
  // pipeline keeps its own reference.
  wgpuPipelineLayoutRelease(pipelineLayout);

  WGPUBindGroupDescriptor groupDescriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  groupDescriptor.layout = layout.get();
  groupDescriptor.entryCount = groupEntries.size();
  groupDescriptor.entries = groupEntries.data();
  BindGroup group(wgpuDeviceCreateBindGroup(device, &groupDescriptor));

  CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device, nullptr));
  {
    ComputePassEncoder pass(wgpuCommandEncoderBeginComputePass(encoder.get(), nullptr));
    wgpuComputePassEncoderSetPipeline(pass.get(), pipeline.get());
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, group.get(), 0, nullptr);
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), groups, 1, 1);
    // The pass has to end before the encoder can record the buffer copies below.
    wgpuComputePassEncoderEnd(pass.get());
  }
  std::map<std::string, Buffer> readbacks;
  for (auto& [name, buffer] : buffers) {
    const uint64_t size = sizes[name];
    // WebGPU allows MapRead together with CopyDst only, so a storage or uniform buffer cannot be
    // mapped itself and needs this twin.
    readbacks[name] = createBuffer(device, size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    // WebGPU copies whole multiples of 4 bytes, so each resource's byte count has to be one.
    wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), buffer.get(), 0, readbacks[name].get(), 0, size);
  }
  submit(device, encoder.get());
  auto scoped = popErrorScope(session.instance.get(), device);
  EXPECT_TRUE(scoped.has_value());
  if (scoped) EXPECT_EQ(scoped->type, WGPUErrorType_NoError) << scoped->message << "\n" << wgsl;
  std::map<std::string, std::vector<uint8_t>> results;
  for (auto& [name, readback] : readbacks) {
    // Sized first, because readBuffer writes straight into the vector's storage.
    results[name].resize(sizes[name]);
    auto error = readBuffer(session.instance.get(), readback.get(), results[name].data(), results[name].size());
    // `*error` is evaluated only when the expectation fails, which is when there is a value to
    // print.
    EXPECT_FALSE(error.has_value()) << *error;
  }
  return results;
}

std::map<std::string, std::vector<uint8_t>> runWithMetadataBindings(VulkanSession& session, const Compiled& compiled,
                                                                    uint32_t groups,
                                                                    std::map<std::string, std::vector<uint8_t>> data) {
  EXPECT_TRUE(compiled.ok) << compiled.error;
  // EXPECT_TRUE only records the failure, so this return keeps an unusable kernel from reaching
  // the device.
  if (!compiled.ok) return {};
  std::map<std::string, MetadataResource> resources;
  // Only bytes are filled in; view and sampler stay null, so this overload cannot serve texture or
  // sampler bindings.
  for (auto& [name, bytes] : data) resources[name].bytes = std::move(bytes);
  return runWithMetadataBindings(session, compiled.wgsl, compiled.metadata, groups, resources);
}

}  // namespace tarvo::webgpu_test
