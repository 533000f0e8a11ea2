// The module's glass renderer (module build only): one per module instance, over the module's
// glass state, frame surface, scene stamps and box painters; node paint reaches it through the
// glass call's argument block.
#pragma once

#include "glass/glass_renderer.h"
#include "scene/paint/material_box.h"

namespace tarvo::render {

glass::GlassRenderer& moduleGlassRenderer();
// Node paint's glass call: decodes the argument block into the renderer's draw context.
scene::GlassRenderer& moduleGlassCall();

}  // namespace tarvo::render
