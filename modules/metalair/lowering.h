// The lowerings that turn decoded AIR into WGSL and ShaderMetadata. The export layer calls
// them; each returns the pair of texts or the error that stopped it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "air_error.h"
#include "air_model.h"
#include "container.h"

namespace metalair {

struct AirTranslation {
  std::string wgsl;
  std::string metadata;  // ShaderMetadata JSON
};

AirOutcome<AirTranslation> lower_air_kernel(const AirModule& kernel, std::uint32_t x, std::uint32_t y, std::uint32_t z);
AirOutcome<AirTranslation> lower_stitchable_library(std::span<const std::uint8_t> library);
AirOutcome<AirTranslation> lower_render_pipeline(std::span<const std::uint8_t> library, std::string_view vertex,
                                                 std::string_view fragment);
// Describe mode: metadata for every function and render binding of a parsed library.
AirOutcome<std::string> describe_air_library(std::span<const std::uint8_t> library, const AirLibrary& parsed);

}  // namespace metalair
