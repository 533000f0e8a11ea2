// Path records from script (already in canvas pixel space) into a cairo path.
#pragma once

#include <cairo.h>

#include <span>

namespace tarvo::realm::canvas {

// Replaces the current path of `cr` by the records, in device space whatever the
// context's transform. Stops at an unknown command, a record that does not fit, or a
// record with a number that is not finite.
void buildCanvasPath(cairo_t* cr, std::span<const double> records);

}  // namespace tarvo::realm::canvas
