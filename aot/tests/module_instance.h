#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "aot/host/descriptor.h"

namespace tarvo_aot::testing {

// One instance of a registered module with its single import module, as the
// host's instantiation will build it: zero-filled instance memory, import
// records, exports collected by name, the exported memory registered for traps.
class ModuleInstance {
 public:
  ModuleInstance(JSGlobalContextRef context, const AotModuleDescriptor& descriptor,
                 std::vector<ImportSlot> functionImports);
  ~ModuleInstance();
  ModuleInstance(const ModuleInstance&) = delete;
  ModuleInstance& operator=(const ModuleInstance&) = delete;

  // Null when the module's own instantiation completed, else what it raised.
  JSValueRef instantiateException() const { return instantiateException_; }

  // Calls an export through its registered adapter under a guard.
  JSValueRef call(const std::string& name, const std::vector<JSValueRef>& arguments, JSValueRef* exception);

  const HostExportView& exports() const { return exports_; }
  std::uint32_t memoryBytes() const { return exports_.memory != nullptr ? exports_.memory->size : 0; }

 private:
  class Sink;

  JSGlobalContextRef context_;
  const AotModuleDescriptor& descriptor_;
  std::vector<std::max_align_t> instance_;
  ImportModuleRecord env_;
  JSValueRef instantiateException_ = nullptr;
  bool instantiated_ = false;
  HostExportView exports_;
  std::map<std::string, FuncRef> functionsByName_;
};

}  // namespace tarvo_aot::testing
