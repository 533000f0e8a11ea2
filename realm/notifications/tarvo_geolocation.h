// Where the simulator keeps its fixed location (tarvo/services/fixed_location.h reads it).
#pragma once

#include <filesystem>

namespace tarvo::realm {

// "location.json" in the Tarvo home directory.
std::filesystem::path fixedLocationFile();

}  // namespace tarvo::realm
