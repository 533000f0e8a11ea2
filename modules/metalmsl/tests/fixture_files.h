// Reads the Metal fixtures and their golden files from the source tree.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#ifndef METALMSL_FIXTURES
#error "METALMSL_FIXTURES names the fixture folder"
#endif

// Reads a whole file from the fixture folder in binary mode, so bytes come back unchanged; a file
// that cannot be opened yields an empty string, not an error.
inline std::string read_fixture(const std::string& name) {
  std::ifstream file(std::string(METALMSL_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline constexpr const char* kGoldenWgslFixtures[] = {"scale_kernel",  "stage_pair", "half_helpers",
                                                      "swizzle_store", "do_while",   "switch_cases"};
// Each name here is also in the WGSL list; swizzle_store and do_while appear only there.
inline constexpr const char* kGoldenMetadataFixtures[] = {"scale_kernel", "stage_pair", "half_helpers", "switch_cases"};
