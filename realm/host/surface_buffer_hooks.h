// Native surfaces the compositor realm draws into with the rendering module: the script takes
// the next free buffer of a surface, the module's frame surface wraps it by the surface's id,
// and the script presents it once the frame is drawn.
#pragma once

#include "realm/host/realm_extensions.h"

namespace tarvo::realm {

// Installs `surfaceBuffer(id, width, height)` (1 when a buffer was handed out, else 0) and
// `surfacePresent(id)` for compositor realms, and lets the rendering module find the handed
// buffer of a realm's surface by its id, and the WebGPU objects its GPU device contexts name.
void addSurfaceBufferHooks(RealmExtensions& extensions);

}  // namespace tarvo::realm
