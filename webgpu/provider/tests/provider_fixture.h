#pragma once
// The provider tests' realm: the stand-in module instantiated in a WebGPU realm, with a loader
// object whose store and enum tables the tests attach when they need them.
#include <gtest/gtest.h>

#include "canvas_kit.h"
#include "test_realm.h"

#include "aot/script/install_aot.h"

#include <JavaScriptCore/JavaScript.h>

#include <string>

namespace tarvo::webgpu::ck {

using webgpu_test::TestRealm;

inline constexpr char kInstantiate[] = R"(
  function attempt(f) { try { return String(f()); } catch (e) { return 'threw ' + e.message; } }
  var standin = aot.instantiate(aot.module('webgpu_canvaskit_standin'), { env: {} });
  var store = { items: [null],
    add(v) { if (this.full) throw new RangeError('store is full'); this.items.push(v); return this.items.length - 1; },
    get(i) { return this.items[i]; },
    remove(i) { this.items[i] = undefined; } };
  var Module = { HEAPU8: new Uint8Array(aot.memoryBuffer(standin.memory)), JsValStore: store,
    WebGPU: { TextureFormat: { 1: 'r8unorm', 22: 'rgba8unorm', 23: 'rgba8unorm', 30: 'bc-not-a-format',
                               4096: 'r8unorm', 4097: 'r8unorm', x: 'r8unorm', 5: 7 },
              CullMode: { 0: 'none', 1: 'front' },
              FeatureName: ['depth-clip-control', 5, 'timestamp-query'] } };
  'ready'
)";

inline constexpr char kRequestDevice[] = R"(
  navigator.gpu.requestAdapter().then(a => a.requestDevice()).then(d => {
    globalThis.device = d; globalThis.deviceId = store.add(d); result = 'device'; done = true;
  }, e => { result = 'failed ' + e; done = true; });
)";

class CanvasKitProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    realm_.withContext([](void* context) {
      auto ctx = static_cast<JSGlobalContextRef>(context);
      tarvo_aot::installAotWebAssembly(ctx, JSContextGetGlobalObject(ctx));
    });
    ASSERT_EQ(realm_.evaluate(kInstantiate), "ready");
  }

  void attach() { ASSERT_EQ(realm_.evaluate("__tarvoCanvasKitLoaded(Module)"), "undefined"); }

  void requestDevice() { ASSERT_EQ(realm_.run(kRequestDevice), "device"); }

  // The bridge's record of the stand-in instance, found as the loader's call finds it.
  Gpu* instance() {
    Gpu* found = nullptr;
    realm_.withContext([&](void* context) {
      auto ctx = static_cast<JSGlobalContextRef>(context);
      JSStringRef script = JSStringCreateWithUTF8CString("Module.HEAPU8");
      JSValueRef heap = JSEvaluateScript(ctx, script, nullptr, nullptr, 0, nullptr);
      JSStringRelease(script);
      JSObjectRef array = JSValueToObject(ctx, heap, nullptr);
      found = instanceForMemory(ctx, JSObjectGetTypedArrayBytesPtr(ctx, array, nullptr));
    });
    return found;
  }

  TestRealm realm_;
};

}  // namespace tarvo::webgpu::ck
