// The module's backdrop operation lists, over its scene, paint extents, child order and glass
// records; glass rendering and host composites build their lists through it (module build only).
#pragma once

#include "scene/inspection/backdrop_lists.h"

namespace tarvo::render {

scene::BackdropLists& moduleBackdropLists();

}  // namespace tarvo::render
