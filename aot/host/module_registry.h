#pragma once

#include <string_view>
#include <vector>

#include "aot/host/descriptor.h"

namespace tarvo_aot {

// Called by each linked module's static initializer, before main: appends the
// descriptor to the module registry and lets it register its call adapters.
void registerAotModule(const AotModuleDescriptor& descriptor);

// The registered modules, in registration order.
const std::vector<const AotModuleDescriptor*>& registeredModules();

bool aotModulesRegistered();

// Hash text of the first module named exactly "ckg", or null.
const char* ckgModuleHash();

// First module, in registration order, with this hash text or name; null if none.
const AotModuleDescriptor* findModuleByHash(std::string_view hash);
const AotModuleDescriptor* findModuleByName(std::string_view name);

const CallAdapterRegistry& callAdapterRegistry();

// First adapter registered for the same function type; null if none.
const CallAdapterEntry* findCallAdapter(FuncTypeId type);

}  // namespace tarvo_aot
