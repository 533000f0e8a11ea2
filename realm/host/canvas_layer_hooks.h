// The WebGPU canvas contexts of the compositor realm on the page's surface layers: making them
// on a layer, resizing them, and presenting them after each task.
#pragma once

#include "realm/host/realm_extensions.h"

namespace tarvo::realm {

void addCanvasLayerHooks(RealmExtensions& extensions);

}  // namespace tarvo::realm
