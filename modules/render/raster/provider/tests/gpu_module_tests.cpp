// The rendering module's device context from a realm script on the realm's WebGPU device: the
// script's device and queue cross through the handle store into the module, which makes its
// context over them; submissions, the memory methods, device loss and teardown as scripts see
// them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "gfx_provider.h"
#include "tarvo/webgpu/module_objects.h"
#include "test_realm.h"

#include "aot/script/install_aot.h"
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

constexpr char kRequestDevice[] = R"(
  navigator.gpu.requestAdapter().then(a => a.requestDevice()).then(d => {
    globalThis.device = d; result = 'device'; done = true;
  }, e => { result = 'failed ' + e; done = true; });
)";

class GpuModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerGfxProvider();
    setGpuObjectResolver([](JSGlobalContextRef realm, const void* base, uint32_t handle, GpuObjectKind kind) {
      return webgpu::moduleGpuObject(realm, base, handle, static_cast<webgpu::ModuleObjectKind>(kind));
    });
    setWebGpuForwarding({webgpu::bindWebGpuForModule, webgpu::releaseWebGpuForModule, webgpu::webGpuImportEntry});
    realm_.withContext([](void* context) {
      auto ctx = static_cast<JSGlobalContextRef>(context);
      tarvo_aot::installAotWebAssembly(ctx, JSContextGetGlobalObject(ctx));
    });
    // The binding runtime reaches the module host as the realm process gives it.
    ASSERT_EQ(realm_.evaluate("globalThis.__native = { aot: aot, utf8Decode: b => String.fromCharCode(...b) };"
                              "typeof __native.aot"),
              "object");
    realm_.evaluate(fileText(TARVO_RENDER_BINDINGS_JS) + ";0");
    ASSERT_EQ(realm_.evaluate(render::testing::realmHelpers() + kSetUp), "ready");
    ASSERT_EQ(realm_.run(kRequestDevice), "device");
  }
  void TearDown() override {
    setGpuObjectResolver(nullptr);
    setWebGpuForwarding({});
  }

  webgpu_test::TestRealm realm_;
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
      {"an element that is no runtime effect refuses the context", "String(ctx([{}])) + ',' + String(ctx([1]))",
       "null,null"},
      {"the memory methods and the mask switch answer nothing and keep the context usable",
       "a.setResourceCacheMaxBytes(101); a.performDeferredCleanup(0); a.performTransientDeferredCleanup(5);"
       "a.freeGpuResources(); a.setWholeMaskResampling(true); a.setWholeMaskResampling(false);"
       "[sub(a), a.isDeviceLost()].join()",
       "true/0/0,false"},
      {"marked lost: submissions refused", "var b = ctx([]); b.markDeviceLost(); [b.isDeviceLost(), sub(b)].join()",
       "true,false/0/0"},
      {"destroyed: lost, refused, destroying again does nothing",
       "a._destroy(); a._destroy(); [a.isDeviceLost(), sub(a)].join()", "true,false/0/0"},
      {"deleting the script objects releases them", "a.delete(); b.delete(); [a.isDeleted(), b.isDeleted()].join()",
       "true,true"},
      {"device loss mid-frame: a later context sees it, the realm goes on",
       "var c = ctx([]); device.destroy(); [sub(c), c.isDeviceLost(), 1 + 1].join()", "false/0/0,true,2"},
  };
  for (const Case& c : cases) EXPECT_EQ(realm_.evaluate(c.script), c.expected) << c.name;
}

}  // namespace
}  // namespace tarvo::render::raster
