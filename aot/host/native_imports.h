#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "aot/host/descriptor.h"

namespace tarvo_aot {

// One native function that serves the module imports with this host name. It is
// called with the provider's binding first, then the import's arguments.
struct NativeImportEntry {
  std::string hostName;
  std::string signature;
  wasm_rt_function_ptr_t function = nullptr;
};

// A table of native functions that another subsystem offers for module imports.
// Owned by that subsystem and alive for the whole process.
struct NativeImportProvider {
  std::vector<NativeImportEntry> entries;
  // Called at most once per instantiation, the first time an import resolves to
  // this provider. Null means the provider does not serve that realm.
  std::function<void*(JSGlobalContextRef)> bind;
  // Called once the instance's exports are bound.
  std::function<void(void* binding, const HostExportView&)> check;
  // Called once for every binding, when instantiation fails after binding or
  // when the instance is destroyed.
  std::function<void(void* binding)> release;
  // Host-name prefixes this provider answers for; a function import with one of
  // them and no entry cannot be instantiated.
  std::vector<std::string> claimedPrefixes;

  bool claims(std::string_view hostName) const;
};

struct NativeImportTarget {
  const NativeImportProvider* provider = nullptr;
  const NativeImportEntry* entry = nullptr;
};

// Enters every entry of the provider under its host name; a later registration
// of the same host name replaces the earlier one.
void registerNativeImportProvider(const NativeImportProvider& provider);

// The provider entry registered for the host name; null for a null or unknown
// name. The pointer stays valid for the process's lifetime.
const NativeImportTarget* findNativeImport(const char* hostName);

}  // namespace tarvo_aot
