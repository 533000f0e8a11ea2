// The process-wide table from a global script context to its realm, with a per-thread
// cache of the realm that runs on the calling thread.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <memory>

namespace tarvo::realm {

struct Realm;

// The realm of the context's global context, or none. The calling thread's own realm is
// answered from its cache without the mutex; the cache never answers another realm.
std::shared_ptr<Realm> realmForContext(JSContextRef ctx);

// Enters the realm under its global context and makes it the calling thread's cached
// realm (the realm thread calls this at boot).
void registerRealmContext(JSGlobalContextRef global, const std::shared_ptr<Realm>& realm);
// Removes the entry and clears the calling thread's cache when it held this context;
// true when an entry was removed.
bool unregisterRealmContext(JSGlobalContextRef global);

}  // namespace tarvo::realm
