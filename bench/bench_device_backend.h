// A drawing-layer backend served directly by a raster device, for the benches that draw through
// gfx surfaces without the module.
#pragma once

#include <cstdint>
#include <string>

#include "gfx/image.h"
#include "gfx/surface.h"
#include "raster/raster_device.h"

namespace tarvo::bench {

// The module's view of the native side, served directly by a device.
class DeviceBackend final : public gfx::RasterBackend {
 public:
  explicit DeviceBackend(tarvo::raster::RasterDevice& device) : device_(device) {}
  static tarvo::raster::PixelFormat format(gfx::ColorType t) {
    return t == gfx::ColorType::kBGRA8888 ? tarvo::raster::PixelFormat::kBGRA8888
                                          : tarvo::raster::PixelFormat::kRGBA8888;
  }
  uint32_t createSurface(int w, int h, gfx::ColorType t) override { return device_.createSurface(w, h, format(t)); }
  bool execute(uint32_t surface, const uint8_t* data, size_t size) override {
    std::string error;
    return device_.execute(surface, data, size, &error);
  }
  uint32_t uploadImage(const gfx::Image& image) override {
    return device_.createImage(image.width(), image.height(), tarvo::raster::PixelFormat::kRGBA8888,
                               image.pixels().data(), size_t(image.width()) * 4, true);
  }
  uint32_t snapshot(uint32_t surface, const gfx::IRect& area) override {
    return device_.snapshot(surface, area, nullptr);
  }
  bool readPixels(uint32_t surface, const gfx::IRect& area, gfx::ColorType t, void* dst, size_t rowBytes) override {
    return device_.readPixels(surface, area, format(t), static_cast<uint8_t*>(dst), rowBytes, nullptr);
  }
  void release(uint32_t handle) override { device_.release(handle, nullptr); }

 private:
  tarvo::raster::RasterDevice& device_;
};

}  // namespace tarvo::bench
