// Decodes the AIR (LLVM bitcode) of one Metal library function into an AirModule.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "air_error.h"
#include "air_model.h"

namespace metalair {

// decode_bodies: true for the compile form (instructions decoded), false for the signature form.
// root: the named metadata listing entry points of the wanted kind ("air.kernel", "air.vertex",
// "air.fragment" or "air.visible").
AirOutcome<AirModule> decode_air_module(std::span<const std::uint8_t> bitcode, std::string_view name,
                                        bool decode_bodies, std::string_view root);

}  // namespace metalair
