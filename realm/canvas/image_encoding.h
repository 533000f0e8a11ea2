// Encoding a canvas as PNG or JPEG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "realm/canvas/canvas_surface.h"

namespace tarvo::realm::canvas {

struct EncodedImage {
  std::string mime;  // the type actually written
  std::vector<uint8_t> bytes;
};

// "image/jpeg" writes JPEG (with a quality from 0 to 1 when given); every other type
// writes PNG and says so.
EncodedImage encodeCanvas(const CanvasSurface& canvas, const std::string& mime, std::optional<double> quality);

// The encoders over straight-alpha R,G,B,A rows; empty bytes on failure.
std::vector<uint8_t> encodePng(const uint8_t* rgba, uint32_t width, uint32_t height);
std::vector<uint8_t> encodeJpeg(const uint8_t* rgba, uint32_t width, uint32_t height, int quality);

}  // namespace tarvo::realm::canvas
