// The `aot` object of a realm: finding modules, describing them, and the Memory,
// Table and Global objects, before and after the realm closes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aot/script/aot_functions.h"
#include "script_realm.h"

namespace tarvo_aot::testing {
namespace {

// One row of a table-driven check. The name only labels failure messages, and expected is the
// exact text ScriptRealm::run gives back, so a script that throws is written as "threw " followed
// by the thrown value's string form.
struct ScriptCase {
  const char* name;
  std::string script;
  std::string expected;
};

// Runs the rows from first to last in one realm, so a global that one row declares or changes is
// still there for the rows after it. Several tables below depend on this, and their rows can't be
// reordered freely. EXPECT_EQ doesn't stop at a failure, so one broken row may make later rows
// fail as well.
void expectAll(const ScriptRealm& realm, const std::vector<ScriptCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(realm.run(c.script), c.expected) << c.name << ": " << c.script;
}

// Object.keys lists string keys in the order they were added, so the joined text pins both the set
// of functions and the order of their installation. Adding, removing or moving a function means
// changing this string.
TEST(AotObject, HasItsSeventeenFunctionsInOrder) {
  ScriptRealm realm;
  EXPECT_EQ(realm.run("Object.keys(aot).join()"),
            "prototypes,compile,module,imports,exports,customSections,instantiate,memoryNew,memoryBuffer,"
            "memoryGrow,tableLength,tableGet,tableSet,tableGrow,globalNew,globalGet,globalSet");
  EXPECT_EQ(realm.run("Object.keys(aot).every(k => typeof aot[k] === 'function')"), "true");
}

// The lookup depends on the exact bytes. In the offset row the module starts at byte 3 of a larger
// buffer, so it's found only if the view's own offset and length are honoured; hashing the whole
// buffer would take in three leading zeros and give null. Bytes that match no registered module
// give null, even the valid eight-byte header of an empty module, while an argument that isn't a
// buffer or view throws.
TEST(AotCompile, FindsRegisteredModulesByTheHashOfTheirBytes) {
  ScriptRealm realm;
  expectAll(
      realm,
      {
          {"typed array", "String(aot.compile(wasm.aot_test_plain))", "[object Module]"},
          {"array buffer", "String(aot.compile(wasm.aot_test_plain.buffer))", "[object Module]"},
          {"view with an offset",
           "var padded = new Uint8Array(wasm.aot_test_memory.length + 3);"
           "padded.set(wasm.aot_test_memory, 3);"
           "aot.exports(aot.compile(padded.subarray(3)))",
           "[{\"name\":\"load\",\"kind\":\"function\"},{\"name\":\"store\",\"kind\":\"function\"},"
           "{\"name\":\"magic_address\",\"kind\":\"function\"},{\"name\":\"pages\",\"kind\":\"function\"}]"},
          {"unknown bytes", "aot.compile(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]))", "null"},
          {"one byte changed",
           "var changed = wasm.aot_test_plain.slice(); changed[changed.length - 1] ^= 1; aot.compile(changed)", "null"},
          {"two compiles, two objects", "aot.compile(wasm.aot_test_plain) !== aot.compile(wasm.aot_test_plain)",
           "true"},
          {"a string", "aot.compile('abc')", "threw TypeError: WebAssembly.Module takes an ArrayBuffer or a view"},
          {"a plain object", "aot.compile({})", "threw TypeError: WebAssembly.Module takes an ArrayBuffer or a view"},
          {"nothing", "aot.compile()", "threw TypeError: WebAssembly.Module takes an ArrayBuffer or a view"},
      });
}

// An unknown name throws here, where unknown bytes make compile return null. 'aot_test' is a
// prefix of registered names, so the row also shows that the whole name must match. Imports and
// exports come back as JSON text, hence the JSON.parse in one row. The 'producers' row expects
// exactly one section, since two would print as "true,true". A section name that can't become a
// string, such as a Symbol, matches nothing and doesn't throw.
TEST(AotModule, FindsModulesByNameAndDescribesThem) {
  ScriptRealm realm;
  expectAll(
      realm,
      {
          {"by name", "String(aot.module('aot_test_linked'))", "[object Module]"},
          {"unknown name", "aot.module('aot_test')",
           "threw Error: the requested ahead-of-time module is not linked into this host"},
          {"name that throws", "aot.module({ toString() { throw 'nope'; } })", "threw nope"},
          {"no imports", "aot.imports(aot.module('aot_test_plain'))", "[]"},
          {"imports in table order", "aot.imports(aot.module('aot_test_linked'))",
           "[{\"module\":\"env\",\"name\":\"call\",\"kind\":\"function\"},"
           "{\"module\":\"host\",\"name\":\"call\",\"kind\":\"function\"},"
           "{\"module\":\"env\",\"name\":\"spare\",\"kind\":\"function\"},"
           "{\"module\":\"env\",\"name\":\"wide\",\"kind\":\"function\"},"
           "{\"module\":\"env\",\"name\":\"tick\",\"kind\":\"function\"},"
           "{\"module\":\"env\",\"name\":\"counter\",\"kind\":\"global\"}]"},
          {"memory and table imports", "aot.imports(aot.module('aot_test_colliding'))",
           "[{\"module\":\"env\",\"name\":\"memory\",\"kind\":\"memory\"},"
           "{\"module\":\"env\",\"name\":\"__indirect_function_table\",\"kind\":\"table\"},"
           "{\"module\":\"env\",\"name\":\"call\",\"kind\":\"function\"}]"},
          {"exports with memory and table",
           "JSON.parse(aot.exports(aot.module('aot_test_plain'))).map(e => e.name + ':' + e.kind).slice(0, 3).join()",
           "memory:memory,__indirect_function_table:table,noop:function"},
          {"not a module", "aot.exports({})", "threw TypeError: expected a WebAssembly.Module"},
          {"custom section by name",
           "aot.customSections(aot.module('aot_test_plain'), 'producers').map(b => b.byteLength > 0)", "true"},
          {"no such section", "aot.customSections(aot.module('aot_test_plain'), 'dylink.0').length", "0"},
          {"section name that throws", "aot.customSections(aot.module('aot_test_plain'), Symbol()).length", "0"},
      });
}

TEST(AotModule, JsonStringsEscapeControlBytesQuotesAndBackslashesOnly) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\x01\x1f\n", "\"\\u0001\\u001f\\u000a\""},
      {"\xc3\xa9\x7f", "\"\xc3\xa9\x7f\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeJsonString(c.in), c.out) << c.in;
}

// A page is 65536 bytes, so two pages give 131072. An explicit undefined maximum counts as no
// maximum, and growing returns the page count from before the growth, which is why growing a
// one-page memory by 2 gives 1. Page counts are checked, not coerced: 0.5 is refused instead of
// being cut to 0. A 32-bit memory holds at most 65536 pages, so 65537 is one too many.
TEST(AotMemory, NewChecksItsPageCounts) {
  ScriptRealm realm;
  // The five rejected rows share this one message, whichever of the two counts is at fault.
  const std::string invalid = "threw RangeError: WebAssembly.Memory: invalid initial or maximum pages";
  expectAll(realm,
            {
                {"one page", "aot.memoryBuffer(aot.memoryNew(1)).byteLength", "65536"},
                {"one page grows to the default maximum", "var m = aot.memoryNew(1); aot.memoryGrow(m, 2)", "1"},
                {"no pages", "aot.memoryBuffer(aot.memoryNew(0)).byteLength", "0"},
                {"initial above maximum", "aot.memoryNew(2, 1)", invalid},
                {"negative", "aot.memoryNew(-1)", invalid},
                {"fraction", "aot.memoryNew(0.5)", invalid},
                {"maximum past the limit", "aot.memoryNew(1, 65537)", invalid},
                {"not a number", "aot.memoryNew('x')", invalid},
                {"explicit undefined maximum", "aot.memoryBuffer(aot.memoryNew(2, undefined)).byteLength", "131072"},
                {"wrong class", "aot.memoryBuffer(aot.globalNew(1))", "threw TypeError: expected a WebAssembly.Memory"},
            });
}

// The rows follow one memory from 1 page to 2, with a maximum of 3. Growing by 0 keeps the cached
// buffer, and growing by 1 makes a new one. The old buffer isn't detached as in the standard
// JavaScript API: it keeps its 65536 bytes and shares them with the new buffer. Growing by 2 more
// would need 4 pages, so it throws and leaves count and buffer as they were. The last row
// therefore still reads 2.
TEST(AotMemory, BufferIsCachedUntilTheMemoryGrows) {
  ScriptRealm realm;
  // m and first become globals of the realm, which the rows below read; the row that grows the
  // memory adds second in the same way.
  realm.run("var m = aot.memoryNew(1, 3); var first = aot.memoryBuffer(m);");
  expectAll(
      realm,
      {
          {"same buffer twice", "aot.memoryBuffer(m) === first", "true"},
          {"grow by 0 tells the page count", "aot.memoryGrow(m, 0)", "1"},
          {"still the same buffer", "aot.memoryBuffer(m) === first", "true"},
          {"grow by one page", "aot.memoryGrow(m, 1)", "1"},
          {"a new, longer buffer", "var second = aot.memoryBuffer(m); second !== first && second.byteLength", "131072"},
          {"old buffer still sees the first bytes", "new Uint8Array(first)[7] = 42; new Uint8Array(second)[7]", "42"},
          {"old buffer keeps its length", "first.byteLength", "65536"},
          {"growing past the maximum", "aot.memoryGrow(m, 2)",
           "threw RangeError: WebAssembly.Memory.grow: failed to grow memory"},
          {"unchanged after the failure", "aot.memoryBuffer(m) === second", "true"},
          {"a negative delta counts as 0", "aot.memoryGrow(m, -5)", "2"},
      });
}

// The rows change one table step by step. The element at add first sums, then is overwritten with
// the negating function, so 7 gives -7, and is then cleared to null. Growing returns the old
// length, kept in before: growing by 2 fills before and before + 1, and growing by 1 more adds the
// empty element before + 2. A growth of 4294967295 can't fit a 32-bit length once the table has
// elements, so it throws.
TEST(AotTable, ReadsWritesAndGrowsFunctionTables) {
  ScriptRealm realm;
  // add and negate hold table indexes, not functions; a function is obtained by passing the index
  // to tableGet.
  realm.run(
      "var plain = aot.instantiate(aot.module('aot_test_plain'));"
      "var t = plain.__indirect_function_table; var add = plain.table_index(0);"
      "var negate = plain.table_index(2);");
  expectAll(
      realm,
      {
          {"length", "aot.tableLength(t) > negate", "true"},
          {"element by index", "aot.tableGet(t, add)(2, 3)", "5"},
          {"fractional index reads the truncated index", "aot.tableGet(t, add + 0.7)(2, 3)", "5"},
          {"two reads, two objects", "aot.tableGet(t, add) !== aot.tableGet(t, add)", "true"},
          {"empty element", "aot.tableGet(t, 0)", "null"},
          {"index equal to the length", "aot.tableGet(t, aot.tableLength(t))",
           "threw RangeError: WebAssembly.Table.get: index out of bounds"},
          {"NaN index", "aot.tableGet(t, NaN)", "threw RangeError: WebAssembly.Table.get: index out of bounds"},
          {"set from another element", "aot.tableSet(t, add, aot.tableGet(t, negate)); aot.tableGet(t, add)(7)", "-7"},
          {"set null clears", "aot.tableSet(t, add, null); aot.tableGet(t, add)", "null"},
          {"set a script function", "aot.tableSet(t, add, function () {})",
           "threw TypeError: this host's tables hold only wasm functions"},
          {"set out of bounds", "aot.tableSet(t, -1, null)",
           "threw RangeError: WebAssembly.Table.set: index out of bounds"},
          {"grow with a function",
           "var before = aot.tableLength(t); aot.tableGrow(t, 2, aot.tableGet(t, negate)) === before", "true"},
          {"grown elements hold it", "aot.tableGet(t, before + 1)(8)", "-8"},
          {"grow with no initial value", "aot.tableGrow(t, 1); aot.tableGet(t, before + 2)", "null"},
          {"grow past 32 bits", "aot.tableGrow(t, 4294967295, null)",
           "threw RangeError: WebAssembly.Table.grow: failed to grow table"},
          {"not a table", "aot.tableLength(plain.memory)", "threw TypeError: expected a WebAssembly.Table"},
      });
}

// Values are converted as JavaScript's ToInt32 does: the fraction is dropped, then the number
// wraps modulo 2^32 into the signed range. So 3.9 becomes 3, 4294967295 becomes -1 and 2147483648
// becomes -2147483648.
TEST(AotGlobal, HoldsASigned32BitValue) {
  ScriptRealm realm;
  expectAll(realm,
            {
                {"truncated", "aot.globalGet(aot.globalNew(3.9))", "3"},
                {"wrapped", "aot.globalGet(aot.globalNew(4294967295))", "-1"},
                {"set", "var g = aot.globalNew(0); aot.globalSet(g, 2147483648); aot.globalGet(g)", "-2147483648"},
                {"wrong class", "aot.globalGet(aot.memoryNew(0))", "threw TypeError: expected a WebAssembly.Global"},
            });
}

// The arguments are positional: module, memory, table, global. Memories and tables exported by an
// instance get the same prototypes as those made directly, while exported functions get none of
// the four.
TEST(AotPrototypes, AreGivenToObjectsMadeAfterwards) {
  ScriptRealm realm;
  // The prototypes must be set before the instantiation in the same script, because the exported
  // memory and table are checked too.
  realm.run(
      "var P = [{}, {}, {}, {}]; aot.prototypes(P[0], P[1], P[2], P[3]);"
      "var plain = aot.instantiate(aot.module('aot_test_plain'));");
  expectAll(realm, {
                       {"module", "Object.getPrototypeOf(aot.module('aot_test_plain')) === P[0]", "true"},
                       {"memory", "Object.getPrototypeOf(aot.memoryNew(0)) === P[1]", "true"},
                       {"exported memory", "Object.getPrototypeOf(plain.memory) === P[1]", "true"},
                       {"table", "Object.getPrototypeOf(plain.__indirect_function_table) === P[2]", "true"},
                       {"global", "Object.getPrototypeOf(aot.globalNew(1)) === P[3]", "true"},
                       {"function", "P.includes(Object.getPrototypeOf(plain.add))", "false"},
                   });
}

// Making anything new fails once the realm is closed, while objects made earlier keep working. The
// instantiate row passes a function where a module belongs and still expects the closed error, so
// that check has to come before the argument check.
TEST(AotRealm, AfterTheRealmIsDroppedOldObjectsStillWork) {
  ScriptRealm realm;
  // These objects have to exist before the drop, since the calls that make them throw afterwards.
  realm.run(
      "var m = aot.memoryNew(1); var plain = aot.instantiate(aot.module('aot_test_plain'));"
      "var g = aot.globalNew(5);");
  realm.drop();
  const std::string closed = "threw Error: WebAssembly realm is closed";
  expectAll(realm, {
                       {"compile", "aot.compile(wasm.aot_test_plain)", closed},
                       {"module", "aot.module('aot_test_plain')", closed},
                       {"instantiate", "aot.instantiate(aot.module)", closed},
                       {"memoryNew", "aot.memoryNew(1)", closed},
                       {"globalNew", "aot.globalNew(1)", closed},
                       {"prototypes", "aot.prototypes()", closed},
                       {"old memory's buffer",
                        "new Uint8Array(aot.memoryBuffer(m))[0] = 9; aot.memoryBuffer(m).byteLength", "65536"},
                       {"old memory grows", "aot.memoryGrow(m, 1)", "1"},
                       {"old export", "plain.add(20, 22)", "42"},
                       {"old global", "aot.globalGet(g)", "5"},
                   });
}

}  // namespace
}  // namespace tarvo_aot::testing
