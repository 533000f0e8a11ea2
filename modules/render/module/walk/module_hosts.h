// The module's compositor hosts (module build only): canvases come from the walk's canvas
// table, paint order from the walk's child-order cache, and a drop forgets the node's other
// retained state.
#pragma once

#include "scene/hosts/compositor_hosts.h"

namespace tarvo::render {

scene::CompositorHosts& moduleHosts();

// Node paint hands over its motion cache and its two callback slots when it is installed.
void attachHostPaint(scene::MotionCache* motion, scene::WalkCallbacks* callbacks);

}  // namespace tarvo::render
