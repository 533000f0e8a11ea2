#include "metadata_compute.h"

#include "dawn_test_resources.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarvo::webgpu_test {

std::map<std::string, std::vector<uint8_t>> runWithMetadataBindings(VulkanSession& session, const Compiled& compiled,
                                                                    uint32_t groups,
                                                                    std::map<std::string, std::vector<uint8_t>> data)
{
    EXPECT_TRUE(compiled.ok) << compiled.error;
    if (!compiled.ok)
        return {};
    WGPUDevice device = session.device.get();
    nlohmann::json metadata = nlohmann::json::parse(compiled.metadata);
    wgpuDevicePushErrorScope(device, WGPUErrorFilter_Validation);
    std::vector<WGPUBindGroupLayoutEntry> layoutEntries;
    std::vector<WGPUBindGroupEntry> groupEntries;
    std::map<std::string, Buffer> buffers;
    for (const auto& binding : metadata["bindings"]) {
        std::string name = binding["name"];
        EXPECT_TRUE(data.count(name)) << name;
        WGPUBindGroupLayoutEntry entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
        entry.binding = binding["binding"].get<uint32_t>();
        entry.visibility = WGPUShaderStage_Compute;
        bool uniform = binding["type"] == "uniform";
        entry.buffer.type = uniform                       ? WGPUBufferBindingType_Uniform
                            : binding["access"] == "read" ? WGPUBufferBindingType_ReadOnlyStorage
                                                          : WGPUBufferBindingType_Storage;
        layoutEntries.push_back(entry);
        WGPUBufferUsage usage = (uniform ? WGPUBufferUsage_Uniform : WGPUBufferUsage_Storage) |
                                WGPUBufferUsage_CopySrc;
        buffers[name] = createBuffer(device, data[name].size(), usage, data[name].data());
        WGPUBindGroupEntry groupEntry = WGPU_BIND_GROUP_ENTRY_INIT;
        groupEntry.binding = entry.binding;
        groupEntry.buffer = buffers[name].get();
        groupEntry.size = data[name].size();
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

    ShaderModule module = createWgslModule(device, compiled.wgsl);
    WGPUComputePipelineDescriptor pipelineDescriptor = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
    pipelineDescriptor.layout = pipelineLayout;
    pipelineDescriptor.compute.module = module.get();
    std::string entryPoint = metadata["shader"]["computeEntry"];
    pipelineDescriptor.compute.entryPoint = toView(entryPoint);
    ComputePipeline pipeline(wgpuDeviceCreateComputePipeline(device, &pipelineDescriptor));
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
        wgpuComputePassEncoderEnd(pass.get());
    }
    std::map<std::string, Buffer> readbacks;
    for (auto& [name, bytes] : data) {
        readbacks[name] = createBuffer(device, bytes.size(), WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
        wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), buffers[name].get(), 0, readbacks[name].get(), 0,
                                             bytes.size());
    }
    submit(device, encoder.get());
    auto scoped = popErrorScope(session.instance.get(), device);
    EXPECT_TRUE(scoped.has_value());
    if (scoped)
        EXPECT_EQ(scoped->type, WGPUErrorType_NoError) << scoped->message << "\n" << compiled.wgsl;
    std::map<std::string, std::vector<uint8_t>> results;
    for (auto& [name, bytes] : data) {
        results[name].resize(bytes.size());
        auto error = readBuffer(session.instance.get(), readbacks[name].get(), results[name].data(), bytes.size());
        EXPECT_FALSE(error.has_value()) << *error;
    }
    return results;
}

}  // namespace tarvo::webgpu_test
