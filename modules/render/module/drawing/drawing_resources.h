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

void registerImageBindings();
void registerVerticesBindings();
void registerContourBindings();

}  // namespace drawing
}  // namespace tarvo::render
