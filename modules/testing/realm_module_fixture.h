// A realm host whose realms get the module host on `__native.aot`, as the realm process
// gives it to them when modules are linked in; for the tests of the linked modules.
#pragma once

#include <string>
#include <vector>

#include "aot/script/install_aot.h"
#include "aot/host/module_registry.h"
#include "realm/host/tests/host_fixture.h"

namespace tarvo::modules::testing {

class RealmModuleTest : public tarvo::realm::testing::RealmHostTest {
 protected:
  tarvo::realm::RealmExtensions extensions() override {
    tarvo::realm::RealmExtensions hooks;
    hooks.aotModulesRegistered = &tarvo_aot::aotModulesRegistered;
    hooks.installAotWebAssembly = &tarvo_aot::installAotWebAssembly;
    hooks.dropAotRealm = &tarvo_aot::dropAotRealm;
    return hooks;
  }

  struct ScriptCase {
    const char* name;
    std::string script;
    std::string expected;
  };

  void expectAll(const std::shared_ptr<tarvo::realm::Realm>& realm, const std::vector<ScriptCase>& cases) {
    for (const ScriptCase& c : cases) EXPECT_EQ(evaluate(realm, c.script), c.expected) << c.name << ": " << c.script;
  }
};

}  // namespace tarvo::modules::testing
