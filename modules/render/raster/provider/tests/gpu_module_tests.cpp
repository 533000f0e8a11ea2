// The rendering module's device context from a realm script on the realm's WebGPU device: the
// script's device and queue cross through the handle store into the module, which makes its
// context over them; submissions, the memory methods, device loss and teardown as scripts see
// them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "gpu_realm_fixture.h"

#include "modules/render/tests/render_realm_support.h"

namespace tarvo::render::raster {
namespace {

std::string fileText(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// K is the module object; ctx(effects) makes a device context over the script's device.
constexpr char kSetUp[] = R"(
  var store = { items: [null],
    add(v) { this.items.push(v); return this.items.length - 1; },
    get(i) { return this.items[i]; },
    remove(i) { this.items[i] = undefined; } };
  var r = load('render'), m = r.instance, K = r.api;
  __tarvoCanvasKitLoaded({ HEAPU8: new Uint8Array(aot.memoryBuffer(m.memory)), JsValStore: store, WebGPU: {} });
  function ctx(effects) { return K._MakeGraphiteDeviceContext(store.add(device), store.add(device.queue), effects, 0); }
  function sub(c) { var s = c.submitRecording(); return [s.submitted, s.insertedRecordings, s.approximateMaskDraws].join('/'); }
  'ready'
)";

class GpuModuleTest : public GpuRealmFixture {
 protected:
  void SetUp() override {
    GpuRealmFixture::SetUp();
    // The binding runtime reaches the module host as the realm process gives it.
    ASSERT_EQ(realm_.evaluate("globalThis.__native = { aot: aot, utf8Decode: b => String.fromCharCode(...b) };"
                              "typeof __native.aot"),
              "object");
    realm_.evaluate(fileText(TARVO_RENDER_BINDINGS_JS) + ";0");
    ASSERT_EQ(realm_.evaluate(render::testing::realmHelpers() + kSetUp), "ready");
    ASSERT_EQ(requestDevice(), "device");
  }
};

TEST_F(GpuModuleTest, MakeSubmitAndTearDown) {
  struct Case {
    const char* name;
    const char* script;
    const char* expected;
  };
  const Case cases[] = {
      {"made over the device with no effects, nothing recorded yet",
       "var a = ctx([]); [a instanceof K.GraphiteDeviceContext, sub(a), a.isDeviceLost()].join()",
       "true,true/0/0,false"},
      {"runtime effects are taken; any other element refuses the context",
       "var e = K.p1(), d = ctx([e, e]); [d instanceof K.GraphiteDeviceContext, ctx([e, {}]), ctx([1]), ctx([null])]"
       ".map(String).join()",
       "true,null,null,null"},
      {"the memory methods and the mask switch answer nothing and keep the context usable",
       "a.setResourceCacheMaxBytes(101); a.performDeferredCleanup(0); a.performTransientDeferredCleanup(5);"
       "a.freeGpuResources(); a.setWholeMaskResampling(true); a.setWholeMaskResampling(false);"
       "[sub(a), a.isDeviceLost()].join()",
       "true/0/0,false"},
      {"the statistics count what was asked; the 101-byte budget splits 50 / 51",
       "var s = a.getStats(); [s.recordingSnapshots, s.cleanupRequests, s.freeGpuResourcesCalls,"
       " s.contextMaxBudgetedBytes, s.imageCacheMaxBytes, s.deviceLost, a.pollOutstandingSubmissionDepth().deviceLost]"
       ".join()",
       "2,2,1,50,51,false,false"},
      {"marked lost: submissions refused", "var b = ctx([]); b.markDeviceLost(); [b.isDeviceLost(), sub(b)].join()",
       "true,false/0/0"},
      {"destroyed: lost, refused, destroying again does nothing; the counters still answer",
       "a._destroy(); a._destroy(); [a.isDeviceLost(), sub(a), a.getStats().submitFailures].join()",
       "true,false/0/0,1"},
      {"deleting the script objects releases them", "a.delete(); b.delete(); [a.isDeleted(), b.isDeleted()].join()",
       "true,true"},
      {"device loss mid-frame: a later context sees it, the realm goes on",
       "var c = ctx([]); device.destroy(); [sub(c), c.isDeviceLost(), 1 + 1].join()", "false/0/0,true,2"},
  };
  for (const Case& c : cases) EXPECT_EQ(realm_.evaluate(c.script), c.expected) << c.name;
}

}  // namespace
}  // namespace tarvo::render::raster
