/*
 * Collects module descriptors and their call adapters while static initializers run, then answers
 * lookups from both collections. Lookups are linear scans that return the first match, so
 * registration order decides between duplicates. No lock is taken, so registration has to be over
 * before other threads read.
 */
#include "aot/host/module_registry.h"

#include <cstring>

namespace tarvo_aot {
namespace {

// Written only by static initializers (single-threaded), read-only afterwards.
std::vector<const AotModuleDescriptor*>& moduleList() {
  // Function-local, so it is constructed on first use even when another source file's initializer
  // registers before this file's own initializers run.
  static std::vector<const AotModuleDescriptor*> modules;
  return modules;
}

CallAdapterRegistry& mutableCallAdapters() {
  static CallAdapterRegistry registry;
  return registry;
}

}  // namespace

void registerAotModule(const AotModuleDescriptor& descriptor) {
  // Keeps the address, not a copy: the descriptor must outlive every lookup.
  moduleList().push_back(&descriptor);
  if (descriptor.hooks.registerCallAdapters != nullptr) descriptor.hooks.registerCallAdapters(mutableCallAdapters());
}

const std::vector<const AotModuleDescriptor*>& registeredModules() { return moduleList(); }

bool aotModulesRegistered() { return !moduleList().empty(); }

const char* ckgModuleHash() {
  const AotModuleDescriptor* ckg = findModuleByName("ckg");
  return ckg != nullptr ? ckg->hash : nullptr;
}

const AotModuleDescriptor* findModuleByHash(std::string_view hash) {
  for (const AotModuleDescriptor* module : moduleList()) {
    // The null test comes first because a string_view cannot be built from a null pointer.
    if (module->hash != nullptr && std::string_view(module->hash) == hash) return module;
  }
  return nullptr;
}

const AotModuleDescriptor* findModuleByName(std::string_view name) {
  for (const AotModuleDescriptor* module : moduleList()) {
    if (module->name != nullptr && std::string_view(module->name) == name) return module;
  }
  return nullptr;
}

const CallAdapterRegistry& callAdapterRegistry() { return mutableCallAdapters(); }

const CallAdapterEntry* findCallAdapter(FuncTypeId type) {
  for (const CallAdapterEntry& entry : mutableCallAdapters()) {
    if (sameFuncType(entry.type, type)) return &entry;
  }
  return nullptr;
}

}  // namespace tarvo_aot
