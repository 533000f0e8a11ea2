#pragma once

#include <vector>

#include "platform/plist/plist_value.h"
#include "realm/protocols/captured_surface.h"

namespace tarvo::realm {

// The captured surfaces of a "capture" reply ("surfaces": "json", "rects", "w", "h",
// "pixels"), in order; none when the reply has no "surfaces".
std::vector<CapturedSurface> surfacesFromWire(const plist::Dictionary& reply);

}  // namespace tarvo::realm
