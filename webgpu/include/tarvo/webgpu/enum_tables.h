#pragma once
// Two-way tables between WebGPU enum strings and Dawn's values, and the feature names scripts see.
// Built once before main, read-only afterwards, so any thread may read them without a lock.

#include <webgpu/webgpu.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tarvo::webgpu {

class EnumTable {
 public:
  EnumTable(std::initializer_list<std::pair<std::string_view, uint32_t>> members);

  std::optional<uint32_t> value(std::string_view name) const;
  std::optional<std::string_view> name(uint32_t value) const;
  size_t size() const { return byName_.size(); }

 private:
  std::unordered_map<std::string, uint32_t> byName_;
  std::unordered_map<uint32_t, std::string> byValue_;
};

struct WebGpuEnumTables {
  EnumTable textureFormat;
  EnumTable textureDimension;
  EnumTable textureViewDimension;
  EnumTable textureAspect;
  EnumTable addressMode;
  EnumTable filterMode;
  EnumTable mipmapFilterMode;
  EnumTable compareFunction;
  EnumTable blendFactor;
  EnumTable blendOperation;
  EnumTable primitiveTopology;
  EnumTable indexFormat;
  EnumTable frontFace;
  EnumTable cullMode;
  EnumTable stencilOperation;
  EnumTable vertexFormat;
  EnumTable vertexStepMode;
  EnumTable loadOp;
  EnumTable storeOp;
  EnumTable bufferBindingType;
  EnumTable samplerBindingType;
  EnumTable textureSampleType;
  EnumTable storageTextureAccess;
  EnumTable queryType;
  EnumTable errorFilter;
  EnumTable canvasAlphaMode;
};

const WebGpuEnumTables& webGpuEnumTables();

struct FeatureRow {
  std::string_view name;
  WGPUFeatureName value;
};
// The features scripts may ask for and see, in the order they are listed.
extern const std::array<FeatureRow, 12> featureTable;

// Dawn features that sharing canvas frames across devices needs; they have no script name.
extern const std::array<WGPUFeatureName, 3> surfaceSharingFeatures;

}  // namespace tarvo::webgpu
