// Instantiating the test modules from scripts: imports from the import object,
// export calls and their value conversions, traps and script exceptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aot/host/engine_functions.h"
#include "aot/host/module_registry.h"
#include "aot/script/realm_state.h"
#include "script_realm.h"

namespace tarvo_aot::testing {
namespace {

// One script and the text its result must have. An exception that leaves the script shows up as
// text starting with "threw".
struct ScriptCase {
  const char* name;
  std::string script;
  std::string expected;
};

// Runs the cases in order in one realm, so a variable made by one case is there for the later
// ones; moving or removing a case can break those after it. A mismatch does not stop the rest.
void expectAll(const ScriptRealm& realm, const std::vector<ScriptCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(realm.run(c.script), c.expected) << c.name << ": " << c.script;
}

// Script imports of the linked module that record what they were given.
constexpr char kLinkedImports[] =
    "var seen = [];"
    "function linkedImports(overrides) {"
    "  var env = { call: v => v + 1000, spare: v => v, counter: 3.9,"
    "              wide: function () { seen = Array.from(arguments); return 1.5; },"
    "              tick: function () { seen = ['tick', arguments.length]; return 'ignored'; } };"
    "  var host = { call: v => v + 2000 };"
    "  Object.assign(env, overrides || {});"
    "  return { env: env, host: host };"
    "}";

// Covers the ways a module gets its imports. env.call adds 1000 and host.call adds 2000, so the
// results 1001 and 2001 show that two imports with the same field name and index are kept apart by
// their import module.
TEST(AotInstantiate, EachTestModuleInstantiatesFromScripts) {
  ScriptRealm realm;
  realm.run(kLinkedImports);
  // For the colliding module, 312 comes from two nested calls of a * 10 + b: call(3, 1) is 31 and
  // call(31, 2) is 312. Its load(64) gives 77 because the memory-only case stored that value in
  // the same shared memory.
  expectAll(
      realm,
      {
          {"no imports, no import object", "typeof aot.instantiate(aot.module('aot_test_plain')).add", "function"},
          {"memory only",
           "var shared = aot.memoryNew(2); var mem = aot.instantiate(aot.compile(wasm.aot_test_memory),"
           " { env: { memory: shared } }); mem.store(64, 77); mem.load(64)",
           "77"},
          {"script imports from two import modules",
           "var linked = aot.instantiate(aot.module('aot_test_linked'), linkedImports()); linked.call_env(1)", "1001"},
          {"same field and index, other import module", "linked.call_host(1)", "2001"},
          {"colliding import names",
           "var plain = aot.instantiate(aot.module('aot_test_plain'));"
           "var colliding = aot.instantiate(aot.module('aot_test_colliding'), { env: {"
           "  memory: shared, __indirect_function_table: plain.__indirect_function_table,"
           "  call: (a, b) => a * 10 + b } });"
           "colliding.call_twice(3)",
           "312"},
          {"the same memory in two instances", "colliding.load(64)", "77"},
          {"exports object keys", "Object.keys(linked).join()",
           "memory,__indirect_function_table,call_env,call_host,call_spare,call_wide,call_env_indirect,env_call_index,"
           "call_tick,read_counter"},
      });
}

// Each bad import must be reported by import module and field. With no import object at all, the
// message names env.call, the first import in the descriptor's order.
TEST(AotInstantiate, ImportFailuresNameTheImport) {
  ScriptRealm realm;
  realm.run(kLinkedImports);
  // Gives the cases a native function whose type is known: plain.add takes two i32 values where
  // env.call takes one, so it is refused. A script function has no such type to compare.
  realm.run("var plain = aot.instantiate(aot.module('aot_test_plain'));");
  // The "not a module" case goes without this prefix, since it fails before an import is looked
  // up.
  const std::string prefix = "threw TypeError: WebAssembly.Instance: ";
  // The last case uses the same realm after the failures and must give 5 + 1000 = 1005, so a
  // refused import may leave nothing behind that hinders a later instantiation.
  expectAll(
      realm,
      {
          {"not a module", "aot.instantiate({})", "threw TypeError: expected a WebAssembly.Module"},
          {"no import object", "aot.instantiate(aot.module('aot_test_linked'))", prefix + "env.call is not a function"},
          {"a number for a function", "aot.instantiate(aot.module('aot_test_linked'), linkedImports({ call: 5 }))",
           prefix + "env.call is not a function"},
          {"another module's function of another type",
           "aot.instantiate(aot.module('aot_test_linked'), linkedImports({ call: plain.add }))",
           prefix + "env.call has the wrong function type"},
          {"a string for a global", "aot.instantiate(aot.module('aot_test_linked'), linkedImports({ counter: '3' }))",
           prefix + "env.counter is not a global or a number"},
          {"no memory", "aot.instantiate(aot.module('aot_test_memory'), { env: {} })",
           prefix + "env.memory is not a WebAssembly.Memory"},
          {"a buffer for a memory",
           "aot.instantiate(aot.module('aot_test_memory'), { env: { memory: new ArrayBuffer(65536) } })",
           prefix + "env.memory is not a WebAssembly.Memory"},
          {"a memory for a table",
           "aot.instantiate(aot.module('aot_test_colliding'), { env: { memory: aot.memoryNew(2),"
           " __indirect_function_table: aot.memoryNew(1), call: () => 0 } })",
           prefix + "env.__indirect_function_table is not a WebAssembly.Table"},
          {"the realm can instantiate after failures",
           "aot.instantiate(aot.module('aot_test_linked'), linkedImports()).call_env(5)", "1005"},
      });
}

// Follows JavaScript's conversions into the module's types and back, including missing and surplus
// arguments.
TEST(AotInstantiate, ExportsConvertTheirArgumentsAndResults) {
  ScriptRealm realm;
  // arg makes a conversion visible: its valueOf adds the name to order, so the log shows which
  // arguments were converted and in what sequence.
  realm.run(
      "var plain = aot.instantiate(aot.module('aot_test_plain')); var order = [];"
      "function arg(name, value) { return { valueOf() { order.push(name); return value; } }; }");
  // 4294967301 is 2^32 + 5 and wraps to 5. A missing i32 argument is undefined, which converts to
  // 0, while a missing f64 stays NaN. 0.1 passed through f32 comes back as the nearest
  // single-precision value, 0.10000000149011612.
  expectAll(realm, {
                       {"i32 wraps modulo 2^32", "plain.add(4294967301, 0)", "5"},
                       {"i32 truncates toward zero", "[plain.add(2.9, 0), plain.add(-2.9, 0)].join()", "2,-2"},
                       {"missing argument is undefined, so 0", "plain.add(7)", "7"},
                       {"unsigned result reads signed", "plain.high_bit()", "-2147483648"},
                       {"i64 BigInt -1", "plain.echo_i64(-1n) === -1n", "true"},
                       {"i64 wraps", "plain.echo_i64(2n ** 64n + 5n) === 5n", "true"},
                       {"f32 narrows and widens exactly", "plain.echo_f32(0.1)", "0.10000000149011612"},
                       {"f64 without an argument is NaN", "plain.echo_f64()", "NaN"},
                       {"no result is undefined", "plain.noop()", "undefined"},
                       {"extra arguments are never converted",
                        "order = []; plain.add(arg('a', 1), arg('b', 2), arg('c', 3)) + ':' + order.join()", "3:a,b"},
                       {"conversions run left to right even when one throws",
                        "order = []; var first = { valueOf() { order.push('a'); throw 'x'; } };"
                        "plain.sub(first, arg('b', 2)) + ':' + order.join()",
                        "-2:a,b"},
                   });
}

// The opposite direction: module values handed to script functions, and their results converted
// back to the import's type.
TEST(AotInstantiate, ScriptImportsSeeSignedNumbersBigIntsAndWidenedFloats) {
  ScriptRealm realm;
  realm.run(kLinkedImports);
  // The spare import takes its result from the queue at the time of the call, so each case can set
  // results without a new instance. An empty queue gives undefined, which becomes 0.
  realm.run(
      "var results = [];"
      "var linked = aot.instantiate(aot.module('aot_test_linked'), linkedImports({"
      "  spare: v => results.shift() }));");
  // In the first case 4294967295 arrives as -1, because i32 values are passed to scripts signed.
  // The results 3.9 and -3.9 become 3 and -3 by truncation toward zero. The tick import returns a
  // string, but its type has no result, so the export returns undefined.
  expectAll(realm, {
                       {"arguments", "linked.call_wide(4294967295, -1n, 0.1, 2.5) + ':' + seen.map(String).join()",
                        "1.5:-1,-1,0.10000000149011612,2.5"},
                       {"BigInt argument type", "typeof seen[1]", "bigint"},
                       {"result 3.9 gives 3", "results = [3.9]; linked.call_spare(0)", "3"},
                       {"result -3.9 gives -3", "results = [-3.9]; linked.call_spare(0)", "-3"},
                       {"result undefined gives 0", "results = []; linked.call_spare(0)", "0"},
                       {"no parameters, result ignored", "linked.call_tick() + ':' + seen.join()", "undefined:tick,0"},
                   });
}

// A script import is called as the engine calls a function given no receiver: this is the
// realm's global object. Every kind of callable an import may be is called alike, whether
// the engine's own call path takes it or the C API does.
TEST(AotInstantiate, EveryKindOfCallableServesAScriptImport) {
  // The result type is i32, so the cases read through it: true comes back as 1, and a promise, a
  // generator object or a memory object converts to 0.
  ScriptRealm realm;
  realm.run(kLinkedImports);
  // imported makes a new instance for each callable. The bound method keeps its count in counter,
  // so two calls with 10 give 11 and then 12.
  realm.run(
      "function imported(call) { return aot.instantiate(aot.module('aot_test_linked'), linkedImports({ call })); }"
      "class Counter { constructor() { this.n = 0; } bump(v) { return v + ++this.n; } }"
      "var counter = new Counter();");
  // The strict function is the telling case for the receiver: given undefined it would return
  // false and so 0, whereas a sloppy function sees the global object either way.
  expectAll(realm,
            {
                {"a strict function's this",
                 "imported(function () { 'use strict'; return this === globalThis; })"
                 ".call_env(0)",
                 "1"},
                {"a sloppy function's this", "imported(function () { return this === globalThis; }).call_env(0)", "1"},
                {"an arrow", "imported(v => v * 3).call_env(5)", "15"},
                {"a bound method",
                 "var bound = imported(counter.bump.bind(counter));"
                 "[bound.call_env(10), bound.call_env(10)].join()",
                 "11,12"},
                {"a bound function's own arguments come first",
                 "imported(((a, v) => a - v).bind(null, 100)).call_env(1)", "99"},
                {"an engine built-in", "imported(Math.abs).call_env(-7)", "7"},
                {"a proxy of a function", "imported(new Proxy(v => v + 1, {})).call_env(1)", "2"},
                {"a proxy's apply trap",
                 "imported(new Proxy(() => 0, { apply: (t, self, args) => args[0] * 2 })).call_env(21)", "42"},
                {"an async function's promise converts to 0", "imported(async v => v).call_env(3)", "0"},
                {"a generator function", "imported(function* () {}).call_env(3)", "0"},
                {"a host function of this realm", "imported(aot.memoryNew).call_env(1)", "0"},
                {"a class throws its TypeError to the caller",
                 "try { imported(class {}).call_env(1); 'no throw' } catch (e) { e instanceof TypeError }", "true"},
                {"a proxy's throwing trap",
                 "try { imported(new Proxy(() => 0, { apply() { throw 'trap said no' } })).call_env(1) }"
                 " catch (e) { e }",
                 "trap said no"},
            });
}

// The C API's call converts every exception it catches to a string for the engine's
// inspector, running a thrown object's own toString behind the script's back; the engine's
// own call hands the value on untouched.
TEST(AotInstantiate, AThrownValueReachesTheCallerUntouched) {
  // The test holds only for the engine's own call path; through the C API, toString would run and
  // the count would not stay 0.
  if (!engineFunctionsAvailable()) GTEST_SKIP() << "the C API's call reports what a script import throws";
  ScriptRealm realm;
  realm.run(kLinkedImports);
  // Identity with thrown shows that the same object arrived, and converted counts each run of its
  // toString. Three rounds also show that one exception leaves the next call working.
  EXPECT_EQ(realm.run("var converted = 0; var thrown = { toString() { ++converted; return 'thrown'; } };"
                      "var linked = aot.instantiate(aot.module('aot_test_linked'), linkedImports({"
                      "  call: () => { throw thrown; } }));"
                      "var caught = []; for (var i = 0; i < 3; ++i) try { linked.call_env(i) } catch (e) {"
                      "  caught.push(e === thrown) }"
                      "caught.join() + ':' + converted"),
            "true,true,true:0");
}

// Follows exceptions and traps out of module code, and checks after them that the instances can
// still be called.
TEST(AotInstantiate, AThrowingScriptImportDeliversTheSameValueToTheCaller) {
  ScriptRealm realm;
  realm.run(kLinkedImports);
  // Two pages are 131072 bytes, so load(131072) is the first address outside and traps. After
  // growing by one page the same address reads 0. Later cases rely on thrown from the first one.
  // In the quiet case join writes each undefined as empty text, which gives ",,2".
  expectAll(
      realm,
      {
          {"same object",
           "var thrown = { reason: 'import failed' };"
           "var linked = aot.instantiate(aot.module('aot_test_linked'), linkedImports({ call: () => { throw thrown; } }));"
           "try { linked.call_env(1); 'no throw' } catch (e) { e === thrown }",
           "true"},
          {"the instance keeps working", "linked.call_host(2)", "2002"},
          {"a trap is an Error",
           "var plain = aot.instantiate(aot.module('aot_test_plain'));"
           "try { plain.divide(1, 0) } catch (e) { (e instanceof Error) + ' ' + e.message }",
           "true wasm trap: Integer divide by zero"},
          {"a fault in an imported memory is a trap",
           "var m = aot.memoryNew(2, 4); var mem = aot.instantiate(aot.module('aot_test_memory'), { env: { memory: m } });"
           "mem.load(131072)",
           "threw Error: wasm trap: Out-of-bounds access in linear memory or a table, or call stack exhausted"},
          {"after growing, the same address reads", "aot.memoryGrow(m, 1); mem.load(131072)", "0"},
          {"nested: an import that calls an export which throws",
           "var inner = aot.instantiate(aot.module('aot_test_linked'), linkedImports({ call: () => { throw 'deep'; } }));"
           "var outer = aot.instantiate(aot.module('aot_test_linked'), linkedImports({ call: v => inner.call_env(v) }));"
           "try { outer.call_env(1) } catch (e) { 'caught ' + e }",
           "caught deep"},
          // An export and an import of type ":" convert nothing and hold no engine lock of their own.
          {"a throwing import under an export without values",
           "var ticking = aot.instantiate(aot.module('aot_test_linked'), linkedImports({ tick: () => { throw thrown; } }));"
           "var caught = []; for (var i = 0; i < 3; ++i) try { ticking.call_tick(); } catch (e) { caught.push(e === thrown); }"
           "caught.join()",
           "true,true,true"},
          {"and afterwards it returns undefined again",
           "var ticks = 0; var quiet = aot.instantiate(aot.module('aot_test_linked'), linkedImports({ tick: () => { ++ticks; } }));"
           "[quiet.call_tick(), quiet.call_tick(), ticks].join()",
           ",,2"},
      });
}

// A memory of 0 pages has no room for the module's data, so instantiation itself traps. The
// assignment never completes and result keeps 'unset'. The second try, with 2 pages, finds the
// data in place.
TEST(AotInstantiate, ATrapWhileInstantiatingIsAnErrorAndTheRealmCanTryAgain) {
  ScriptRealm realm;
  expectAll(
      realm,
      {
          {"data past the end of an imported memory",
           "var result = 'unset';"
           "try { result = aot.instantiate(aot.module('aot_test_memory'), { env: { memory: aot.memoryNew(0) } }); }"
           "catch (e) { String(e) + ' / ' + result }",
           "Error: wasm trap: Out-of-bounds access in linear memory or a table, or call stack exhausted / unset"},
          {"again with room for the data",
           "var mem = aot.instantiate(aot.module('aot_test_memory'), { env: { memory: aot.memoryNew(2) } });"
           "mem.load(mem.magic_address()).toString(16)",
           "5eed"},
      });
}

// A table element needs a plain function reference even when the import is a script function, so
// both kinds are called here through the table.
TEST(AotInstantiate, ImportsPlacedInTheModulesTableRunThroughTheirBridge) {
  ScriptRealm realm;
  realm.run(kLinkedImports);
  // linked gets a script function for env.call and native gets plain's exported negate, which lets
  // the same calls be compared for both kinds.
  realm.run(
      "var plain = aot.instantiate(aot.module('aot_test_plain'));"
      "var linked = aot.instantiate(aot.module('aot_test_linked'), linkedImports());"
      "var native = aot.instantiate(aot.module('aot_test_linked'), linkedImports({ call: plain.negate }));");
  // env_call_index gives the table position of env.call. Called by the module, 4 becomes 1004 or
  // -4; read out with tableGet and called by the script, 6 becomes 1006 or -6.
  expectAll(realm, {
                       {"called indirectly by the module", "linked.call_env_indirect(4)", "1004"},
                       {"read from the table by a script",
                        "aot.tableGet(linked.__indirect_function_table, linked.env_call_index())(6)", "1006"},
                       {"a native import in the table", "native.call_env_indirect(4)", "-4"},
                       {"read from the table by a script, native",
                        "aot.tableGet(native.__indirect_function_table, native.env_call_index())(6)", "-6"},
                   });
}

// Checks sharing first by its effects in scripts and then in the realm state itself.
TEST(AotInstantiate, FunctionsAndGlobalsFromOtherInstancesAreShared) {
  ScriptRealm realm;
  realm.run(kLinkedImports);
  // plain has to be the first instance made in this realm, because the checks at the end find it
  // at position 0 and the linked instance at position 1.
  realm.run("var plain = aot.instantiate(aot.module('aot_test_plain')); var counter = aot.globalNew(7);");
  // With plain.add as its import, call_twice(5) adds 1 and then 2, giving 8. The plain number 3.9
  // becomes a cell of its own holding 3, while the Global object lends its cell, so the later
  // globalSet to -4 shows in read_counter.
  expectAll(realm,
            {
                {"an exported function as an import",
                 "var linked = aot.instantiate(aot.module('aot_test_linked'), linkedImports({ call: plain.negate,"
                 " counter: counter })); linked.call_env(5)",
                 "-5"},
                {"of two parameters",
                 "var colliding = aot.instantiate(aot.module('aot_test_colliding'), { env: {"
                 " memory: aot.memoryNew(2), __indirect_function_table: plain.__indirect_function_table,"
                 " call: plain.add } }); colliding.call_twice(5)",
                 "8"},
                {"a number global gets its own cell",
                 "aot.instantiate(aot.module('aot_test_linked'), linkedImports()).read_counter()", "3"},
                {"a Global object is shared", "linked.read_counter()", "7"},
                {"later globalSet is seen", "aot.globalSet(counter, -4); linked.read_counter()", "-4"},
            });
  // The linked instance's "env"."call" slot holds plain's own function and instance:
  // the module calls it directly, with no script function in between.
  const RealmStateRef state = findRealmState(realm.context());
  // Asserted because the lines below dereference the state, which is null for a realm that was
  // dropped.
  ASSERT_NE(state, nullptr);
  const InstanceRecord& plain = *state->instances.at(0);
  const InstanceRecord& linked = *state->instances.at(1);
  // Confirms that position 1 really is the linked module before its slots are read.
  ASSERT_EQ(linked.descriptor, findModuleByName("aot_test_linked"));
  // Import module 0 is "env" and its function 0 is "call", the same indexes that the descriptor
  // gives this import.
  const ImportSlot& slot = linked.importModules.at(0)->functions.at(0);
  EXPECT_EQ(slot.scriptFunction, nullptr);
  // The callee must run with the instance it belongs to, so the slot carries plain's instance and
  // not the importing one's.
  EXPECT_EQ(slot.function.module_instance, plain.instance);
  EXPECT_NE(slot.function.func, nullptr);
}

}  // namespace
}  // namespace tarvo_aot::testing
