// The glass morph as the script class "p16".
#pragma once

#include "anim/node_value.h"
#include "bind/wire.h"
#include "glass/glass_morph.h"

namespace tarvo::render::glass {

// The thirteen numbers of a draw from the script value it crossed as: an array, or an object
// with the members "0" to "12" (a typed array crosses so). Entries read as numbers; one that
// is missing or does not read as a number is not-a-number.
MorphParams morphParamsOf(const anim::NodeValue& value);

// A script value as the module reads it (the handle is released here); undefined when it has
// no such form. Entries read as numbers as scripts read them: numbers, and strings of a whole
// decimal number (blank is 0); anything else is not-a-number.
anim::NodeValue readScript(bind::Value script);
double entryNumber(const anim::NodeValue& entry);

// Registers the class with the binding runtime (module build, at start-up).
void registerGlassMorphClass();

}  // namespace tarvo::render::glass
