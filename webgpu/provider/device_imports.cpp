// Device and queue imports: limits, features, error scopes, query sets, submission, buffer writes
// and the submitted-work callback.
#include "module_memory.h"
#include "object_imports.h"
#include "slot_handles.h"

#include <algorithm>
#include <vector>

namespace tarvo::webgpu::ck {
namespace {

// The module's limits record; from offset 112 on its fields sit one word later than Dawn's.
constexpr uint32_t kLimitsRecordSize = 152;
// From here on the two layouts differ by one word, which rules out copying Dawn's struct in one
// piece: maxInterStageShaderVariables goes to 116, and the shift carries on to the last field at
// 148.
constexpr uint32_t kInterStageShaderComponentsOffset = 112;

// Writes as many bytes as the argument's type has, so a uint64_t limit fills eight and a uint32_t
// four; changing an argument's type changes the record's layout. Going through memcpy means the
// target need not be aligned for T.
template <typename T>
void put(uint8_t* record, uint32_t offset, T value) {
  std::memcpy(record + offset, &value, sizeof value);
}

}  // namespace

uint32_t deviceGetLimits(Gpu& gpu, uint32_t device, uint32_t limits) {
  WGPUDevice raw = liveObject<GpuKind::device>(gpu, device);
  // One span covers every write below: the last field starts at 148 and takes four bytes, which
  // ends exactly at 152.
  uint8_t* record = moduleBytes(gpu, limits, kLimitsRecordSize);
  WGPULimits dawn = WGPU_LIMITS_INIT;
  wgpuDeviceGetLimits(raw, &dawn);
  // Bytes 0 to 7 (the chain pointer and its padding) and 92 to 95 (padding) stay as they were.
  put(record, 8, dawn.maxTextureDimension1D);
  put(record, 12, dawn.maxTextureDimension2D);
  put(record, 16, dawn.maxTextureDimension3D);
  put(record, 20, dawn.maxTextureArrayLayers);
  put(record, 24, dawn.maxBindGroups);
  put(record, 28, dawn.maxBindGroupsPlusVertexBuffers);
  put(record, 32, dawn.maxBindingsPerBindGroup);
  put(record, 36, dawn.maxDynamicUniformBuffersPerPipelineLayout);
  put(record, 40, dawn.maxDynamicStorageBuffersPerPipelineLayout);
  put(record, 44, dawn.maxSampledTexturesPerShaderStage);
  put(record, 48, dawn.maxSamplersPerShaderStage);
  put(record, 52, dawn.maxStorageBuffersPerShaderStage);
  put(record, 56, dawn.maxStorageTexturesPerShaderStage);
  put(record, 60, dawn.maxUniformBuffersPerShaderStage);
  // The 64-bit limits sit at offsets divisible by eight: this one takes 64 to 71, the next 72 to
  // 79, and maxBufferSize starts at 96 because maxVertexBuffers ends at 92.
  put(record, 64, dawn.maxUniformBufferBindingSize);
  put(record, 72, dawn.maxStorageBufferBindingSize);
  put(record, 80, dawn.minUniformBufferOffsetAlignment);
  put(record, 84, dawn.minStorageBufferOffsetAlignment);
  put(record, 88, dawn.maxVertexBuffers);
  put(record, 96, dawn.maxBufferSize);
  put(record, 104, dawn.maxVertexAttributes);
  put(record, 108, dawn.maxVertexBufferArrayStride);
  // Zero is written rather than skipped, so the module reads a fixed value here and not what its
  // memory held before.
  put(record, kInterStageShaderComponentsOffset, uint32_t{0});  // Dawn has no such limit
  put(record, 116, dawn.maxInterStageShaderVariables);
  put(record, 120, dawn.maxColorAttachments);
  put(record, 124, dawn.maxColorAttachmentBytesPerSample);
  put(record, 128, dawn.maxComputeWorkgroupStorageSize);
  put(record, 132, dawn.maxComputeInvocationsPerWorkgroup);
  put(record, 136, dawn.maxComputeWorkgroupSizeX);
  put(record, 140, dawn.maxComputeWorkgroupSizeY);
  put(record, 144, dawn.maxComputeWorkgroupSizeZ);
  put(record, 148, dawn.maxComputeWorkgroupsPerDimension);
  return 1;
}

// The feature's name links the two numberings: module value to name, name to a featureTable row,
// row to Dawn's value. A number past the list or a name without a row answers 0 without asking
// Dawn.
uint32_t deviceHasFeature(Gpu& gpu, uint32_t device, uint32_t feature) {
  WGPUDevice raw = liveObject<GpuKind::device>(gpu, device);
  const std::string_view name = featureName(gpu, feature);
  if (name.empty()) return 0;
  auto row = std::find_if(featureTable.begin(), featureTable.end(),
                          [&](const FeatureRow& candidate) { return candidate.name == name; });
  if (row == featureTable.end()) return 0;
  return wgpuDeviceHasFeature(raw, row->value) ? 1 : 0;
}

void devicePushErrorScope(Gpu& gpu, uint32_t device, uint32_t filter) {
  WGPUDevice raw = liveObject<GpuKind::device>(gpu, device);
  // Scopes form a stack on the device, and devicePopErrorScope ends the innermost one. A filter
  // with no known translation becomes a validation scope, so the module's later pop still has a
  // scope to match.
  wgpuDevicePushErrorScope(raw, moduleEnum(gpu, CkEnum::ErrorFilter, filter, WGPUErrorFilter_Validation));
}

void devicePopErrorScope(Gpu& gpu, uint32_t device, uint32_t callback, uint32_t userData) {
  WGPUDevice raw = liveObject<GpuKind::device>(gpu, device);
  // The result arrives later through the instance's completion sink; `callback` is an index into
  // the module's function table, and `userData` goes along for that call.
  wgpuDevicePopErrorScope(raw, popErrorScopeCallback(gpu, callback, userData));
}

uint32_t deviceCreateQuerySet(Gpu& gpu, uint32_t device, uint32_t descriptor) {
  WGPUDevice raw = liveObject<GpuKind::device>(gpu, device);
  ModuleRecord read(gpu, descriptor, 16);
  WGPUQuerySetDescriptor dawn = WGPU_QUERY_SET_DESCRIPTOR_INIT;
  dawn.type = moduleEnum(gpu, CkEnum::QueryType, read.u32(8), WGPUQueryType_Timestamp);
  dawn.count = read.u32(12);
  return storeCreated<GpuKind::querySet>(gpu, wgpuDeviceCreateQuerySet(raw, &dawn)).handle;
}

void queueSubmit(Gpu& gpu, uint32_t queue, uint32_t count, uint32_t commands) {
  WGPUQueue raw = liveObject<GpuKind::queue>(gpu, queue);
  // The product is taken in 64 bits because a 32-bit one could wrap: a count of 0x40000000 would
  // give a length of 0.
  ModuleRecord handles(gpu, commands, uint64_t{count} * 4);
  std::vector<WGPUCommandBuffer> list;
  list.reserve(count);
  // Every handle is checked before anything is submitted.
  for (uint32_t i = 0; i < count; ++i) list.push_back(liveObject<GpuKind::commandBuffer>(gpu, handles.u32(i * 4)));
  wgpuQueueSubmit(raw, list.size(), list.data());
}

void queueWriteBuffer(Gpu& gpu, uint32_t queue, uint32_t buffer, uint64_t offset, uint32_t data, uint32_t size) {
  WGPUQueue rawQueue = liveObject<GpuKind::queue>(gpu, queue);
  WGPUBuffer rawBuffer = liveObject<GpuKind::buffer>(gpu, buffer);
  const uint8_t* bytes = moduleBytes(gpu, data, size);
  // Dawn takes its own copy of the bytes before this returns, so the pointer into module memory
  // has to hold only for the call.
  wgpuQueueWriteBuffer(rawQueue, rawBuffer, offset, bytes, size);
}

void queueOnSubmittedWorkDone(Gpu& gpu, uint32_t queue, uint32_t callback, uint32_t userData) {
  WGPUQueue raw = liveObject<GpuKind::queue>(gpu, queue);
  wgpuQueueOnSubmittedWorkDone(raw, workDoneCallback(gpu, callback, userData));
}

}  // namespace tarvo::webgpu::ck
