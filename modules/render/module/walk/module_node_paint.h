// Node paint for the module's walks (module build only).
#pragma once

namespace tarvo::render {

namespace scene {
struct DecorationState;
}

// Gives the module's walk services node paint; called once at start-up.
void installModuleNodePaint();

// The decorations' module-wide caches and the material records scripts set.
scene::DecorationState& moduleDecorations();

}  // namespace tarvo::render
