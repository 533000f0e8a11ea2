// The glass morph as the script class "p16".
#pragma once

#include "anim/node_value.h"
#include "glass/glass_morph.h"

namespace tarvo::render::glass {

// The thirteen numbers of a draw from the script value it crossed as: an array, or an object
// with the members "0" to "12" (a typed array crosses so). Entries read as numbers; one that
// is missing or does not read as a number is not-a-number.
MorphParams morphParamsOf(const anim::NodeValue& value);

// Registers the class with the binding runtime (module build, at start-up).
void registerGlassMorphClass();

}  // namespace tarvo::render::glass
