// The binding runtime in a realm: a test module's registrations become members of its script
// object in order, and behave as the classes, records, enumerations and functions they bind.
#include <gtest/gtest.h>

#include "modules/testing/realm_module_fixture.h"
#include "render_realm_support.h"

namespace tarvo::render::testing {
namespace {

using BindingRuntime = tarvo::modules::testing::RealmModuleTest;

// Gives the cases two names: m for the loaded module, whose raw wasm exports are under m.instance,
// and M for the registered members.
std::string helpers() { return realmHelpers() + "var m = load('render_binding_test'); var M = m.api;"; }

TEST_F(BindingRuntime, RegistrationsBecomeMembersInOrder) {
  auto realm = start("bindings", 1, helpers());
  // The order is that of the registration calls: the Counter block's five names come first, then
  // the Shared block's. Built-in types add no members, and the two registrations of add stay
  // inside Counter.
  expectAll(realm,
            {
                {"members", "Object.keys(M).join()",
                 "Counter,Point,offset,Shade,flip,Shared,makeShared,sharedValue,sharedReferences,counterDestructions,"
                 "sharedDestructions,echoWide,echoValue,answer,enabled"},
                {"a record's member names its fields in order", "M.Point.record + ':' + M.Point.fields.join()",
                 "Point:x,y,tag,visible"},
                {"blocks are listed newest first", "m.instance.newest_block_is_shared()", "1"},
                {"constants", "[M.answer, M.enabled].join()", "42,true"},
            });
}

TEST_F(BindingRuntime, ClassesConstructCallAndDelete) {
  auto realm = start("bindings", 1, helpers());
  // The cases build on one another: c from the first is used until its deletion. Its total goes 2,
  // 5, 5.5, and label casts it to int, giving n5; add(1, 2) reaches addTwo and makes it 8.5, which
  // read returns by adding 0. The Counter made without arguments comes from the factory, starts at
  // -1 and is not deleted here, so the destruction count is 1 and stays 1 after the refused second
  // delete.
  expectAll(
      realm,
      {
          {"construct and call", "var c = new M.Counter(2); [c.add(3), c.add(0.5), c.label('n')].join()", "5,5.5,n5"},
          {"static function", "M.Counter.twice(21)", "42"},
          {"an overload by argument count, a factory constructor and a static taking the object",
           "[c.add(1, 2), new M.Counter().add(0), M.Counter.read(c)].join()", "8.5,-1,8.5"},
          {"an overload table names the counts it has", "try { c.add(1, 2, 3); 'no' } catch (e) { String(e) }",
           "TypeError: Counter.add called with 3 arguments, expected one of 1, 2"},
          {"null where the object is required throws", "try { M.Counter.read(null); 'no' } catch (e) { String(e) }",
           "TypeError: null where an object is required"},
          {"argument count is checked", "try { c.add(); 'no' } catch (e) { String(e) }",
           "TypeError: Counter.add called with 0 arguments, expected one of 1, 2"},
          {"delete runs the destructor once", "c.delete(); M.counterDestructions()", "1"},
          {"a second delete throws", "try { c.delete(); 'no' } catch (e) { String(e) + ':' + M.counterDestructions() }",
           "Error: Counter.delete: the Counter object was deleted:1"},
          {"a deleted object cannot be called", "try { c.add(1); 'no' } catch (e) { String(e) }",
           "Error: Counter.add: the Counter object was deleted"},
          {"another object is not a Counter",
           "try { M.Counter.prototype.add.call({}, 1); 'no' } catch (e) { String(e) }",
           "TypeError: Counter.add: not a Counter"},
      });
}

TEST_F(BindingRuntime, RecordsEnumerationsStringsAndValuesConvert) {
  auto realm = start("bindings", 1, helpers());
  // offset works on a copy: x becomes 1.5 + 10 = 11.5 and visible flips, while y survives the trip
  // through float because 2.25 is exact in binary. With only x given, the error names y, the first
  // missing field in registration order. Enumeration values are script objects compared by
  // identity, so flip must answer the very object held in M.Shade.
  expectAll(
      realm,
      {
          {"record in and out", "JSON.stringify(M.offset({ x: 1.5, y: 2.25, tag: -3, visible: false }, 10))",
           R"({"x":11.5,"y":2.25,"tag":-3,"visible":true})"},
          {"a missing field", "try { M.offset({ x: 1 }, 1); 'no' } catch (e) { String(e) }",
           "TypeError: Point: missing field y"},
          {"enumeration values",
           "[M.Shade.Light.value, M.Shade.Dark.value, M.flip(M.Shade.Light) === M.Shade.Dark].join()", "0,5,true"},
          {"wide strings", "M.echoWide('h\\u00e9')", "h\u00e9!"},
          {"script values pass through", "var o = { k: 1 }; M.echoValue(o) === o", "true"},
      });
}

TEST_F(BindingRuntime, ReferenceCountedObjectsHoldOneReferencePerScriptObject) {
  auto realm = start("bindings", 1, helpers());
  // makeRef starts the count at 1 and the return conversion releases that reference to the script
  // object without changing it. sharedValue takes a second reference for its argument and drops it
  // when the call ends, and sharedReferences receives a plain pointer, so it still reads 1.
  // Deleting s therefore brings the count to 0 and runs the destructor.
  expectAll(realm, {
                       {"made with one reference",
                        "var s = M.makeShared(7); [M.sharedValue(s), M.sharedReferences(s)].join()", "7,1"},
                       {"delete releases it", "s.delete(); M.sharedDestructions()", "1"},
                       {"a second delete throws", "try { s.delete(); 'no' } catch (e) { String(e) }",
                        "Error: Shared.delete: the Shared object was deleted"},
                   });
}

}  // namespace
}  // namespace tarvo::render::testing
