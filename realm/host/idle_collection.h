#pragma once

#include <memory>

#include "js/Error.h"

namespace tarvo::realm {

struct Realm;

// The repeating 2-second check of a realm that worked at least 0.1 s since its last
// collection: once a whole period passes with under 0.04 s of task time and no frame, it
// stops, collects the realm's garbage and, for the compositor, ticks its WebGPU devices. A
// realm that stays busy (frames in every period) is collected all the same, without stopping
// the check, each time it has done 2 s of task time since its last collection.
void idleCollectionCheck(const std::weak_ptr<Realm>& weak);

// Prints an uncaught exception of the realm as "[name exception] text\nstack\n".
void reportRealmException(const Realm& realm, const js::ScriptException& exception);

}  // namespace tarvo::realm
