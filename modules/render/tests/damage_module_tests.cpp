// The damage and flatten exports of the wasm32 build through the module host: out blocks at
// their addresses, ingress rows written by script, the raster transform import with its
// exchange block, and fatal reports as traps.
#include <gtest/gtest.h>

#include <cstdint>

#include "aot/host/module_registry.h"
#include "aot/host/native_imports.h"
#include "modules/testing/realm_module_fixture.h"
#include "render_realm_support.h"

namespace tarvo::render::testing {
namespace {

void neverCalled() {}

class RenderDamage : public tarvo::modules::testing::RealmModuleTest {
 protected:
  void SetUp() override {
    RealmModuleTest::SetUp();
    // Another test of this binary may have registered native stand-ins for the module's imports;
    // a provider for all of them that serves no realm hands them back to the script's functions.
    static tarvo_aot::NativeImportProvider scriptServed;
    if (scriptServed.entries.empty()) {
      const tarvo_aot::AotModuleDescriptor* module = tarvo_aot::findModuleByName("render");
      ASSERT_NE(module, nullptr);
      for (std::size_t n = 0; n < module->importCount; ++n) {
        const auto& entry = module->imports[n];
        if (entry.hostName != nullptr && entry.signature != nullptr)
          scriptServed.entries.push_back(
              {entry.hostName, entry.signature, reinterpret_cast<wasm_rt_function_ptr_t>(&neverCalled)});
      }
      scriptServed.bind = [](JSGlobalContextRef) -> void* { return nullptr; };
    }
    tarvo_aot::registerNativeImportProvider(scriptServed);
  }
};

// f64(at, n) reads module memory; a two-node scene: root 0 (100 x 100) ─ node 1, rasterised
// and kept as a raster candidate. The raster import answers a scale of s about slot's origin.
const char* const kScene =
    "var s = 2, asked = [];"
    "var r = load('render', { tarvo_raster_transform_parameters: (slot, at) => {"
    "  asked.push(slot + '@' + (at > 0)); new Float64Array(aot.memoryBuffer(r.instance.memory), at, 9).set([s,0,0, 0,s,0, 0,0,1]);"
    "  return 3; } }), m = r.instance;"
    "function f64(at, n) { return Array.from(new Float64Array(aot.memoryBuffer(m.memory), at, n)); }"
    "function out(n) { return f64(m._tarvo_damage_out(), n).join(); }"
    "var tree = m._malloc(64), geo = m._malloc(1600);"
    "new Uint8Array(aot.memoryBuffer(m.memory), geo, 1600).fill(0);"
    "new Int32Array(aot.memoryBuffer(m.memory), tree, 16).set([-1,0,0,1, 1,-1,3,0,   0,0x80100,0,2, -1,-1,3,0]);"
    "new Float64Array(aot.memoryBuffer(m.memory), geo, 200).set([0,0,100,100], 0);"
    "new Float64Array(aot.memoryBuffer(m.memory), geo + 800, 4).set([10,10,50,50]);"
    "m._tarvo_scene_set_buffers(tree, geo, m._malloc(160), m._malloc(144));";

TEST_F(RenderDamage, PassesIngressAndGlowThroughTheExports) {
  auto realm = start("render", 1, realmHelpers() + kScene);
  expectAll(realm, {
      {"ids from 1", "var h = m._tarvo_damage_create(); h", "1"},
      {"a partial pass and its clip",
       "m._tarvo_damage_add(h, 0, 10.2, 10.2, 19.9, 19.9); m._tarvo_damage_begin(h, 100, 100, 2, 0.5, 0, -1, 0);"
       "var begun = f64(m._tarvo_damage_out(), 5).map(v => +v.toFixed(6)); m._tarvo_damage_read(h, 9); begun + '|' + out(5)",
       "0,94.09,0.009409,0,0|1,10,10,20,20"},
      {"damage during the pass outside its clip stays pending",
       "m._tarvo_damage_add(h, 0, 50, 50, 60, 60); m._tarvo_damage_end(h); m._tarvo_damage_read(h, 0); out(8)",
       "1,50,50,60,60,0,0,0"},
      {"ingress rows written by script",
       "var rows = m._tarvo_damage_batch_input(3);"
       "new Float64Array(aot.memoryBuffer(m.memory), rows, 21).set([0,0,0, 0,0,10,10,  1,0,0, 1,1,2,2,  3,7,1, 0,0,5,5]);"
       "var g = m._tarvo_damage_create(); m._tarvo_damage_batch(g, 3); m._tarvo_damage_read(g, 0); var b0 = out(5);"
       "m._tarvo_damage_read(g, 1); var b1 = out(5); m._tarvo_damage_glass_read(g, 0); b0 + '|' + b1 + '|' + out(6) + '|' +"
       "m._tarvo_damage_glass_read(g, 1)",
       "1,0,0,10,10|1,1,1,2,2|7,1,0,0,5,5|0"},
      {"source pair with nothing valid: the whole surface",
       "m._tarvo_damage_source_pair(g, 0, 0,0,0,0, 0, 0,0,0,0); m._tarvo_damage_read(g, 0); out(5)",
       "1,-Infinity,-Infinity,Infinity,Infinity"},
      {"glow: paint, commit, complete",
       "m._tarvo_damage_add(g, 6, 0, 0, 50, 100); var ratio = m._tarvo_damage_glow_paint(g, 100, 100);"
       "var due = m._tarvo_damage_glow_due(g, 1, 5, 100, 100, 0.4, 3, 1);"
       "var after = m._tarvo_damage_glow_ratio(g, 100, 100); m._tarvo_damage_glow_complete(g, 1);"
       "[ratio, due, after, m._tarvo_damage_glow_ratio(g, 100, 100), m._tarvo_damage_glow_due(g, 1, 9, 100, 100, 0, 3, 0)].join()",
       "0.5,0,0,0.5,-1"},
      {"layout damage without known paint extents damages the whole surface",
       "var slots = m._tarvo_layout_damage_slots(1); new Int32Array(aot.memoryBuffer(m.memory), slots, 1)[0] = 1;"
       "var l = m._tarvo_damage_create(); var result = m._tarvo_layout_damage(l, 1, 0); m._tarvo_damage_read(l, 0);"
       "result + '|' + out(5)",
       "0|1,-Infinity,-Infinity,Infinity,Infinity"},
      {"the subtree raster test", "[m._tarvo_scene_subtree_raster(0), m._tarvo_scene_subtree_raster(-1)].join()", "1,0"},
      {"nothing fatal was reported", "JSON.stringify(stderrText) + aborts", "\"\"0"},
  });
}

TEST_F(RenderDamage, RasterCandidatesAskTheScriptAtBegin) {
  auto realm = start("render", 1, realmHelpers() + kScene + "var h = m._tarvo_damage_create(); m._tarvo_scene_raster_candidate(1);"
                                                            "function pass() { m._tarvo_damage_add(h, 0, 10, 10, 20, 20);"
                                                            "  m._tarvo_damage_begin(h, 100, 100, 1, 0.5, 0, 0, 0);"
                                                            "  m._tarvo_damage_read(h, 9); var clip = out(1); m._tarvo_damage_end(h); return clip; }");
  expectAll(realm, {
      {"a new scaled transform forces the pass: no clip", "pass() + '|' + asked.join()", "0|1@true"},
      {"the same transform again: clipped", "pass() + '|' + asked.length", "1|2"},
      {"a changed scale forces it again", "s = 3; pass()", "0"},
      {"a forced begin does not ask", "m._tarvo_damage_begin(h, 100, 100, 1, 0.5, 1, 0, 0); m._tarvo_damage_end(h); asked.length", "3"},
  });
}

TEST_F(RenderDamage, FlattenBoundsThroughOneExport) {
  auto realm = start("render", 1, realmHelpers() + kScene);
  expectAll(realm, {
      {"open, add, read",
       "var id = m._tarvo_flatten_bounds(0, 0, 0, 0, 0, 0); m._tarvo_flatten_bounds(1, id, 0, 0, 10, 10);"
       "m._tarvo_flatten_bounds(1, id, 5, 5, 20, 20); var at = m._tarvo_flatten_bounds(2, id, 1, 15, 12, 0);"
       "id + '|' + f64(at, 5).join() + '|' + m._tarvo_flatten_bounds(3, id, 0, 0, 0, 0)",
       "1|1,0,0,15,12|0"},
      {"the stage buffer", "var st = m._tarvo_host_flatten_stage(-3); st > 0 && st === m._tarvo_host_flatten_stage(2)", "true"},
  });
}

TEST_F(RenderDamage, FatalReportsEndTheCallWithATrap) {
  struct Case {
    const char* call;
    const char* message;
  };
  const Case cases[] = {
      {"m._tarvo_damage_read(m._tarvo_damage_create(), 3)", "an unknown damage bucket"},
      {"m._tarvo_damage_add(m._tarvo_damage_create(), 10, 0, 0, 1, 1)", "an unknown damage bucket"},
      {"m._tarvo_damage_batch_input(-1)", "an invalid damage ingress count"},
      {"m._tarvo_damage_batch_input(4); m._tarvo_damage_batch(m._tarvo_damage_create(), 5)",
       "damage ingress exceeds its reserved rows"},
      {"new Float64Array(aot.memoryBuffer(m.memory), m._tarvo_damage_batch_input(1), 1)[0] = 2;"
       "m._tarvo_damage_batch(m._tarvo_damage_create(), 1)",
       "an unknown damage ingress phase"},
      {"m._tarvo_damage_end(77)", "a damage accumulator used after its context was disposed"},
      {"m._tarvo_damage_glow_ratio(77, 1, 1)", "ambient glow used after its context was disposed"},
      {"m._tarvo_flatten_bounds(0, 0, 0, 0, 0, 0); m._tarvo_flatten_bounds(0, 0, 0, 0, 0, 0); m._tarvo_flatten_bounds(3, 1, 0, 0, 0, 0)",
       "flatten bounds inspections released out of order"},
      {"m._tarvo_flatten_bounds(7, 0, 0, 0, 0, 0)", "an unknown flatten bounds operation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    auto realm = start("render", 1, realmHelpers() + kScene);
    expectAll(realm, {
        {"trap", std::string("try { ") + c.call + "; 'returned' } catch (e) { String(e) }",
         "Error: wasm trap: Unreachable instruction executed"},
        {"message", "JSON.stringify(stderrText)", std::string("\"tarvo native: ") + c.message + "\\n\""},
    });
  }
}

}  // namespace
}  // namespace tarvo::render::testing
