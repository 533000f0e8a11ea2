#pragma once

#include "surface.h"

#include <string>

namespace tarvo::raster {

// Writes a surface as an 8-bit RGBA PNG (unpremultiplied, as PNG wants), atomically:
// a temporary file in the same folder, renamed over path when complete.
bool writePng(const Surface& surface, const std::string& path, std::string* error);

}  // namespace tarvo::raster
