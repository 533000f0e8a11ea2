#include "aot/script/realm_state.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "aot/host/js_error.h"
#include "app/NoDestroy.h"
#include "aot/runtime/linear_memory.h"
#include "aot/runtime/memory_base_table.h"

namespace tarvo_aot {
namespace {

// Realm threads install, look up and drop states concurrently. Never destroyed:
// realm threads may still be stopping while the process exits.
struct RealmMap {
  std::mutex mutex;
  std::map<JSGlobalContextRef, RealmStateRef> states;
};

RealmMap& realmMap() {
  static tarvo::app::NoDestroy<RealmMap> map;
  return map.get();
}

}  // namespace

InstanceRecord::InstanceRecord(const AotModuleDescriptor& module) : descriptor(&module) {
  for (std::uint64_t i = 0; i < module.importModuleCount; ++i)
    importModules.push_back(std::make_unique<ImportModuleRecord>());
}

InstanceRecord::~InstanceRecord() {
  provider.release();
  if (instance != nullptr) {
    descriptor->hooks.release(instance);
    std::free(instance);
  }
}

RealmState::~RealmState() {
  for (wasm_rt_memory_t* memory : registeredMemories)
    unregisterMemoryBase(reinterpret_cast<std::uintptr_t>(memory->data));
  // Instances first: their release hooks may still look at memories they import.
  for (auto& record : instances) record.reset();
  for (auto& memory : ownedMemories) freeMemory(*memory);
  // The prototypes stay protected: this may run inside the engine's collector,
  // where values must not be unprotected.
}

RealmStateRef createRealmState(JSGlobalContextRef context) {
  auto state = std::make_shared<RealmState>();
  RealmStateRef replaced;
  {
    RealmMap& map = realmMap();
    std::lock_guard lock(map.mutex);
    RealmStateRef& slot = map.states[context];
    replaced = std::move(slot);
    slot = state;
  }
  // An earlier state of the same context may go here, outside the lock.
  return state;
}

RealmStateRef findRealmState(JSContextRef context) {
  const JSGlobalContextRef global = JSContextGetGlobalContext(context);
  RealmMap& map = realmMap();
  std::lock_guard lock(map.mutex);
  auto found = map.states.find(global);
  return found != map.states.end() ? found->second : nullptr;
}

RealmStateRef realmStateOrThrow(JSContextRef context, JSValueRef* exception) {
  RealmStateRef state = findRealmState(context);
  if (state == nullptr && exception != nullptr)
    *exception = makeJsError(context, "Error", "WebAssembly realm is closed");
  return state;
}

void dropAotRealm(JSGlobalContextRef context) {
  RealmStateRef dropped;
  RealmMap& map = realmMap();
  std::lock_guard lock(map.mutex);
  auto found = map.states.find(context);
  if (found == map.states.end()) return;
  dropped = std::move(found->second);
  map.states.erase(found);
  // When the map held the last share, the state is destroyed as this function
  // returns, after the lock is released.
}

}  // namespace tarvo_aot
