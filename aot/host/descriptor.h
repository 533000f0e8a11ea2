#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <JavaScriptCore/JavaScript.h>
#include <wasm-rt.h>

#include "aot/runtime/func_types.h"

namespace tarvo_aot {

// Import and export kinds as the descriptors store them.
enum class ImportKind : std::uint32_t { Function = 0, Table = 1, Memory = 2, Global = 3 };

// "function", "table", "memory", "global"; empty for any other value.
const char* importKindName(std::uint32_t kind) noexcept;

// A function reference as the runtime's tables hold it: type, native function, instance.
using FuncRef = wasm_rt_funcref_t;

struct ImportModuleRecord;

// The record a translated module's import bridge reads one function import from.
struct ImportSlot {
  // Native function and the instance word it is called with; func is null for a
  // script import.
  FuncRef function{};
  // The protected script function of a script import, else null.
  JSObjectRef scriptFunction = nullptr;
  JSGlobalContextRef context = nullptr;
  // The realm's global object, which a script import is called with as this; where
  // null, asked of the context at each call.
  JSObjectRef globalThis = nullptr;
};

// What an instance reads the imports of one import module from; each list is
// indexed by the import's index within its kind.
struct ImportModuleRecord {
  ImportModuleRecord* self = nullptr;
  std::vector<ImportSlot> functions;
  std::vector<wasm_rt_memory_t*> memories;
  std::vector<wasm_rt_funcref_table_t*> tables;
  std::vector<std::int32_t*> globals;
};

// Receives a module instance's exports, one call per export in export-table order.
class ExportSink {
 public:
  virtual void function(std::size_t index, FuncTypeId type, wasm_rt_function_ptr_t function, void* instance) = 0;
  virtual void memory(std::size_t index, wasm_rt_memory_t* memory) = 0;
  virtual void table(std::size_t index, wasm_rt_funcref_table_t* table) = 0;
  virtual void global(std::size_t index, std::int32_t* cell) = 0;
  virtual ~ExportSink() = default;
};

// What a native-import provider learns about the instance it serves.
struct HostExportView {
  wasm_rt_memory_t* memory = nullptr;
  wasm_rt_funcref_table_t* table = nullptr;
  std::unordered_map<std::string, FuncRef> functions;
};

// Calls a module function of one type from a script: converts the arguments,
// calls, converts the result. A type without result gives null (no value), which
// its caller hands on as undefined.
using JsCallAdapter = JSValueRef (*)(JSContextRef context, const FuncRef& function, std::size_t argumentCount,
                                     const JSValueRef arguments[]);

struct CallAdapterEntry {
  FuncTypeId type = kNoFuncType;
  JsCallAdapter adapter = nullptr;
  // False only for a type with neither parameters nor result. A crossing of a type
  // with values holds the engine's lock for the native imports it calls (they
  // always ran under it); one without leaves them to take it themselves.
  bool convertsValues = true;
};
using CallAdapterRegistry = std::vector<CallAdapterEntry>;

struct AotImportEntry {
  const char* module;
  const char* field;
  std::uint32_t kind;
  std::uint32_t moduleIndex;
  // Position among the imports of the same kind of the same import module.
  std::uint64_t indexWithinKind;
  // The emscripten library symbol, where the module has one; providers match it.
  const char* hostName;
  // Signature text of a function import ("ii:i"), else null.
  const char* signature;
};

struct AotExportEntry {
  const char* name;
  std::uint32_t kind;
  const char* hostName;
};

struct AotCustomSection {
  const char* name;
  const unsigned char* data;
  std::uint64_t size;
};

struct AotModuleHooks {
  // Runs the translated module's instantiation; may trap, so only under a guard.
  void (*instantiate)(void* instance, ImportModuleRecord* const* importModules);
  // Frees what the instance owns in the runtime (its own memories and tables).
  void (*release)(void* instance);
  void (*bindExports)(void* instance, ExportSink& sink);
  void (*registerCallAdapters)(CallAdapterRegistry& registry);
  // One type per import entry, in table order; kNoFuncType for non-functions.
  void (*listImportTypes)(std::vector<FuncTypeId>& types);
};

// The constant record by which a linked module describes itself.
struct AotModuleDescriptor {
  // Lower-case hexadecimal SHA-256 of the module's .wasm bytes.
  const char* hash;
  const char* name;
  std::uint64_t instanceSize;
  const AotImportEntry* imports;
  std::uint64_t importCount;
  const AotExportEntry* exports;
  std::uint64_t exportCount;
  const AotCustomSection* customSections;
  std::uint64_t customSectionCount;
  const char* const* importModules;
  std::uint64_t importModuleCount;
  AotModuleHooks hooks;
};

}  // namespace tarvo_aot
