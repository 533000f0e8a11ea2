// Imports served by native-import providers: binding at instantiation, the check
// hook with the instance's exports, release, and the failures of a bound provider.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "aot/host/native_imports.h"
#include "script_realm.h"

namespace tarvo_aot::testing {
namespace {

// What a test provider saw; its binding points here.
struct ProviderLog {
  int binds = 0;
  int checks = 0;
  int releases = 0;
  bool serve = true;
  HostExportView exports;
};

std::uint32_t addHundred(void* binding, std::uint32_t value) {
  // Called with the binding its provider handed out, which is the log.
  EXPECT_EQ(static_cast<ProviderLog*>(binding)->binds, 1);
  return value + 100;
}
std::uint32_t addThousand(void*, std::uint32_t value) { return value + 1000000; }

// A provider for the linked module's host-named imports ("_tarvo_test_call",
// "_tarvo_test_other", "_tarvo_test_spare"). Providers live for the process.
NativeImportProvider& makeProvider(ProviderLog& log, std::vector<NativeImportEntry> entries,
                                   std::vector<std::string> prefixes = {}) {
  static std::vector<std::unique_ptr<NativeImportProvider>> providers;
  auto provider = std::make_unique<NativeImportProvider>();
  provider->entries = std::move(entries);
  provider->claimedPrefixes = std::move(prefixes);
  provider->bind = [&log](JSGlobalContextRef) -> void* {
    ++log.binds;
    return log.serve ? &log : nullptr;
  };
  provider->check = [&log](void* binding, const HostExportView& view) {
    EXPECT_EQ(binding, &log);
    ++log.checks;
    log.exports = view;
  };
  provider->release = [&log](void* binding) {
    EXPECT_EQ(binding, &log);
    ++log.releases;
  };
  providers.push_back(std::move(provider));
  registerNativeImportProvider(*providers.back());
  return *providers.back();
}

// A log of its own for each provider a test makes: the provider stays registered for the
// process, so its log does too, and a test run again counts from zero in a new one.
ProviderLog& newLog() {
  static std::vector<std::unique_ptr<ProviderLog>> logs;
  return *logs.emplace_back(std::make_unique<ProviderLog>());
}

NativeImportEntry entry(const char* hostName, const char* signature, std::uint32_t (*function)(void*, std::uint32_t)) {
  return {hostName, signature, reinterpret_cast<wasm_rt_function_ptr_t>(function)};
}

constexpr char kScriptImports[] =
    "var imports = { env: { call: v => -v, spare: v => v + 5, wide: () => 0, tick: () => 0, counter: 0 },"
    "                host: { call: v => v * 2 } };";
const std::string kPrefix = "threw TypeError: WebAssembly.Instance: ";

// Registrations cannot be taken back, and the other tests of this program instantiate the
// linked module with script imports only. So each test here ends by handing the host names
// it served to a provider that serves no realm, which leaves every import to the scripts
// again; a claimed prefix left behind would fail them.
class NativeImports : public ::testing::Test {
 protected:
  void TearDown() override {
    static const NativeImportProvider scriptsOnly = [] {
      NativeImportProvider provider;
      provider.entries = {entry("_tarvo_test_call", "i:i", &addThousand),
                          entry("_tarvo_test_other", "i:i", &addThousand)};
      provider.bind = [](JSGlobalContextRef) -> void* { return nullptr; };
      return provider;
    }();
    registerNativeImportProvider(scriptsOnly);
  }
};

TEST_F(NativeImports, AreCalledWithTheBindingAndSeeTheInstanceExports) {
  ProviderLog& log = newLog();
  makeProvider(log, {entry("_tarvo_test_call", "i:i", &addHundred), entry("_tarvo_test_other", "i:i", &addThousand)});
  {
    ScriptRealm realm;
    realm.run(kScriptImports);
    EXPECT_EQ(realm.run("var linked = aot.instantiate(aot.module('aot_test_linked'), imports);"
                        "[linked.call_env(1), linked.call_host(1), linked.call_spare(1)].join()"),
              "101,1000001,6");
    EXPECT_EQ(log.binds, 1);
    EXPECT_EQ(log.checks, 1);
    ASSERT_NE(log.exports.memory, nullptr);
    EXPECT_NE(log.exports.table, nullptr);
    ASSERT_EQ(log.exports.functions.count("_call_env"), 1u);
    EXPECT_EQ(log.exports.functions.size(), 1u);
    EXPECT_EQ(log.releases, 0);
    realm.drop();
    // Objects of the realm still share its state; it goes with the context.
  }
  EXPECT_EQ(log.releases, 1);
}

TEST_F(NativeImports, ANullBindingLeavesEveryImportToTheScripts) {
  ProviderLog& log = newLog();
  log.serve = false;
  makeProvider(log, {entry("_tarvo_test_call", "i:i", &addHundred), entry("_tarvo_test_other", "i:i", &addThousand)},
               {"_tarvo_test_"});
  ScriptRealm realm;
  realm.run(kScriptImports);
  // The spare import carries a claimed prefix but no entry: without a binding it is not checked.
  EXPECT_EQ(realm.run("var linked = aot.instantiate(aot.module('aot_test_linked'), imports);"
                      "[linked.call_env(1), linked.call_host(1), linked.call_spare(1)].join()"),
            "-1,2,6");
  EXPECT_EQ(log.binds, 1);
  EXPECT_EQ(log.checks, 0);
}

struct FailureCase {
  const char* name;
  std::vector<NativeImportEntry> first;
  std::vector<NativeImportEntry> second;  // a second provider, when not empty
  std::vector<std::string> prefixes;
  std::string expected;
};

TEST_F(NativeImports, ABoundProviderFailsImportsItCannotServe) {
  const std::vector<FailureCase> cases = {
      {"import of a second provider",
       {entry("_tarvo_test_call", "i:i", &addHundred)},
       {entry("_tarvo_test_other", "i:i", &addThousand)},
       {},
       kPrefix + "host.call belongs to a second host"},
      {"signature differs",
       {entry("_tarvo_test_call", "ii:i", &addHundred)},
       {},
       {},
       kPrefix + "env.call (_tarvo_test_call) takes i:i but the host's takes ii:i"},
      {"claimed prefix without an entry",
       {entry("_tarvo_test_call", "i:i", &addHundred), entry("_tarvo_test_other", "i:i", &addThousand)},
       {},
       {"_tarvo_test_"},
       kPrefix + "env.spare (_tarvo_test_spare) has no native binding in its host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case registers every host name it uses; the last registration wins.
    ProviderLog& log = newLog();
    ProviderLog& other = newLog();
    makeProvider(log, c.first, c.prefixes);
    if (!c.second.empty()) makeProvider(other, c.second);
    ScriptRealm realm;
    realm.run(kScriptImports);
    EXPECT_EQ(realm.run("aot.instantiate(aot.module('aot_test_linked'), imports)"), c.expected);
    // The binding made for the failed instantiation is released at once, exactly once.
    EXPECT_EQ(log.binds, 1);
    EXPECT_EQ(log.releases, 1);
    EXPECT_EQ(log.checks, 0);
    EXPECT_EQ(other.binds, 0);
  }
}

}  // namespace
}  // namespace tarvo_aot::testing
