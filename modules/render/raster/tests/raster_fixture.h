#pragma once

#include "raster/device_sink.h"
#include "raster/raster_device.h"

#include "gfx/command_encoder.h"
#include "gfx/raster_backend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::raster::testing {

// A sink that keeps the last command buffer it was handed instead of running it.
struct CommandCapture final : gfx::CommandSink {
  std::vector<uint8_t> bytes;
  bool submit(const uint8_t* data, size_t size) override {
    bytes.assign(data, data + size);
    return true;
  }
  uint32_t uploadImage(const gfx::Image&) override { return 0; }
};

// The device sink, with a refused command buffer failing the test.
class DeviceSink final : public raster::DeviceSink {
 public:
  using raster::DeviceSink::DeviceSink;
  bool submit(const uint8_t* data, size_t size) override {
    bool ok = raster::DeviceSink::submit(data, size);
    EXPECT_TRUE(ok) << lastError();
    return ok;
  }
};

// The module's view of the native side, served directly by a device.
class DeviceBackend final : public gfx::RasterBackend {
 public:
  explicit DeviceBackend(RasterDevice& device) : device_(device) {}
  static PixelFormat format(gfx::ColorType t) {
    switch (t) {
      case gfx::ColorType::kBGRA8888: return PixelFormat::kBGRA8888;
      case gfx::ColorType::kAlpha8: return PixelFormat::kA8;
      case gfx::ColorType::kRGBAF16: return PixelFormat::kF16;
      default: return PixelFormat::kRGBA8888;
    }
  }
  uint32_t createSurface(int w, int h, gfx::ColorType t) override { return device_.createSurface(w, h, format(t)); }
  bool execute(uint32_t surface, const uint8_t* data, size_t size) override {
    std::string error;
    bool ok = device_.execute(surface, data, size, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  uint32_t uploadImage(const gfx::Image& image) override {
    return device_.createImage(image.width(), image.height(), PixelFormat::kRGBA8888, image.pixels().data(),
                               size_t(image.width()) * 4, true);
  }
  uint32_t snapshot(uint32_t surface, const gfx::IRect& area) override {
    return device_.snapshot(surface, area, nullptr);
  }
  bool readPixels(uint32_t surface, const gfx::IRect& area, gfx::ColorType t, void* dst, size_t rowBytes) override {
    return device_.readPixels(surface, area, format(t), static_cast<uint8_t*>(dst), rowBytes, nullptr);
  }
  void release(uint32_t handle) override { EXPECT_TRUE(device_.release(handle, nullptr)); }

 private:
  RasterDevice& device_;
};

// Compares a surface with tests/golden/<name>.png: every channel (unpremultiplied,
// as stored) within tolerance, and at most maxOff pixels beyond it. With
// TARVO_UPDATE_GOLDENS=1 the golden is (re)written instead, for a person to look at.
void expectMatchesGolden(const Surface& surface, const std::string& name, int tolerance = 3, int maxOff = 0);

// A test image: a colour wheel of w × h, premultiplied RGBA.
std::vector<uint8_t> makeTestPattern(int w, int h);

}  // namespace tarvo::raster::testing
