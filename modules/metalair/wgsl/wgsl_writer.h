// Writes a validated shader module as WGSL text. Entry points keep their names; every other
// identifier may be renamed so that it is valid, not reserved and unique.
#pragma once

#include <string>
#include <variant>

#include "wgsl/wgsl_module.h"

namespace metalair::wgsl {

struct WriteFailure {
  std::string message;
};

std::variant<std::string, WriteFailure> write_wgsl_module(const Module& module);

}  // namespace metalair::wgsl
