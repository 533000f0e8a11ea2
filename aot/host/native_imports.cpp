/*
 * Maps host names to the native functions that providers offer for them. Registration fills one
 * process-wide table and lookup reads it, both under the same mutex. Entries are overwritten but
 * not erased here, which is why lookup can hand out a pointer that outlasts the lock.
 */
#include "aot/host/native_imports.h"

#include <mutex>
#include <unordered_map>

#include "app/NoDestroy.h"

namespace tarvo_aot {
namespace {

// Never destroyed: lookups may come from realm threads until the process ends.
struct NativeImportMap {
  std::mutex mutex;
  // Node-based: an entry's address never changes.
  std::unordered_map<std::string, NativeImportTarget> targets;
};

NativeImportMap& nativeImportMap() {
  static tarvo::app::NoDestroy<NativeImportMap> map;
  return map.get();
}

}  // namespace

bool NativeImportProvider::claims(std::string_view hostName) const {
  // With no prefixes nothing is claimed; an empty prefix would claim every name.
  for (const std::string& prefix : claimedPrefixes) {
    if (hostName.starts_with(prefix)) return true;
  }
  return false;
}

void registerNativeImportProvider(const NativeImportProvider& provider) {
  NativeImportMap& map = nativeImportMap();
  std::lock_guard lock(map.mutex);
  // Stores addresses into provider.entries, so that vector must not grow or be moved after
  // registration.
  for (const NativeImportEntry& entry : provider.entries) map.targets[entry.hostName] = {&provider, &entry};
}

const NativeImportTarget* findNativeImport(const char* hostName) {
  if (hostName == nullptr) return nullptr;
  NativeImportMap& map = nativeImportMap();
  std::lock_guard lock(map.mutex);
  auto found = map.targets.find(hostName);
  return found != map.targets.end() ? &found->second : nullptr;
}

}  // namespace tarvo_aot
