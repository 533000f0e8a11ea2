// The module's enum values and features in Dawn's terms, from the maps its loader filled.
#include "canvas_kit.h"

#include "tarvo/webgpu/webgpu_log.h"

#include <string>

namespace tarvo::webgpu::ck {

// Looks the value up in the instance's table for that enum. A value past the table counts as -1
// and quietly gives the fallback; an entry of -2 gives it too, after logging the module's name for
// the value.
uint32_t translateEnum(const Gpu& gpu, CkEnum which, uint32_t value, uint32_t fallback) {
  const EnumMap& map = gpu.enums[static_cast<size_t>(which)];
  const int64_t entry = value < map.values.size() ? map.values[value] : -1;
  if (entry == -2) {
    logWebGpu("webgpu: unknown enum " + map.names[value]);
    return fallback;
  }
  return entry < 0 ? fallback : static_cast<uint32_t>(entry);
}

std::string_view featureName(const Gpu& gpu, uint32_t value) {
  return value < gpu.featureNames.size() ? std::string_view(gpu.featureNames[value]) : std::string_view();
}

// Empty when the module has no number for this Dawn format, so callers must handle both.
std::optional<uint32_t> moduleTextureFormat(const Gpu& gpu, uint32_t dawnFormat) {
  auto found = gpu.reverseFormats.find(dawnFormat);
  if (found == gpu.reverseFormats.end()) return std::nullopt;
  return found->second;
}

}  // namespace tarvo::webgpu::ck
