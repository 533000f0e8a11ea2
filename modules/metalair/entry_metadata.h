// Turns the entry function's node under a root ("air.kernel", "air.vertex", "air.fragment",
// "air.visible") into the module's argument descriptors and outputs.
#pragma once

#include <string_view>

#include "decode_state.h"

namespace metalair {

struct EntryPoint {
  std::string_view root;
  std::uint32_t function_index;  // declaration index of the entry function
  std::string_view name;
};

// Fills args, outputs and visible_output of the module.
AirStatus read_entry_metadata(const DecodeState& state, const EntryPoint& entry, AirModule& module);

}  // namespace metalair
