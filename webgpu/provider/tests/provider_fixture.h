#pragma once
// The provider tests' realm: the stand-in module instantiated in a WebGPU realm, with a loader
// object whose store and enum tables the tests attach when they need them.
#include <gtest/gtest.h>

#include "canvas_kit.h"
#include "test_realm.h"

#include "aot/script/install_aot.h"

#include <JavaScriptCore/JavaScript.h>

#include <chrono>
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

// The module's numbering of the enums the stand-in uses (TextureFormat comes from the base
// loader object: 1 r8unorm, 22 and 23 rgba8unorm, 30 a name the bridge lacks).
inline constexpr char kMoreEnums[] = R"(
  Object.assign(Module.WebGPU, {
    LoadOp: { 1: 'load', 2: 'clear' }, StoreOp: { 1: 'store', 2: 'discard' },
    TextureDimension: { 1: '1d', 2: '2d', 3: '3d' }, TextureViewDimension: { 1: '1d', 2: '2d', 4: 'cube' },
    VertexStepMode: { 2: 'vertex', 3: 'instance' }, TextureSampleType: { 1: 'float' },
    StorageTextureAccess: { 1: 'write-only' },
    BufferBindingType: { 1: 'uniform', 2: 'storage', 3: 'read-only-storage' },
    PrimitiveTopology: { 1: 'point-list', 4: 'triangle-list' }, QueryType: { 1: 'occlusion', 2: 'timestamp' },
    ErrorFilter: { 1: 'validation', 2: 'out-of-memory' }, FilterMode: { 1: 'nearest', 2: 'linear' } });
  'more'
)";

// Script helpers that read what the module left on the GPU.
inline constexpr char kReadBack[] = R"(
  const readBuffer = async (source, size) => {
    const staging = device.createBuffer({size, usage: 1 | 8});
    const encoder = device.createCommandEncoder();
    encoder.copyBufferToBuffer(source, 0, staging, 0, size);
    device.queue.submit([encoder.finish()]);
    await staging.mapAsync(1);
    const bytes = new Uint8Array(staging.getMappedRange()).slice();
    staging.unmap();
    return bytes;
  };
  // The bytes of a texture with 4-byte texels, rows packed at 256 bytes.
  const readTexture = async (texture) => {
    const buffer = device.createBuffer({size: 256 * texture.height, usage: 4 | 8});
    const encoder = device.createCommandEncoder();
    encoder.copyTextureToBuffer({texture}, {buffer, bytesPerRow: 256}, [texture.width, texture.height]);
    device.queue.submit([encoder.finish()]);
    return readBuffer(buffer, 256 * texture.height);
  };
  const texel = (bytes, x, y) => [...bytes.slice(y * 256 + x * 4, y * 256 + x * 4 + 4)].join(',');
)";

class CanvasKitImportsTest : public CanvasKitProviderTest {
 protected:
  void SetUp() override {
    CanvasKitProviderTest::SetUp();
    ASSERT_EQ(realm_.evaluate(kMoreEnums), "more");
    attach();
    requestDevice();
    ASSERT_EQ(realm_.evaluate("globalThis.dev = standin.import_device(deviceId);"
                              "globalThis.queue = standin.import_queue(store.add(device.queue)); 'handles'"),
              "handles");
  }

  // Runs an async script body to its value (or "rejected: <message>").
  std::string task(const std::string& body) {
    // An earlier wait left accessors for done and result behind; plain values replace them.
    return realm_.run(
        "delete globalThis.done; delete globalThis.result; (async () => {" + std::string(kReadBack) + body +
        "})().then(v => { globalThis.result = v; globalThis.done = true; },"
        "          e => { globalThis.result = 'rejected: ' + (e && e.message); globalThis.done = true; });");
  }

  // Evaluates `start` (which makes the module wait for one callback), runs the realm until the
  // module saw that callback, then returns what `after` evaluates to.
  std::string afterCallback(const std::string& start, const std::string& after) {
    realm_.evaluate("globalThis.callsBefore = standin.seen_calls(); " + start);
    return realm_.run(
        "Object.defineProperty(globalThis, 'done', { configurable: true,"
        "  get: () => standin.seen_calls() > callsBefore });"
        "Object.defineProperty(globalThis, 'result', { configurable: true, get: () => " +
            after + " });",
        std::chrono::seconds(20));
  }
};

}  // namespace tarvo::webgpu::ck
