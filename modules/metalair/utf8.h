// UTF-8 checks used wherever names and metadata strings enter the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace metalair {

bool is_valid_utf8(std::span<const std::uint8_t> bytes);

// Copies bytes as text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace metalair
