// The module's text leaves and the services they use from the rest of the module.
#pragma once

#include <cstdint>
#include <functional>

#include "media/text/text_leaves.h"

namespace tarvo::render {

media::TextLeafStore& textLeafStore();

// Makes a paragraph's raster (see TextLeafServices::rasterize). Painting paragraphs belongs to
// the paragraph bindings and node paint's text branch, which install it; until then a set that
// asks for a raster keeps none.
using ParagraphRasterizer =
    std::function<gfx::Ref<gfx::Image>(std::uint32_t paragraph, double scale, std::int32_t width, std::int32_t height,
                                       double x, double y, const gfx::Picture* overlay)>;
void installParagraphRasterizer(ParagraphRasterizer rasterizer);

}  // namespace tarvo::render

extern "C" void tarvo_text_leaves_resize(std::int32_t count);
