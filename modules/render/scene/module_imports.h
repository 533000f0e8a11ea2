// The realm script's imports as the module build calls them.
#pragma once

#include "scene/script_imports.h"

namespace tarvo::render::scene {

// The one ScriptImports of the module build; its table keeps every import of the interface
// linked in, so the module's import list is the full contract from the start.
ScriptImports& moduleImports();

}  // namespace tarvo::render::scene
