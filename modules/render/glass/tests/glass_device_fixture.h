// A raster device with the effect library over it, for the glass tests that draw programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "glass/effect_library.h"
#include "raster/tests/raster_fixture.h"

namespace tarvo::render::glass::testing {

class GlassDeviceTest : public ::testing::Test {
 protected:
  raster::RasterDevice device{4};
  raster::testing::DeviceBackend backend{device};
  RegistryCompiler compiler;
  // What the effect library reported, line by line.
  std::vector<std::string> messages;
  EffectLibrary library{compiler, [this](const std::string& line) { messages.push_back(line); }};
};

// Floats as a uniform block's bytes.
inline std::vector<std::uint8_t> pack(const std::vector<float>& values) {
  std::vector<std::uint8_t> out(values.size() * 4);
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

}  // namespace tarvo::render::glass::testing
