// Whole encoded images through the native codecs, as the module's own images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gfx/image.h"

namespace tarvo::render {

// Unpremultiplied RGBA bytes (the codecs' rows) premultiplied in place, as the drawing layer keeps them.
void premultiplyRGBA(std::vector<std::uint8_t>& rgba);

// The image of [data, data + size) (PNG, JPEG, WebP, GIF's first frame) as premultiplied RGBA; null when the bytes do not decode or
// fits(width, height) refuses the decoded size (nothing is copied then).
gfx::Ref<gfx::Image> decodePremultiplied(const std::uint8_t* data, std::size_t size,
                                         bool (*fits)(int width, int height));

}  // namespace tarvo::render
