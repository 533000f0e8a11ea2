// Node paint for the module's walks (module build only).
#pragma once

namespace tarvo::render {

// Gives the module's walk services node paint; called once at start-up.
void installModuleNodePaint();

}  // namespace tarvo::render
