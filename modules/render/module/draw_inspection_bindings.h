// Registers the draw inspection script functions "p15" (arm) and "p14" (read), and "p1e" (the
// text-visit statistics), with the binding runtime (module build, at start-up).
#pragma once

namespace tarvo::render {

void registerDrawInspectionBindings();

}  // namespace tarvo::render
