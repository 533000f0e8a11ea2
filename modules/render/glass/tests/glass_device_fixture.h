// A raster device with the effect library over it, for the glass tests that draw programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/surface.h"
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

  // A device surface's pixels after its canvas is flushed, row after row.
  std::vector<std::uint8_t> pixels(gfx::Surface& s) {
    EXPECT_TRUE(s.flush());
    const raster::Surface& out = *device.surface(s.nativeHandle());
    std::vector<std::uint8_t> px;
    for (int y = 0; y < out.height(); ++y) px.insert(px.end(), out.row(y), out.row(y) + std::size_t(out.width()) * 4);
    return px;
  }
};

// Floats as a uniform block's bytes.
inline std::vector<std::uint8_t> pack(const std::vector<float>& values) {
  std::vector<std::uint8_t> out(values.size() * 4);
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

}  // namespace tarvo::render::glass::testing
