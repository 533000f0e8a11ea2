/*
 * Brings up one module instance for a test and tears it down again. The constructor fills the
 * import record, instantiates under a guard and then has the module report its exports to a sink,
 * which stores them for call() and exports(). The destructor takes back the memory registration
 * before it releases the instance.
 */
#include "module_instance.h"

#include "aot/host/module_registry.h"
#include "aot/host/trap_guard.h"
#include "aot/runtime/memory_base_table.h"

namespace tarvo_aot::testing {

class ModuleInstance::Sink final : public ExportSink {
 public:
  explicit Sink(ModuleInstance& owner) : owner_(owner) {}
  void function(std::size_t index, FuncTypeId type, wasm_rt_function_ptr_t function, void* instance) override {
    const FuncRef reference{type, function, instance};
    const AotExportEntry& entry = owner_.descriptor_.exports[index];
    owner_.functionsByName_[entry.name] = reference;
    // An export without a host name stays out of the host view and is reachable only through
    // call().
    if (entry.hostName != nullptr) owner_.exports_.functions[entry.hostName] = reference;
  }
  void memory(std::size_t, wasm_rt_memory_t* memory) override {
    registerMemoryBase(reinterpret_cast<std::uintptr_t>(memory->data));
    owner_.exports_.memory = memory;
  }
  void table(std::size_t, wasm_rt_funcref_table_t* table) override { owner_.exports_.table = table; }
  void global(std::size_t, std::int32_t*) override {}

 private:
  ModuleInstance& owner_;
};

// The instance size is rounded up to whole max_align_t units: with 16-byte units, 40 bytes give
// (40 + 15) / 16 = 3 elements.
ModuleInstance::ModuleInstance(JSGlobalContextRef context, const AotModuleDescriptor& descriptor,
                               std::vector<ImportSlot> functionImports)
    : context_(context),
      descriptor_(descriptor),
      instance_((descriptor.instanceSize + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)) {
  env_.functions = std::move(functionImports);
  // The record holds its own address, so this object must not move; the deleted copy operations
  // ensure that.
  env_.self = &env_;
  ImportModuleRecord* const records[] = {&env_};
  instantiated_ = instantiateGuarded(context_, descriptor_, instance_.data(), records, &instantiateException_);
  if (instantiated_) {
    Sink sink(*this);
    descriptor_.hooks.bindExports(instance_.data(), sink);
  }
}

ModuleInstance::~ModuleInstance() {
  if (exports_.memory != nullptr) unregisterMemoryBase(reinterpret_cast<std::uintptr_t>(exports_.memory->data));
  descriptor_.hooks.release(instance_.data());
}

JSValueRef ModuleInstance::call(const std::string& name, const std::vector<JSValueRef>& arguments,
                                JSValueRef* exception) {
  // Throws std::out_of_range for an unknown name, and for every name when instantiation failed,
  // since no exports were collected.
  const FuncRef& function = functionsByName_.at(name);
  const CallAdapterEntry* adapter = findCallAdapter(function.func_type);
  return callExportGuarded(context_, *adapter, function, arguments.size(), arguments.data(), exception);
}

}  // namespace tarvo_aot::testing
