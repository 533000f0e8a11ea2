// Finding linked modules by hash and name, their call adapters, and the
// native-import providers other subsystems register.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "aot/host/module_hash.h"
#include "aot/host/module_registry.h"
#include "aot/host/native_imports.h"
#include "aot/host/provider_binding.h"
#include "js_test_context.h"
#include "module_instance.h"
#include "trap_module_descriptor.h"

namespace tarvo_aot::testing {
namespace {

// A file that cannot be opened gives an empty vector, which the caller has to check for.
std::vector<char> readFile(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(ModuleHash, IsTheLowerCaseHexSha256OfTheBytes) {
  const std::string abc = "abc";
  EXPECT_EQ(sha256ModuleHash(abc.data(), abc.size()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A null pointer with length 0 is accepted and hashes as empty input.
  EXPECT_EQ(sha256ModuleHash(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ModuleRegistry, FindsTheLinkedModuleByTheHashOfItsWasmBytes) {
  const std::vector<char> wasm = readFile(TARVO_TRAP_MODULE_WASM);
  ASSERT_FALSE(wasm.empty());
  const std::string hash = sha256ModuleHash(wasm.data(), wasm.size());
  EXPECT_TRUE(aotModulesRegistered());
  // Comparing addresses shows that the registry hands out the linked descriptor itself and not a
  // copy.
  EXPECT_EQ(findModuleByHash(hash), &trapModuleDescriptor());

  std::string changed = hash;
  // A leading '0' becomes '1' and any other digit becomes '0', so the changed hash always differs
  // while keeping its length and its hex digits.
  changed[0] = changed[0] == '0' ? '1' : '0';
  // The 63-digit prefix and the 65-digit extension must miss too, so a lookup has to compare the
  // whole hash.
  const std::vector<std::string> misses = {changed, hash.substr(0, 63), hash + "0", "", std::string(64, '0')};
  for (const auto& miss : misses) EXPECT_EQ(findModuleByHash(miss), nullptr) << miss;

  EXPECT_EQ(findModuleByName("trapmod"), &trapModuleDescriptor());
  // Names match whole and with case: neither a prefix, a longer name nor the upper-case form finds
  // the module.
  for (const char* miss : {"trapmo", "trapmodx", "", "TRAPMOD"}) EXPECT_EQ(findModuleByName(miss), nullptr) << miss;
}

// Only the pointers are stored, so both strings must outlive the descriptor; the callers pass
// literals. All other fields are zero, which is enough for lookups but not for instantiating.
AotModuleDescriptor namedDescriptor(const char* name, const char* hash) {
  AotModuleDescriptor descriptor{};
  descriptor.name = name;
  descriptor.hash = hash;
  return descriptor;
}

// Registration is for static initializers, and its entries stay for the process: where the
// first "ckg" comes from shows only in a process of its own, so the test runs again in a new
// copy of this program, which reports what it saw on stderr.
TEST(ModuleRegistryDeathTest, CkgHashComesFromTheFirstModuleNamedExactlyCkg) {
  // The "fast" style would only fork, and the child would inherit whatever this process had
  // registered by then.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child prints its findings because a failed expectation there would not be counted in the
  // parent, which matches the text instead. The names "ck" and "ckgif" rule out a prefix match in
  // either direction. The descriptors are locals registered by address, and they stay valid
  // because _exit ends the process before their scope does.
  EXPECT_EXIT(
      {
        const AotModuleDescriptor ckgif = namedDescriptor("ckgif", "hash-ckgif");
        const AotModuleDescriptor ck = namedDescriptor("ck", "hash-ck");
        const AotModuleDescriptor ckg = namedDescriptor("ckg", "hash-ckg");
        const AotModuleDescriptor secondCkg = namedDescriptor("ckg", "hash-ckg-2");
        const char* before = ckgModuleHash();
        registerAotModule(ckgif);
        registerAotModule(ck);
        const char* otherNames = ckgModuleHash();
        registerAotModule(ckg);
        registerAotModule(secondCkg);
        const char* both = ckgModuleHash();
        std::fprintf(stderr, "before %s, other names %s, both %s, by name %s, by hash %s\n", before ? before : "none",
                     otherNames ? otherNames : "none", both ? both : "none",
                     findModuleByName("ckg") == &ckg ? "the first" : "another",
                     findModuleByHash("hash-ckg-2") == &secondCkg ? "the second" : "another");
        std::fflush(stderr);
        _exit(0);
      },
      ::testing::ExitedWithCode(0),
      "before none, other names none, both hash-ckg, by name the first, by hash the second");
}

TEST(CallAdapters, EveryTypeOfTheModuleHasOneAndTheFirstMatchWins) {
  // Equal parameter and result lists must give the same id, since adapters are looked up by it.
  const FuncTypeId binary = funcTypeFor({WASM_RT_I32, WASM_RT_I32}, {WASM_RT_I32});
  const FuncTypeId unary = funcTypeFor({WASM_RT_I32}, {WASM_RT_I32});
  EXPECT_NE(binary, unary);
  EXPECT_EQ(binary, funcTypeFor({WASM_RT_I32, WASM_RT_I32}, {WASM_RT_I32}));
  const CallAdapterEntry* entry = findCallAdapter(binary);
  ASSERT_NE(entry, nullptr);
  // This holds only while the first registered adapter is the one for two i32 parameters and an
  // i32 result.
  EXPECT_EQ(entry, &callAdapterRegistry().front());
  EXPECT_NE(findCallAdapter(unary), nullptr);
  EXPECT_EQ(findCallAdapter(funcTypeFor({WASM_RT_F64}, {WASM_RT_F64})), nullptr);
  // The "no type" id must miss like any unregistered type, and not match some entry by accident.
  EXPECT_EQ(findCallAdapter(kNoFuncType), nullptr);

  std::vector<FuncTypeId> importTypes;
  trapModuleDescriptor().hooks.listImportTypes(importTypes);
  EXPECT_EQ(importTypes, std::vector<FuncTypeId>{binary});
}

// Counts calls across the whole process, so a test sets it to zero before it measures.
int nativeAddCalls = 0;
// The binding arrives as the first argument and points to a number that is added to the sum: with
// 100 behind it, 2 and 3 give 105. A result therefore shows whether the right binding came
// through.
std::uint32_t nativeAdd(void* binding, std::uint32_t a, std::uint32_t b) {
  ++nativeAddCalls;
  return a + b + *static_cast<std::uint32_t*>(binding);
}

TEST(NativeImports, TheLastRegistrationOfAHostNameWins) {
  // Both are static because the registry keeps their addresses beyond this test. The differing
  // signatures for the shared name tell which entry a lookup returned.
  static const NativeImportProvider first{
      {{"_tarvo_first_only", "i:", nullptr}, {"_tarvo_shared", "i:", nullptr}}, {}, {}, {}, {}};
  static const NativeImportProvider second{{{"_tarvo_shared", "ii:", nullptr}}, {}, {}, {}, {}};
  registerNativeImportProvider(first);
  registerNativeImportProvider(second);
  const NativeImportTarget* shared = findNativeImport("_tarvo_shared");
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->provider, &second);
  EXPECT_EQ(shared->entry->signature, "ii:");
  ASSERT_NE(findNativeImport("_tarvo_first_only"), nullptr);
  EXPECT_EQ(findNativeImport("_tarvo_first_only")->provider, &first);
  EXPECT_EQ(findNativeImport("_tarvo_never_registered"), nullptr);
  EXPECT_EQ(findNativeImport(nullptr), nullptr);
  // The pointer handed out earlier stays valid and follows the registration.
  registerNativeImportProvider(first);
  EXPECT_EQ(shared, findNativeImport("_tarvo_shared"));
  EXPECT_EQ(shared->provider, &first);
}

TEST(NativeImports, LookupsRunSafelyWhileAnotherThreadRegisters) {
  // The vector is filled before the thread starts and never resized, because the registry keeps
  // the addresses of its elements.
  static std::vector<NativeImportProvider> providers(50);
  for (std::size_t i = 0; i < providers.size(); ++i)
    providers[i].entries = {{"_tarvo_busy_" + std::to_string(i), ":", nullptr}};
  std::thread registrar([] {
    for (const auto& provider : providers) registerNativeImportProvider(provider);
  });
  std::size_t found = 0;
  // A pass may see only some of the names while registration is under way, so counting starts over
  // until a single pass finds all 50.
  while (found < providers.size()) {
    found = 0;
    for (std::size_t i = 0; i < providers.size(); ++i)
      found += findNativeImport(("_tarvo_busy_" + std::to_string(i)).c_str()) != nullptr;
  }
  registrar.join();
  EXPECT_EQ(found, providers.size());
}

TEST(NativeImports, ClaimedPrefixesMatchTheStartOfAHostName) {
  NativeImportProvider provider;
  provider.claimedPrefixes = {"_wgpu", "_emscripten_webgpu_"};
  EXPECT_TRUE(provider.claims("_wgpuDeviceCreateBuffer"));
  EXPECT_TRUE(provider.claims("_emscripten_webgpu_get_device"));
  // This name is one underscore shorter than the claimed prefix, so it must not match: the prefix
  // has to be contained whole.
  EXPECT_FALSE(provider.claims("_emscripten_webgpu"));
  EXPECT_FALSE(provider.claims("wgpu"));
}

// A provider that records what its hooks were given.
struct RecordingProvider {
  // The address of this field is the binding the provider hands out, and nativeAdd reads the
  // number through it.
  std::uint32_t bias = 100;
  // When false, bind returns null, which means that the provider does not serve the realm.
  bool serve = true;
  int binds = 0;
  int checks = 0;
  int releases = 0;
  JSGlobalContextRef boundContext = nullptr;
  void* releasedBinding = nullptr;
  HostExportView checked;
  NativeImportProvider provider;

  // Registered providers stay for the process, so a test keeps its recorder in static storage
  // and clears what it recorded each time it runs.
  void clear() {
    // The bias and serve fields are settings and not records, so they keep their values; a test
    // that needs another value sets it after this call.
    binds = checks = releases = 0;
    boundContext = nullptr;
    releasedBinding = nullptr;
    checked = {};
  }

  // The hooks capture this object's address, so a recorder must not be copied or moved, and it
  // must outlive every binding made from it.
  RecordingProvider() {
    provider.entries = {{kHostAddName, "ii:i", reinterpret_cast<wasm_rt_function_ptr_t>(&nativeAdd)}};
    provider.bind = [this](JSGlobalContextRef context) -> void* {
      ++binds;
      boundContext = context;
      return serve ? &bias : nullptr;
    };
    provider.check = [this](void* binding, const HostExportView& view) {
      ++checks;
      EXPECT_EQ(binding, &bias);
      checked = view;
    };
    provider.release = [this](void* binding) {
      ++releases;
      releasedBinding = binding;
    };
  }
};

class ProviderHooks : public ::testing::Test {
 protected:
  // Runs before the first fixture object exists, and so before js creates its context.
  static void SetUpTestSuite() { installFaultHandlerAfterScriptEngine(); }

  // Resolves the module's one import the way instantiation does: to the
  // provider's native function when the bound provider serves the realm, else
  // to the script function.
  ImportSlot resolveImport(ProviderBinding& binding, JSValueRef scriptFunction) {
    const AotImportEntry& entry = trapModuleDescriptor().imports[0];
    ImportSlot slot;
    slot.context = js.get();
    const NativeImportTarget* target = findNativeImport(entry.hostName);
    if (target != nullptr) {
      // Both a missing provider and a null binding fall through to the script function below.
      void* bound = binding.bind(*target->provider, js.get());
      if (bound != nullptr) {
        slot.function = {importType(), target->entry->function, bound};
        return slot;
      }
    }
    slot.scriptFunction = JSValueToObject(js.get(), scriptFunction, nullptr);
    return slot;
  }

  static FuncTypeId importType() {
    std::vector<FuncTypeId> types;
    trapModuleDescriptor().hooks.listImportTypes(types);
    // Throws if the module lists no import types, so the test fails here and not on a bad slot.
    return types.at(0);
  }

  JsTestContext js;
};

TEST_F(ProviderHooks, BindCheckAndReleaseEachRunOnceForAServedInstance) {
  static RecordingProvider recorder;
  recorder.clear();
  // Makes this recorder the latest provider of the import's host name, so the lookup finds it
  // whichever tests ran earlier.
  registerNativeImportProvider(recorder.provider);
  {
    // Declared before the module and so destroyed after it: the binding stays valid for as long as
    // the instance can call the native function.
    ProviderBinding binding;
    // The script function returns -1, so a call that wrongly went to the script could not pass for
    // the native sum checked below.
    ModuleInstance module(js.get(), trapModuleDescriptor(),
                          {resolveImport(binding, js.evaluate("(function () { return -1; })"))});
    // A second import resolving to the same provider does not bind again.
    EXPECT_EQ(binding.bind(recorder.provider, js.get()), &recorder.bias);
    binding.check(module.exports());
    EXPECT_EQ(recorder.binds, 1);
    EXPECT_EQ(recorder.boundContext, js.get());
    EXPECT_EQ(recorder.checks, 1);
    EXPECT_EQ(recorder.checked.memory, module.exports().memory);
    EXPECT_EQ(recorder.checked.functions.count("_add_via_host"), 1u);
    EXPECT_EQ(recorder.releases, 0);

    // The module's import bridge calls the native function with the binding first.
    JSValueRef exception = nullptr;
    nativeAddCalls = 0;
    EXPECT_EQ(js.text(module.call("add_via_host", {JSValueMakeNumber(js.get(), 2), JSValueMakeNumber(js.get(), 3)},
                                  &exception)),
              "105");
    EXPECT_EQ(nativeAddCalls, 1);
  }
  // The hook ran when the binding went out of scope at the end of the block.
  EXPECT_EQ(recorder.releases, 1);
  EXPECT_EQ(recorder.releasedBinding, &recorder.bias);
}

TEST_F(ProviderHooks, AProviderThatDoesNotServeTheRealmLeavesTheImportToTheScript) {
  static RecordingProvider recorder;
  recorder.clear();
  recorder.serve = false;
  registerNativeImportProvider(recorder.provider);
  {
    ProviderBinding binding;
    // The script subtracts, so 2 and 3 give -1, where the native function would give 105.
    ModuleInstance module(js.get(), trapModuleDescriptor(),
                          {resolveImport(binding, js.evaluate("(function (a, b) { return a - b; })"))});
    // A null binding is kept, not retried.
    EXPECT_EQ(binding.bind(recorder.provider, js.get()), nullptr);
    binding.check(module.exports());
    JSValueRef exception = nullptr;
    EXPECT_EQ(js.text(module.call("add_via_host", {JSValueMakeNumber(js.get(), 2), JSValueMakeNumber(js.get(), 3)},
                                  &exception)),
              "-1");
  }
  // The provider was asked twice, by resolveImport and directly, yet the hook ran once. Without a
  // binding there is nothing to check or release, so those hooks stay silent.
  EXPECT_EQ(recorder.binds, 1);
  EXPECT_EQ(recorder.checks, 0);
  EXPECT_EQ(recorder.releases, 0);
}

TEST(ProviderBindingRelease, ReleasingEarlyRunsTheHookOnceOnly) {
  RecordingProvider recorder;  // never registered, so it may end with the test
  {
    ProviderBinding binding;
    // A null context will do here, since the recorder's hook only stores it.
    binding.bind(recorder.provider, nullptr);
    binding.release();
    binding.release();
    EXPECT_EQ(recorder.releases, 1);
  }
  // The binding's destructor has run by now and must not release a second time.
  EXPECT_EQ(recorder.releases, 1);
}

}  // namespace
}  // namespace tarvo_aot::testing
