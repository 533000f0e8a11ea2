// Installs the native 2D canvas functions on a realm's `__native` object.
#pragma once

#include <JavaScriptCore/JavaScript.h>

namespace tarvo::realm::canvas {

void installCanvas2D(JSContextRef ctx, JSObjectRef native);

}  // namespace tarvo::realm::canvas
