// Module functions as script objects, the same on both call paths: the engine's own function
// objects, and the C API's callable objects (TARVO_AOT_PUBLIC_CALLS=1).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "aot/host/engine_functions.h"
#include "js/Termination.h"
#include "script_realm.h"

extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

namespace tarvo_aot::testing {
namespace {

TEST(ModuleFunctionObjects, UseTheEngineFunctionsUnlessThePublicPathIsForced) {
  // This engine passes the start-up check: a fallback here means the check or the
  // interface broke.
  const char* forced = std::getenv("TARVO_AOT_PUBLIC_CALLS");
  EXPECT_EQ(engineFunctionsAvailable(), forced == nullptr || std::string(forced) == "0");
}

TEST(ModuleFunctionObjects, CallLikeFunctionsAndNothingElse) {
  ScriptRealm realm;
  realm.run(
      "var plain = aot.instantiate(aot.module('aot_test_plain'));"
      "var t = plain.__indirect_function_table; var add = plain.table_index(0);");
  const struct {
    const char* name;
    const char* script;
    const char* expected;
  } cases[] = {
      {"typeof", "typeof plain.add", "function"},
      {"a receiver is ignored", "Reflect.apply(plain.add, {}, [2, 3])", "5"},
      {"missing arguments are undefined", "plain.add(2)", "2"},
      {"extra arguments are never read", "plain.add(2, 3, {valueOf() { throw 1 }})", "5"},
      {"arguments convert in order",
       "var order = []; plain.add({valueOf() { order.push(1); return 1 }}, {valueOf() { order.push(2); return 2 }})"
       " + ':' + order",
       "3:1,2"},
      {"a trap", "try { plain.divide(1, 0) } catch (e) { e.message }", "wasm trap: Integer divide by zero"},
      {"new throws a TypeError", "try { new plain.add(1, 2); 'made' } catch (e) { e instanceof TypeError }", "true"},
      {"no enumerable properties", "Object.keys(plain.add).length", "0"},
      {"a table takes it", "aot.tableSet(t, add, plain.negate); aot.tableGet(t, add)(4)", "-4"},
      {"an object handed its inner parts is no module function",
       "var o = {}; for (const k of Object.getOwnPropertyNames(plain.add)) o[k] = plain.add[k];"
       "aot.tableSet(t, add, o)",
       "threw TypeError: this host's tables hold only wasm functions"},
  };
  for (const auto& c : cases) EXPECT_EQ(realm.run(c.script), c.expected) << c.name;
}

// Function objects come and go with the collector. New ones, made where dead ones were
// (script closures take part of the freed cells first, so that records and functions are
// swept out of step), call their own module function.
TEST(ModuleFunctionObjects, NewOnesAfterACollectionCallTheirOwnFunction) {
  ScriptRealm realm;
  realm.run(
      "var plain = aot.instantiate(aot.module('aot_test_plain'));"
      "var t = plain.__indirect_function_table; var add = plain.table_index(0);"
      "var negate = plain.table_index(2); var kept = aot.tableGet(t, add);"
      "var made = []; var closures = [];"
      "function make(n) { made = []; for (var i = 0; i < n; ++i) made.push(aot.tableGet(t, i % 2 ? add : negate)); }"
      "function check() { var wrong = 0;"
      "  for (var i = 0; i < made.length; ++i) if (made[i](i, 1) !== (i % 2 ? i + 1 : -i)) ++wrong;"
      "  return wrong; }"
      "function takeCells(n) { closures = []; for (var i = 0; i < n; ++i) closures.push(() => i); }");
  for (int round = 0; round < 4; ++round) {
    EXPECT_EQ(realm.run("make(5000); check()"), "0") << "round " << round;
    realm.run("made = []; closures = []");
    JSSynchronousGarbageCollectForDebugging(realm.context());
    realm.run("takeCells(" + std::to_string(700 * (round + 1)) + ")");
  }
  EXPECT_EQ(realm.run("make(5000); check()"), "0");
  EXPECT_EQ(realm.run("kept(40, 2)"), "42");
}

// Ending a realm ends a script that never stops calling into module code, or that module
// code calls and that never returns, or that the module calls without end.
TEST(ModuleFunctionObjects, AScriptLoopingOverModuleCallsEnds) {
  const struct {
    const char* name;
    const char* loop;
  } cases[] = {
      {"script calling exports", "for (var s = 0;;) s = plain.add(s, 1)"},
      {"an import that never returns", "spinning.call_env(1)"},
      {"a script calling a module that calls an import", "for (;;) ticking.call_tick()"},
  };
  for (const auto& c : cases) {
    std::atomic<bool> stop{false};  // outlives the realm's scripts
    ScriptRealm realm;
    tarvo::js::endScriptsWhen(realm.context(), stop);
    realm.run(
        "var plain = aot.instantiate(aot.module('aot_test_plain')); var ticks = 0;"
        "function linked(env) { return aot.instantiate(aot.module('aot_test_linked'), { env: Object.assign({"
        "  call: v => v, spare: v => v, wide: () => 0, tick: () => {}, counter: 0 }, env), host: { call: v => v } }); }"
        "var spinning = linked({ call: v => { for (;;) v = (v * 3) | 0; } });"
        "var ticking = linked({ tick: () => { ++ticks; } });");
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stop = true;
    });
    const std::string ended = realm.run(c.loop);
    stopper.join();
    EXPECT_EQ(ended.rfind("threw ", 0), 0u) << c.name << ": " << ended;
  }
}

}  // namespace
}  // namespace tarvo_aot::testing
