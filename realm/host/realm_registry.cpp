#include "realm/host/realm_registry.h"

#include <mutex>
#include <unordered_map>

#include "app/NoDestroy.h"

namespace tarvo::realm {
namespace {

struct Registry {
  Registry() { realms.max_load_factor(1.0f); }
  std::mutex mutex;
  std::unordered_map<JSGlobalContextRef, std::weak_ptr<Realm>> realms;
};

// Made by a static initializer before any realm boots; never destroyed.
app::NoDestroy<Registry> realmRegistry;

// The realm that runs on this thread: set at boot on the realm thread only, so it can
// never answer for another thread's realm.
struct ThreadRealm {
  JSGlobalContextRef global = nullptr;
  std::weak_ptr<Realm> realm;
};
thread_local ThreadRealm threadRealm;

}  // namespace

std::shared_ptr<Realm> realmForContext(JSContextRef ctx) {
  if (!ctx) return nullptr;
  JSGlobalContextRef global = JSContextGetGlobalContext(ctx);
  if (global && global == threadRealm.global) return threadRealm.realm.lock();
  Registry& registry = realmRegistry.get();
  std::lock_guard lock(registry.mutex);
  auto found = registry.realms.find(global);
  return found == registry.realms.end() ? nullptr : found->second.lock();
}

void registerRealmContext(JSGlobalContextRef global, const std::shared_ptr<Realm>& realm) {
  {
    Registry& registry = realmRegistry.get();
    std::lock_guard lock(registry.mutex);
    registry.realms[global] = realm;
  }
  threadRealm = {global, realm};
}

bool unregisterRealmContext(JSGlobalContextRef global) {
  if (threadRealm.global == global) threadRealm = {};
  Registry& registry = realmRegistry.get();
  std::lock_guard lock(registry.mutex);
  return registry.realms.erase(global) > 0;
}

}  // namespace tarvo::realm
