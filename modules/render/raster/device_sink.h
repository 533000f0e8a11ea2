// Hands a raster canvas's commands straight to a device surface, as the import provider does:
// what tests and benches draw through when they run the drawing layer without the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gfx/command_encoder.h"
#include "raster/raster_device.h"

namespace tarvo::raster {

class DeviceSink : public gfx::CommandSink {
 public:
  DeviceSink(RasterDevice& device, uint32_t surface) : device_(device), surface_(surface) {}

  bool submit(const uint8_t* data, size_t size) override {
    lastError_.clear();
    return device_.execute(surface_, data, size, &lastError_);
  }
  uint32_t uploadImage(const gfx::Image& image) override {
    return device_.createImage(image.width(), image.height(), PixelFormat::kRGBA8888, image.pixels().data(),
                               size_t(image.width()) * 4, true);
  }
  // Why the last buffer was refused; empty after one that ran.
  const std::string& lastError() const { return lastError_; }

 private:
  RasterDevice& device_;
  uint32_t surface_;
  std::string lastError_;
};

}  // namespace tarvo::raster
