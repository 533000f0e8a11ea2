#pragma once

#include "raster/raster_device.h"

#include "gfx/command_encoder.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::raster::testing {

// Hands a raster canvas's commands straight to a device, as the import provider will.
class DeviceSink final : public gfx::CommandSink {
public:
    DeviceSink(RasterDevice& device, uint32_t surface) : device_(device), surface_(surface) {}
    bool submit(const uint8_t* data, size_t size) override {
        std::string error;
        bool ok = device_.execute(surface_, data, size, &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    uint32_t uploadImage(const gfx::Image& image) override {
        return device_.createImage(image.width(), image.height(), PixelFormat::kRGBA8888, image.pixels().data(),
                                   size_t(image.width()) * 4, true);
    }

private:
    RasterDevice& device_;
    uint32_t surface_;
};

// Compares a surface with tests/golden/<name>.png: every channel (unpremultiplied,
// as stored) within tolerance, and at most maxOff pixels beyond it. With
// TARVO_UPDATE_GOLDENS=1 the golden is (re)written instead, for a person to look at.
void expectMatchesGolden(const Surface& surface, const std::string& name, int tolerance = 3, int maxOff = 0);

// A test image: a colour wheel of w × h, premultiplied RGBA.
std::vector<uint8_t> makeTestPattern(int w, int h);

}  // namespace tarvo::raster::testing
