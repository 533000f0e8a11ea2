// The node graph as the script class "p13".
#pragma once

namespace tarvo::render::anim {

// Registers the class with the binding runtime (module build, at start-up).
void registerNodeGraphClass();

}  // namespace tarvo::render::anim
