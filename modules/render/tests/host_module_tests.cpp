// The host exports of the wasm32 build through the module host: ids, the record buffer and its
// rows, the blocks at their addresses, settle through the state block, and fatal reports.
#include <gtest/gtest.h>

#include "modules/testing/realm_module_fixture.h"
#include "render_realm_support.h"

namespace tarvo::render::testing {
namespace {

using RenderHosts = tarvo::modules::testing::RealmModuleTest;

// Drives the compositor host exports of a loaded module instance from script and compares what
// each snippet evaluates to with an expected string. Bulk values travel through module memory: an
// export returns a block's address, put writes doubles there, a second export consumes them, and
// f64 copies results back out. Addresses are in bytes and must be multiples of 8, because a
// Float64Array view refuses any other offset.
const char* const kHosts =
    "var r = load('render', {}), m = r.instance;"
    "function f64(at, n) { return Array.from(new Float64Array(aot.memoryBuffer(m.memory), at, n)); }"
    "function put(at, values) { new Float64Array(aot.memoryBuffer(m.memory), at, values.length).set(values); }";

// The cases share one instance and run in order, so they can't be shuffled or split up. The first
// case creates hosts 1 and 2, disposes 1 and gets 3, which shows that a freed id is not handed out
// again. Host 2 stays alive for the record, settle and texture cases, while 99 is never created.
TEST_F(RenderHosts, ExportsKeepIdsRowsAndBlocks) {
  auto realm = start("render", 1, realmHelpers() + kHosts);
  // The settle case fills twelve doubles of the state block, so its result is read 12 * 8 = 96
  // bytes further on. The input x 10, y 20, width 30, height 40 comes back as edges: 10, 20, 10 +
  // 30 = 40, 20 + 40 = 60.
  expectAll(
      realm,
      {
          {"ids 1, 2, then 3 after a dispose",
           "var a = m._tarvo_host_create(), b = m._tarvo_host_create(); m._tarvo_host_dispose(a);"
           "[a, b, m._tarvo_host_create()].join()",
           "1,2,3"},
          {"blocks at distinct addresses",
           "var blocks = [m._tarvo_host_input(), m._tarvo_host_state(), m._tarvo_host_counters(), m._tarvo_host_ledger()];"
           "blocks.every(a => a > 0) && new Set(blocks).size",
           "4"},
          {"rows with NaN left record no rect; unknown ids answer 0",
           "var rows = m._tarvo_host_record_input(2);"
           "put(rows, [3, -1, NaN, 0, 0, 0, 0,  7.9, 4, 1, 1, 2, 2, 0]); m._tarvo_host_record(2, 2, 0);"
           "[m._tarvo_host_cached(2), m._tarvo_host_cached(99), m._tarvo_host_release(99), m._tarvo_host_composite(99, 0, 0)]"
           ".join()",
           "0,0,0,0"},
          {"the ledger of no images", "f64(m._tarvo_host_ledger(), 7).join()", "0,0,0,0,0,0,0"},
          {"settle writes the state block",
           "put(m._tarvo_host_state(), [1,0,0, 0,1,0, 0,0,1, 1, 0, 0]);"
           "var first = m._tarvo_host_settle(2, -1, 2, 10, 20, 30, 40, 0, 0,0,0,0, 0,0,0,0, 1, 100, 100, 0);"
           "var second = m._tarvo_host_settle(2, -1, 2, 10, 20, 30, 40, 0, 0,0,0,0, 0,0,0,0, 1, 100, 100, 0);"
           "first + '|' + second + '|' + f64(m._tarvo_host_state() + 96, 5).join()",
           "0|13|1,10,20,40,60"},
          {"prewarm of an unknown host", "m._tarvo_host_prewarm(99, 0, 0)", "0"},
          {"the cached result's size and scale: zeros for an unknown host and for one holding none",
           "var out = m._tarvo_host_record_input(1); put(out, [7, 7, 7]); m._tarvo_host_texture(99, out);"
           "var unknown = f64(out, 3).join(); put(out, [7, 7, 7]); m._tarvo_host_texture(2, out);"
           "unknown + '|' + f64(out, 3).join()",
           "0,0,0|0,0,0"},
      });
}

TEST_F(RenderHosts, FatalReportsEndTheCallWithATrap) {
  struct Case {
    const char* call;
    const char* message;
  };
  const Case cases[] = {
      {"m._tarvo_host_record_input(1); m._tarvo_host_record(m._tarvo_host_create(), 5, 0)",
       "a host record holds more chunks than its buffer"},
      {"m._tarvo_host_settle(42, -1, 0, 0, 0, 1, 1, 0, 0,0,0,0, 0,0,0,0, 1, 10, 10, 0)",
       "a composite settle of a disposed host"},
      {"m._tarvo_host_composite(m._tarvo_host_create(), 12345, 0)",
       "a host composite on a canvas the module does not know"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // A trap ends the instance's useful life, so every case starts a new realm.
    auto realm = start("render", 1, realmHelpers() + kHosts);
    // The trap case must come first, since the message case reads the standard error text it left
    // behind.
    expectAll(realm,
              {
                  {"trap", std::string("try { ") + c.call + "; 'returned' } catch (e) { String(e) }",
                   "Error: wasm trap: Unreachable instruction executed"},
                  {"message", "JSON.stringify(stderrText)", std::string("\"tarvo native: ") + c.message + "\\n\""},
              });
  }
}

}  // namespace
}  // namespace tarvo::render::testing
