// instantiate: resolves a module's imports against the script import object or a
// native-import provider, runs the module's own instantiation under a guard and
// publishes its exports.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "aot/host/module_registry.h"
#include "aot/host/native_imports.h"
#include "aot/host/trap_guard.h"
#include "aot/runtime/memory_base_table.h"
#include "aot/script/aot_functions.h"
#include "aot/script/aot_objects.h"

namespace tarvo_aot {
namespace {

// A value that is not an object reads as undefined, and an exception from a getter is not passed
// on. A missing import object or module name therefore surfaces later, as the kind check's message
// about the import.
JSValueRef propertyOf(JSContextRef context, JSValueRef object, const char* name) {
  if (!JSValueIsObject(context, object)) return JSValueMakeUndefined(context);
  JSStringRef property = JSStringCreateWithUTF8CString(name);
  JSValueRef value = JSObjectGetProperty(context, const_cast<JSObjectRef>(object), property, nullptr);
  JSStringRelease(property);
  return value != nullptr ? value : JSValueMakeUndefined(context);
}

void setExport(JSContextRef context, JSObjectRef exports, const char* name, JSValueRef value) {
  JSStringRef property = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(context, exports, property, value, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(property);
}

// Slots may be filled in any order, so an index can lie past the end. Index 2 in an empty list
// makes the size 3, and entries 0 and 1 stay null until their own imports are resolved.
template <class T>
void placeAt(std::vector<T>& list, std::uint64_t index, T value) {
  if (list.size() <= index) list.resize(index + 1);
  list[index] = value;
}

// Undoes a record whose instantiation failed before the instance was made: the
// script functions stored so far are unprotected again, and the provider's
// binding is released when the record goes.
void undoRecord(JSContextRef context, InstanceRecord& record) {
  for (auto& module : record.importModules) {
    for (ImportSlot& slot : module->functions) {
      if (slot.scriptFunction != nullptr) JSValueUnprotect(context, slot.scriptFunction);
      // Cleared so that a second pass could not unprotect the same function twice.
      slot.scriptFunction = nullptr;
    }
  }
}

// Resolves every import of the record's module; an empty result means success,
// otherwise it is the failure detail.
class ImportResolver {
 public:
  ImportResolver(JSContextRef context, InstanceRecord& record, JSValueRef importObject)
      : context_(context), global_(JSContextGetGlobalContext(context)), record_(record), importObject_(importObject) {}

  // Stops at the first import that fails and leaves the earlier slots filled, which is why the
  // caller then runs undoRecord. The prefix check comes last because a provider is bound only
  // while function imports are being resolved.
  std::string resolve() {
    const AotModuleDescriptor& module = *record_.descriptor;
    std::vector<FuncTypeId> types;
    module.hooks.listImportTypes(types);
    for (std::uint64_t p = 0; p < module.importCount; ++p) {
      const AotImportEntry& entry = module.imports[p];
      // The type list is read by position among all imports, not among functions alone. An import
      // past its end gets kNoFuncType.
      const FuncTypeId expected = p < types.size() ? types[p] : kNoFuncType;
      std::string failure = resolveOne(entry, expected);
      if (!failure.empty()) return failure;
    }
    return checkClaimedPrefixes();
  }

 private:
  static std::string nameOf(const AotImportEntry& entry) { return std::string(entry.module) + "." + entry.field; }

  std::string resolveOne(const AotImportEntry& entry, FuncTypeId expected) {
    // moduleIndex must be below importModuleCount, the number of records the InstanceRecord
    // constructor made.
    ImportModuleRecord& target = *record_.importModules[entry.moduleIndex];
    // Read for each import, even a function that a native provider will serve, so getters on the
    // import object run in both cases.
    const JSValueRef value = propertyOf(context_, propertyOf(context_, importObject_, entry.module), entry.field);
    switch (static_cast<ImportKind>(entry.kind)) {
      case ImportKind::Function: return resolveFunction(entry, expected, target, value);
      case ImportKind::Table: {
        const TableRecord* table = tableOf(context_, value);
        if (table == nullptr) return nameOf(entry) + " is not a WebAssembly.Table";
        placeAt(target.tables, entry.indexWithinKind, table->table);
        return {};
      }
      case ImportKind::Memory: {
        const MemoryRecord* memory = memoryOf(context_, value);
        if (memory == nullptr) return nameOf(entry) + " is not a WebAssembly.Memory";
        placeAt(target.memories, entry.indexWithinKind, memory->memory);
        return {};
      }
      case ImportKind::Global: {
        // A Global object lends its own cell, so a write on either side is seen by the other. A
        // plain number gets a new cell instead, owned by this record and cut to an integer: 3.9 is
        // stored as 3.
        if (const GlobalRecord* global = globalOf(context_, value)) {
          placeAt(target.globals, entry.indexWithinKind, global->cell);
          return {};
        }
        if (!JSValueIsNumber(context_, value)) return nameOf(entry) + " is not a global or a number";
        auto cell = std::make_unique<std::int32_t>(JSValueToInt32(context_, value, nullptr));
        placeAt(target.globals, entry.indexWithinKind, cell.get());
        record_.ownedGlobals.push_back(std::move(cell));
        return {};
      }
    }
    return {};
  }

  // Tries three sources in order: a native provider, a function object that already stands for a
  // FuncRef, then a plain script function. A native binding therefore wins over whatever the
  // import object holds under the same name.
  std::string resolveFunction(const AotImportEntry& entry, FuncTypeId expected, ImportModuleRecord& target,
                              JSValueRef value) {
    if (target.functions.size() <= entry.indexWithinKind) target.functions.resize(entry.indexWithinKind + 1);
    ImportSlot& slot = target.functions[entry.indexWithinKind];
    slot.context = global_;
    if (const NativeImportTarget* native = findNativeImport(entry.hostName)) {
      void* binding = record_.provider.bind(*native->provider, global_);
      // No binding is not a failure here: the import falls through to the value from the import
      // object. checkClaimedPrefixes does not reject it later either, since the name itself is
      // known.
      if (binding != nullptr) {
        // A record has room for one provider, so a module whose native imports come from two is
        // refused.
        if (native->provider != record_.provider.provider()) return nameOf(entry) + " belongs to a second host";
        if (entry.signature == nullptr || native->entry->signature != entry.signature) {
          return nameOf(entry) + " (" + entry.hostName + ") takes " + (entry.signature ? entry.signature : "") +
                 " but the host's takes " + native->entry->signature;
        }
        // The binding fills the place that holds the instance pointer in the FuncRef of an
        // exported function.
        slot.function = FuncRef{expected, native->entry->function, binding};
        return {};
      }
    }
    if (const FunctionRecord* function = functionOf(context_, value)) {
      // The FuncRef is copied into the slot with no script function in between, so its type has to
      // match before that.
      if (!sameFuncType(function->function.func_type, expected)) return nameOf(entry) + " has the wrong function type";
      slot.function = function->function;
      return {};
    }
    if (!JSValueIsObject(context_, value) || !JSObjectIsFunction(context_, const_cast<JSObjectRef>(value)))
      return nameOf(entry) + " is not a function";
    // The slot lives in C++ memory that the collector does not scan, so the function needs its own
    // protection. undoRecord takes it back if no instance gets made.
    JSValueProtect(context_, value);
    slot.function = FuncRef{};
    slot.scriptFunction = const_cast<JSObjectRef>(value);
    slot.globalThis = JSContextGetGlobalObject(global_);
    return {};
  }

  // With a bound provider, a function import that no provider serves but that
  // carries one of its claimed prefixes cannot run.
  std::string checkClaimedPrefixes() const {
    const NativeImportProvider* provider = record_.provider.provider();
    if (provider == nullptr || record_.provider.binding() == nullptr) return {};
    const AotModuleDescriptor& module = *record_.descriptor;
    for (std::uint64_t p = 0; p < module.importCount; ++p) {
      const AotImportEntry& entry = module.imports[p];
      if (entry.kind != static_cast<std::uint32_t>(ImportKind::Function) || entry.hostName == nullptr) continue;
      // Such an import may have passed resolveFunction because the import object held some
      // function under its name. A claimed name still has to come from the provider, so it is
      // turned down here.
      if (findNativeImport(entry.hostName) == nullptr && provider->claims(entry.hostName))
        return nameOf(entry) + " (" + entry.hostName + ") has no native binding in its host";
    }
    return {};
  }

  JSContextRef context_;
  JSGlobalContextRef global_;
  InstanceRecord& record_;
  JSValueRef importObject_;
};

// Publishes an instance's exports as script objects on the exports object.
class Sink final : public ExportSink {
 public:
  Sink(JSContextRef context, const AotModuleDescriptor& module, JSObjectRef exports, RealmStateRef state)
      : context_(context), module_(module), exports_(exports), state_(std::move(state)) {}

  // index is a position in the module's export list, and that entry supplies two names: scripts
  // find the function under name, while the provider's view is keyed by hostName when there is
  // one.
  void function(std::size_t index, FuncTypeId type, wasm_rt_function_ptr_t function, void* instance) override {
    const AotExportEntry& entry = module_.exports[index];
    const FuncRef reference{type, function, instance};
    if (entry.hostName != nullptr) view_.functions[entry.hostName] = reference;
    JSValueRef thrown = nullptr;
    JSObjectRef object = makeFunctionObject(context_, reference, state_, &thrown);
    if (object != nullptr) setExport(context_, exports_, entry.name, object);
  }

  void memory(std::size_t index, wasm_rt_memory_t* memory) override {
    if (!registerMemoryBase(reinterpret_cast<std::uintptr_t>(memory->data))) {
      // A memory whose faults would not become traps is never handed to scripts.
      memoryTableFull_ = true;
      // This callback returns nothing, so the flag carries the failure to instantiate, which
      // throws once bindExports is done.
      return;
    }
    view_.memory = memory;
    // The realm state unregisters this base when it is destroyed. It reads memory->data to do so,
    // and therefore goes through this list before it releases any instance.
    state_->registeredMemories.push_back(memory);
    setExport(context_, exports_, module_.exports[index].name, makeMemoryObject(context_, state_, memory));
  }

  void table(std::size_t index, wasm_rt_funcref_table_t* table) override {
    // The view has one place for a table and one for a memory, so of several exports the last one
    // reported stays.
    view_.table = table;
    setExport(context_, exports_, module_.exports[index].name, makeTableObject(context_, state_, table));
  }

  void global(std::size_t index, std::int32_t* cell) override {
    setExport(context_, exports_, module_.exports[index].name, makeGlobalObject(context_, state_, cell));
  }

  const HostExportView& view() const { return view_; }
  bool memoryTableFull() const { return memoryTableFull_; }

 private:
  JSContextRef context_;
  const AotModuleDescriptor& module_;
  JSObjectRef exports_;
  RealmStateRef state_;
  HostExportView view_;
  bool memoryTableFull_ = false;
};

}  // namespace

namespace aot_functions {

// Resolves the imports into a new record, allocates the instance, hands the record to the realm
// state, runs the module's instantiation and then publishes the exports. A failure before the
// handover undoes the record; a later one leaves it with the realm state.
JSValueRef instantiate(const ScriptCall& call) {
  RealmStateRef state = realmStateOrThrow(call.context, call.exception);
  if (state == nullptr) return call.undefined();
  const AotModuleDescriptor* module = moduleOf(call.context, call.argument(0));
  if (module == nullptr) return call.fail("TypeError", "expected a WebAssembly.Module");

  auto record = std::make_unique<InstanceRecord>(*module);
  const std::string failure = ImportResolver(call.context, *record, call.argument(1)).resolve();
  if (!failure.empty()) {
    // The record's destructor releases the provider but does not unprotect script functions, so
    // that has to happen before the record goes.
    undoRecord(call.context, *record);
    return call.fail("TypeError", "WebAssembly.Instance: " + failure);
  }
  for (auto& importModule : record->importModules) {
    importModule->self = importModule.get();
    // The array follows moduleIndex order. The import modules sit behind unique_ptr, so these
    // addresses still hold after the record moves into the realm state.
    record->importModulePointers.push_back(importModule.get());
  }
  // A size of 0 still asks for one byte, since calloc may answer a zero size with null and that
  // would read as out of memory.
  record->instance = std::calloc(1, module->instanceSize == 0 ? 1 : module->instanceSize);
  if (record->instance == nullptr) {
    undoRecord(call.context, *record);
    return call.fail("RangeError", "WebAssembly.Instance: out of memory");
  }
  // Taken before the move below, which leaves record null. The InstanceRecord itself stays at the
  // same address.
  InstanceRecord& instance = *record;
  // From here on the realm state owns the instance, also when a later step fails.
  state->instances.push_back(std::move(record));

  JSObjectRef exports = JSObjectMake(call.context, nullptr, nullptr);
  // Instantiation that traps part way may already have written this instance's functions into an
  // imported table, so the instance has to outlive the failure.
  if (!instantiateGuarded(call.context, *module, instance.instance, instance.importModulePointers.data(),
                          call.exception))
    return call.undefined();
  Sink sink(call.context, *module, exports, state);
  module->hooks.bindExports(instance.instance, sink);
  // The other exports are already set by now, but scripts never receive this exports object.
  if (sink.memoryTableFull()) return call.fail("RangeError", "WebAssembly.Instance: too many memories");
  // The view is complete only after bindExports has reported every export, so the provider looks
  // at it last.
  instance.provider.check(sink.view());
  return exports;
}

}  // namespace aot_functions
}  // namespace tarvo_aot
