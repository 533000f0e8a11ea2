// Registers the draw inspection script functions "p15" (arm) and "p14" (read), and "p1e" (the
// text-visit statistics), with the binding runtime (module build, at start-up; "p1e" comes after
// the recording and text visit classes).
#pragma once

namespace tarvo::render {

void registerDrawInspectionFunctions();
void registerTextVisitStatistics();

}  // namespace tarvo::render
