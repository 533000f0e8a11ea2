// WGSL validation on Dawn: one device per process, created on first use on
// the Vulkan adapter, with subgroups and f16 requested when offered.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::metalmsl {

struct WgslValidation {
  bool valid = false;
  std::string report;  // the first error of the compilation info, or why no device exists
};

WgslValidation validateWgsl(std::string_view text);

}  // namespace tarvo::metalmsl
