#pragma once
// The bridge's diagnostics: one standard-error line each, behind the "[webgpu]" source prefix.

#include <string_view>

namespace tarvo::webgpu {

void logWebGpu(std::string_view line);

}  // namespace tarvo::webgpu
