// What the module generator wrote for the test modules: descriptors with the hash
// of the installed bytes, import and export entries, import types and adapters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aot/host/module_hash.h"
#include "aot/host/module_registry.h"
#include "script_realm.h"

namespace tarvo_aot::testing {
namespace {

// Throws rather than returning null, so a module that was not linked in fails the test under its
// name and callers can use the reference unchecked.
const AotModuleDescriptor& registered(const char* name) {
  const AotModuleDescriptor* module = findModuleByName(name);
  if (module == nullptr) throw std::runtime_error(std::string("not registered: ") + name);
  return *module;
}

std::string text(const char* value) { return value != nullptr ? value : "<null>"; }

TEST(GeneratedDescriptor, CarriesTheHashOfTheInstalledBytes) {
  for (const char* name : {"aot_test_plain", "aot_test_memory", "aot_test_linked", "aot_test_colliding"}) {
    const std::vector<unsigned char> bytes = moduleBytes(name);
    // The hash is computed again from the installed file, so a descriptor generated from older
    // bytes fails here.
    EXPECT_EQ(text(registered(name).hash), sha256ModuleHash(bytes.data(), bytes.size())) << name;
    EXPECT_GT(registered(name).instanceSize, 0u) << name;
  }
}

// Indexes restart for each pair of import module and kind. env.call, spare, wide and tick are
// functions 0 to 3, host.call is again 0, and env.counter is global 0.
TEST(GeneratedDescriptor, ImportEntriesCountTheirIndexWithinKindPerImportModule) {
  const AotModuleDescriptor& linked = registered("aot_test_linked");
  struct Expected {
    const char* module;
    const char* field;
    ImportKind kind;
    std::uint32_t moduleIndex;
    std::uint64_t index;
    const char* hostName;
    const char* signature;
  };
  // Rows follow the descriptor's import order, which interleaves env and host. In a signature the
  // parameters stand before the colon and the results after it: "iIfd:d" takes i32, i64, f32 and
  // f64 and returns f64.
  const std::vector<Expected> expected = {
      {"env", "call", ImportKind::Function, 0, 0, "_tarvo_test_call", "i:i"},
      {"host", "call", ImportKind::Function, 1, 0, "_tarvo_test_other", "i:i"},
      {"env", "spare", ImportKind::Function, 0, 1, "_tarvo_test_spare", "i:i"},
      {"env", "wide", ImportKind::Function, 0, 2, nullptr, "iIfd:d"},
      {"env", "tick", ImportKind::Function, 0, 3, nullptr, ":"},
      {"env", "counter", ImportKind::Global, 0, 0, nullptr, nullptr},
  };
  // Asserted, not just expected, because the loop below indexes linked.imports by the size of this
  // list.
  ASSERT_EQ(linked.importCount, expected.size());
  ASSERT_EQ(linked.importModuleCount, 2u);
  EXPECT_STREQ(linked.importModules[0], "env");
  EXPECT_STREQ(linked.importModules[1], "host");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const AotImportEntry& entry = linked.imports[i];
    EXPECT_STREQ(entry.module, expected[i].module);
    EXPECT_STREQ(entry.field, expected[i].field);
    EXPECT_EQ(entry.kind, static_cast<std::uint32_t>(expected[i].kind));
    EXPECT_EQ(entry.moduleIndex, expected[i].moduleIndex);
    EXPECT_EQ(entry.indexWithinKind, expected[i].index);
    EXPECT_EQ(text(entry.hostName), text(expected[i].hostName));
    EXPECT_EQ(text(entry.signature), text(expected[i].signature));
  }
}

// The type list runs parallel to the import entries, so kNoFuncType has to hold the place of a
// memory, table or global; leaving it out would shift the types after it.
TEST(GeneratedDescriptor, ListsOneImportTypePerImportWithNoneForNonFunctions) {
  const FuncTypeId unary = funcTypeFor({WASM_RT_I32}, {WASM_RT_I32});
  const FuncTypeId wide = funcTypeFor({WASM_RT_I32, WASM_RT_I64, WASM_RT_F32, WASM_RT_F64}, {WASM_RT_F64});
  const FuncTypeId binary = funcTypeFor({WASM_RT_I32, WASM_RT_I32}, {WASM_RT_I32});
  // For the linked module the six types belong to env.call, host.call, env.spare, env.wide,
  // env.tick and env.counter, in that order.
  const struct {
    const char* module;
    std::vector<FuncTypeId> types;
  } cases[] = {
      {"aot_test_plain", {}},
      {"aot_test_memory", {kNoFuncType}},
      {"aot_test_linked", {unary, unary, unary, wide, funcTypeFor({}, {}), kNoFuncType}},
      {"aot_test_colliding", {kNoFuncType, kNoFuncType, binary}},
  };
  for (const auto& c : cases) {
    std::vector<FuncTypeId> types;
    registered(c.module).hooks.listImportTypes(types);
    EXPECT_EQ(types, c.types) << c.module;
  }
}

// Checks the order as well as the content, since exports are compared by position. Only the first
// four of the ten are compared in detail.
TEST(GeneratedDescriptor, ExportsKeepTableOrderKindsAndHostNames) {
  const AotModuleDescriptor& linked = registered("aot_test_linked");
  const struct {
    const char* name;
    ImportKind kind;
    const char* hostName;
  } expected[] = {
      {"memory", ImportKind::Memory, "wasmMemory"},
      {"__indirect_function_table", ImportKind::Table, nullptr},
      {"call_env", ImportKind::Function, "_call_env"},
      {"call_host", ImportKind::Function, nullptr},
  };
  ASSERT_EQ(linked.exportCount, 10u);
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(linked.exports[i].name, expected[i].name);
    EXPECT_EQ(linked.exports[i].kind, static_cast<std::uint32_t>(expected[i].kind));
    EXPECT_EQ(text(linked.exports[i].hostName), text(expected[i].hostName));
  }

  const AotModuleDescriptor& plain = registered("aot_test_plain");
  EXPECT_EQ(plain.importCount, 0u);
  EXPECT_EQ(plain.importModuleCount, 0u);
  bool producers = false;
  // The section may stand at any position, so the whole list is searched.
  for (std::uint64_t i = 0; i < plain.customSectionCount; ++i)
    producers = producers || std::string(plain.customSections[i].name) == "producers";
  EXPECT_TRUE(producers);
}

// Looks types up by parameters and results, the way a call would need them, and covers a type
// without values as well as the mixed one of env.wide.
TEST(GeneratedDescriptor, EveryFunctionTypeOfAModuleHasACallAdapter) {
  const std::vector<std::pair<std::vector<wasm_rt_type_t>, std::vector<wasm_rt_type_t>>> types = {
      {{}, {}},
      {{WASM_RT_I32, WASM_RT_I32}, {WASM_RT_I32}},
      {{WASM_RT_I64}, {WASM_RT_I64}},
      {{WASM_RT_F32}, {WASM_RT_F32}},
      {{WASM_RT_F64}, {WASM_RT_F64}},
      {{WASM_RT_I32, WASM_RT_I64, WASM_RT_F32, WASM_RT_F64}, {WASM_RT_F64}},
  };
  for (const auto& [params, results] : types) {
    const CallAdapterEntry* entry = findCallAdapter(funcTypeFor(params, results));
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry->adapter, nullptr);
  }
  // A type that the test modules do not use has no adapter, and the lookup reports that with null.
  EXPECT_EQ(findCallAdapter(funcTypeFor({WASM_RT_F32, WASM_RT_F32, WASM_RT_F32}, {WASM_RT_I64})), nullptr);
}

}  // namespace
}  // namespace tarvo_aot::testing
