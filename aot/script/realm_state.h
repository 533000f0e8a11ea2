#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <JavaScriptCore/JavaScript.h>

#include "aot/host/descriptor.h"
#include "aot/host/provider_binding.h"

namespace tarvo_aot {

// One instantiation of a module in a realm. The state owns it once its imports
// resolved; everything it holds lives until the realm state is destroyed.
struct InstanceRecord {
  explicit InstanceRecord(const AotModuleDescriptor& module);
  ~InstanceRecord();
  InstanceRecord(const InstanceRecord&) = delete;
  InstanceRecord& operator=(const InstanceRecord&) = delete;

  const AotModuleDescriptor* descriptor;
  // Zero-filled instance of the translated module; null until all imports resolved.
  void* instance = nullptr;
  // One per import module, in the descriptor's order; the pointers are what the
  // module's instantiate hook receives.
  std::vector<std::unique_ptr<ImportModuleRecord>> importModules;
  std::vector<ImportModuleRecord*> importModulePointers;
  // Cells made for imports given as plain numbers.
  std::vector<std::unique_ptr<std::int32_t>> ownedGlobals;
  ProviderBinding provider;
};

// The module host's state of one realm: what its modules, memories and globals
// need to stay alive. Shared by the realm map and every script object that can
// reach module code or memory, so it outlives the realm's closing as long as
// scripts still hold such objects.
struct RealmState {
  RealmState() = default;
  ~RealmState();
  RealmState(const RealmState&) = delete;
  RealmState& operator=(const RealmState&) = delete;

  // Module, Memory, Table and Global prototypes (protected while stored).
  JSValueRef modulePrototype = nullptr;
  JSValueRef memoryPrototype = nullptr;
  JSValueRef tablePrototype = nullptr;
  JSValueRef globalPrototype = nullptr;
  std::vector<std::unique_ptr<InstanceRecord>> instances;
  // Memories whose base this state entered in the memory base table.
  std::vector<wasm_rt_memory_t*> registeredMemories;
  // Memories made by memoryNew.
  std::vector<std::unique_ptr<wasm_rt_memory_t>> ownedMemories;
  // Cells made by globalNew.
  std::vector<std::unique_ptr<std::int32_t>> ownedGlobals;
};

using RealmStateRef = std::shared_ptr<RealmState>;

// Enters a new, empty state for the realm's global context, replacing an earlier one.
RealmStateRef createRealmState(JSGlobalContextRef context);

// The state of the realm that context belongs to; null once the realm was dropped.
RealmStateRef findRealmState(JSContextRef context);

// findRealmState, else sets *exception to Error "WebAssembly realm is closed".
RealmStateRef realmStateOrThrow(JSContextRef context, JSValueRef* exception);

// Removes the realm's entry; the state goes when its last share does.
void dropAotRealm(JSGlobalContextRef context);

}  // namespace tarvo_aot
