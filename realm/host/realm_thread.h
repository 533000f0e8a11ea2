#pragma once

#include <memory>

namespace tarvo::realm {

struct Realm;

// Starts the realm's thread (8 MiB stack and default priority for workers, the default
// stack and a raised priority where allowed for the compositor), waits until its run
// loop is published, and answers. The thread runs the loop until the realm is stopped,
// then unregisters the context and releases its script values on that thread.
void startRealmThread(const std::shared_ptr<Realm>& realm);

}  // namespace tarvo::realm
