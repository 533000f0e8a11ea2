// Resource bindings of an entry function's arguments and the kernel's metadata entries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "air_error.h"
#include "air_model.h"

namespace metalair {

enum class BufferElement : std::uint8_t { Uint32, Float32, Float32x4 };

std::optional<BufferElement> buffer_element_kind(std::string_view type_name);
bool buffer_element_matches(const std::vector<AirType>& types, BufferElement element, TypeId type);

struct KernelBinding {
  std::optional<std::string> kind;  // "storage", "uniform", "texture", "sampler"; none for the thread position
  std::uint64_t location = 0;
  std::uint32_t binding = 0;
  std::string access;
};

// The binding an argument asks for (binding number not yet given), or none for a non-resource.
AirOutcome<std::optional<KernelBinding>> classify_air_argument(const AirModule& module, std::size_t index);
AirOutcome<std::vector<KernelBinding>> collect_kernel_bindings(const AirModule& module);

struct KernelMetadata {
  std::string function_entry;
  std::string binding_entries;  // joined with ",", no brackets; empty without resources
};
AirOutcome<KernelMetadata> kernel_function_metadata(const AirModule& module,
                                                    std::optional<std::array<std::uint32_t, 3>> workgroup_size);

}  // namespace metalair
