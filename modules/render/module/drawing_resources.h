// The drawing vocabulary's resources for realm scripts: images (decoded through the module's
// codecs or made from pixels), animated images, vertices, contour measures, and the canvas
// draws that use them,
// registered on the classes of drawing_bindings.h.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/image.h"

namespace tarvo::render {

// Registers the classes, functions, enumerations and canvas methods above; runs right after
// registerDrawingBindings().
void registerDrawingResourceBindings();

namespace drawing {

// Decodes encoded bytes (PNG, JPEG, WebP, GIF's first frame) in module memory with the module's
// codecs into a premultiplied image of the file's own size; null when they do not decode or the
// image exceeds maxSide pixels on a side.
gfx::Ref<gfx::Image> decodeEncodedImage(const std::uint8_t* data, std::size_t size, std::int32_t maxSide);

void registerImageBindings();
void registerVerticesBindings();
void registerContourBindings();

}  // namespace drawing
}  // namespace tarvo::render
