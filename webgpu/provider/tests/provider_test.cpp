// The rendering module's WebGPU imports on lavapipe, through a stand-in module: native binding
// in WebGPU realms and script binding elsewhere, attaching the loader's store and enums, handle
// slots, and results delivered into the module's table.
#include <gtest/gtest.h>

#include "provider_fixture.h"
#include "tarvo/webgpu/module_objects.h"

#include "aot/host/trap_guard.h"

#include <webgpu/webgpu.h>

#include <cstring>
#include <string>

namespace tarvo::webgpu::ck {
namespace {

// SetUp has already instantiated the module with an empty env, so any import without a native
// provider would have thrown there, as it does in the realm without WebGPU below. This test never
// calls attach(), which separates what works without the loader's store from what needs it.
TEST_F(CanvasKitProviderTest, WebGpuRealmServesEveryImportNatively) {
  // The import object is empty: each of the 102 imports resolved to the provider.
  EXPECT_EQ(realm_.evaluate("standin.import_count()"), "102");
  // Handles are looked up in the instance's own slots, so releasing an unknown one gets the
  // ordinary handle error even before the loader call.
  EXPECT_EQ(realm_.evaluate("attempt(() => standin.device_release(5))"),
            "threw CanvasKit WebGPU: id 5 is no live object of the kind the call takes");
  // An import first has to read the script object out of the loader's store. With no store
  // attached it fails with this message, whatever index is passed.
  EXPECT_EQ(realm_.evaluate("attempt(() => standin.import_device(1))"),
            "threw CanvasKit WebGPU: CanvasKit has not reached __tarvoCanvasKitLoaded");
  // The realm goes on after a failed import.
  EXPECT_EQ(realm_.evaluate("standin.seen_calls()"), "0");
}

// Shows both sides of script binding in a realm that WebGPU was not installed in: the module binds
// when its import object supplies the functions, and instantiation throws when it does not,
// although the same empty env is enough in the WebGPU realm.
TEST_F(CanvasKitProviderTest, RealmWithoutWebGpuTakesImportsFromTheImportObject) {
  std::string served, missing;
  realm_.withContext([&](void*) {
    // Another realm on the same thread: the thread's WebGPU belongs to the first one.
    JSGlobalContextRef other = JSGlobalContextCreate(nullptr);
    tarvo_aot::installAotWebAssembly(other, JSContextGetGlobalObject(other));
    auto evaluate = [&](const char* text) {
      JSStringRef script = JSStringCreateWithUTF8CString(text);
      JSValueRef exception = nullptr;
      // A thrown value is turned into the returned text instead of being lost, so a script that
      // fails shows up in the comparison as its error message.
      JSValueRef value = JSEvaluateScript(other, script, nullptr, nullptr, 0, &exception);
      JSStringRelease(script);
      JSStringRef string = JSValueToStringCopy(other, exception ? exception : value, nullptr);
      std::string out(JSStringGetMaximumUTF8CStringSize(string), '\0');
      // JSStringGetUTF8CString counts the terminating zero in the length it returns, hence the
      // minus one. The buffer is first sized for the longest possible encoding and then cut to the
      // real text.
      out.resize(JSStringGetUTF8CString(string, out.data(), out.size()) - 1);
      JSStringRelease(string);
      return out;
    };
    // The proxy answers every property name with a function that records the name and its
    // arguments, so one object satisfies all the imports. The names in the result are the import
    // names, not the module's exports: device_release(7) arrives as wgpuDeviceRelease:7.
    served = evaluate(
        "var calls = [];"
        "var env = new Proxy({}, { get: (_, name) => (...args) => { calls.push(name + ':' + args); return 0; } });"
        "var s = aot.instantiate(aot.module('webgpu_canvaskit_standin'), { env });"
        "s.device_release(7); s.texture_width(3); calls.join()");
    missing = evaluate(
        "try { aot.instantiate(aot.module('webgpu_canvaskit_standin'), { env: {} }); 'bound' }"
        " catch (e) { e.name + ': ' + e.message }");
    // dropAotRealm takes the context, so it has to run before the release that may destroy it.
    tarvo_aot::dropAotRealm(other);
    JSGlobalContextRelease(other);
  });
  EXPECT_EQ(served, "wgpuDeviceRelease:7,wgpuTextureGetWidth:3");
  // rfind with position 0 is a prefix test. Only the error type and the failing operation are
  // pinned; the engine's wording after them is free to differ.
  EXPECT_EQ(missing.rfind("TypeError: WebAssembly.Instance: ", 0), 0u) << missing;
}

// Follows the enum tables from the loader object into the bridge. Each map is a list indexed
// directly by the module's number: a Dawn value where the name is known, -1 where the module gives
// no usable name, and -2 where it gives a name the bridge cannot translate. A reverse lookup goes
// from Dawn's value back to the module's number.
TEST_F(CanvasKitProviderTest, LoaderCallFillsTheEnumMapsOnce) {
  attach();
  Gpu* gpu = instance();
  ASSERT_NE(gpu, nullptr);
  ASSERT_NE(gpu->store, nullptr);
  // This reference is kept across the second loader call further down, so the last checks look at
  // the same map the first call filled.
  const EnumMap& formats = gpu->enums[static_cast<size_t>(CkEnum::TextureFormat)];
  // Values are list indices, so the size is the highest accepted key plus one: 4096 + 1 = 4097.
  // Had key 4097 been taken as well, the size would be 4098. The key "x" is no number and adds
  // nothing.
  ASSERT_EQ(formats.values.size(), 4097u);  // "4096" grows the lists, "4097" is skipped
  ASSERT_EQ(formats.names.size(), formats.values.size());
  EXPECT_EQ(formats.values[1], WGPUTextureFormat_R8Unorm);
  EXPECT_EQ(formats.values[22], WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(formats.values[23], WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(formats.values[2], -1);
  EXPECT_EQ(formats.values[5], -1);  // not a string
  EXPECT_EQ(formats.values[30], -2);
  EXPECT_EQ(moduleTextureFormat(*gpu, WGPUTextureFormat_RGBA8Unorm), 22u);  // the lower value wins
  EXPECT_EQ(moduleTextureFormat(*gpu, WGPUTextureFormat_R8Unorm), 1u);
  // A format the module never named has no reverse value. The lookup reports that as an empty
  // optional, so the caller has to choose an answer; texture_query gives all bits set.
  EXPECT_FALSE(moduleTextureFormat(*gpu, WGPUTextureFormat_BGRA8Unorm).has_value());
  EXPECT_EQ(gpu->enums[static_cast<size_t>(CkEnum::CullMode)].values.size(), 2u);
  // The loader object has no BlendFactor table. That leaves an empty map rather than failing the
  // attach, so lookups must check the size before indexing.
  EXPECT_TRUE(gpu->enums[static_cast<size_t>(CkEnum::BlendFactor)].values.empty());
  EXPECT_EQ(featureName(*gpu, 0), "depth-clip-control");
  // FeatureName is an array whose entry 1 is the number 5. An entry that is not a string and an
  // index past the end (3 below) both read as the empty name.
  EXPECT_EQ(featureName(*gpu, 1), "");
  EXPECT_EQ(featureName(*gpu, 2), "timestamp-query");
  EXPECT_EQ(featureName(*gpu, 3), "");

  testing::internal::CaptureStderr();
  realm_.withContext([&](void*) {
    // The last argument is the fallback, different in each call so that the result shows which
    // call produced it. Value 30 has a name the bridge lacks and is logged; 2 is a gap and 5000
    // lies past the list, and both fall back silently. That is why three misses leave exactly one
    // line in the log.
    EXPECT_EQ(translateEnum(*gpu, CkEnum::TextureFormat, 30, 99), 99u);
    EXPECT_EQ(translateEnum(*gpu, CkEnum::TextureFormat, 2, 98), 98u);
    EXPECT_EQ(translateEnum(*gpu, CkEnum::TextureFormat, 5000, 97), 97u);
    EXPECT_EQ(translateEnum(*gpu, CkEnum::TextureFormat, 22, 0), WGPUTextureFormat_RGBA8Unorm);
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[webgpu] webgpu: unknown enum bc-not-a-format\n");

  // A second call, even with other enums, changes nothing.
  JSObjectRef storeBefore = gpu->store;
  // The new table would give value 2 a format and shrink the list to three entries if it were
  // read. The size staying 4097 and entry 2 staying -1 show that it was not.
  realm_.evaluate("Module.WebGPU.TextureFormat = { 2: 'r8unorm' }; __tarvoCanvasKitLoaded(Module)");
  EXPECT_EQ(gpu->store, storeBefore);
  EXPECT_EQ(formats.values.size(), 4097u);
  EXPECT_EQ(formats.values[2], -1);
}

// The loader function returns undefined for unusable arguments instead of throwing. Calls whose
// HEAPU8 does not lead to a bound instance are ignored without a log line. Once the memory matches
// an instance, a missing or incomplete store is reported, because that module's later calls will
// fail.
TEST_F(CanvasKitProviderTest, LoaderCallsThatAttachNothing) {
  struct Case {
    const char* name;
    const char* call;
    const char* log;
  };
  const Case cases[] = {
      {"no argument", "__tarvoCanvasKitLoaded()", ""},
      {"no HEAPU8", "__tarvoCanvasKitLoaded({ JsValStore: store })", ""},
      {"HEAPU8 over another buffer",
       "__tarvoCanvasKitLoaded({ HEAPU8: new Uint8Array(16), JsValStore: store, WebGPU: Module.WebGPU })", ""},
      {"HEAPU8 of another type",
       "__tarvoCanvasKitLoaded({ HEAPU8: new Int8Array(aot.memoryBuffer(standin.memory)), JsValStore: store })", ""},
      {"store without remove", "__tarvoCanvasKitLoaded({ HEAPU8: Module.HEAPU8, JsValStore: { add() {}, get() {} } })",
       "[webgpu] webgpu: CanvasKit has no JsValStore; its WebGPU calls will fail\n"},
      {"no store", "__tarvoCanvasKitLoaded({ HEAPU8: Module.HEAPU8 })",
       "[webgpu] webgpu: CanvasKit has no JsValStore; its WebGPU calls will fail\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(realm_.evaluate(c.call), "undefined") << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log) << c.name;
    // A null store marks an instance that is not attached. Since no case sets it, each one starts
    // from the same state, and the complete call after the loop can still succeed.
    EXPECT_EQ(instance()->store, nullptr) << c.name;
  }
  // Object.keys lists enumerable properties only, so the function can be called by name yet does
  // not show up when a page enumerates its globals.
  EXPECT_EQ(realm_.evaluate("Object.keys(globalThis).includes('__tarvoCanvasKitLoaded')"), "false");
  attach();  // a later complete call still attaches
  EXPECT_NE(instance()->store, nullptr);
}

// Leaves out one required export per round and expects the whole instance to be disabled. Each
// round binds a fresh instance, because the check clears the fields that make an instance usable;
// the fixture's own instance only lends its memory, table and a function.
TEST_F(CanvasKitProviderTest, InstanceWithoutTheExportsTheBridgeCallsStaysUnusable) {
  const char* const exports[] = {"_memalign", "_free", "__emscripten_stack_alloc", "__emscripten_stack_restore",
                                 "_emscripten_stack_get_current"};
  Gpu* complete = instance();
  for (const char* missing : exports) {
    std::string log;
    realm_.withContext([&](void* context) {
      auto* gpu = static_cast<Gpu*>(bindCanvasKitInstance(static_cast<JSGlobalContextRef>(context)));
      ASSERT_NE(gpu, nullptr);
      tarvo_aot::HostExportView view;
      view.memory = complete->memory;
      view.table = complete->functionTable;
      // The same function is entered under every name, as nothing here calls it. The rounds
      // therefore differ only in which name is absent.
      for (const char* name : exports)
        if (std::strcmp(name, missing) != 0) view.functions[name] = complete->free;
      testing::internal::CaptureStderr();
      checkCanvasKitExports(gpu, view);
      log = testing::internal::GetCapturedStderr();
      // Null memory and table are what mark the instance as unusable, so a single missing export
      // is enough to clear both.
      EXPECT_EQ(gpu->memoryBase, nullptr) << missing;
      EXPECT_EQ(gpu->functionTable, nullptr) << missing;
      releaseCanvasKitInstance(gpu);
    });
    EXPECT_EQ(log, "[webgpu] webgpu: CanvasKit lacks an export its native imports use; its WebGPU calls will fail\n")
        << missing;
  }
  // Binding is refused on a context other than the one that installed WebGPU.
  realm_.withContext([&](void*) {
    JSGlobalContextRef other = JSGlobalContextCreate(nullptr);
    // Binding answers null rather than an instance here, so callers have to check the result.
    EXPECT_EQ(bindCanvasKitInstance(other), nullptr);
    JSGlobalContextRelease(other);
  });
}

// Walks one slot through its life: import sets the count to 1, references raise it, releases lower
// it, and the release that reaches zero empties the slot and raises its generation. The handle may
// then be given out again, so a completion that is still pending compares generations to tell the
// old object from the new one.
TEST_F(CanvasKitProviderTest, SlotsCountModuleReferences) {
  attach();
  requestDevice();
  EXPECT_EQ(realm_.evaluate("globalThis.h = standin.import_device(deviceId)"), "1");  // first handle is 1
  // The import counts as the first reference: 1 + 2 references - 2 releases leaves 1, so the next
  // release is the one that frees the slot.
  EXPECT_EQ(realm_.evaluate("standin.device_reference(h); standin.device_reference(h);"
                            "standin.device_release(h); standin.device_release(h); 'two left'"),
            "two left");
  Gpu* gpu = instance();
  EXPECT_EQ(gpu->slots[1].referenceCount, 1u);
  EXPECT_EQ(realm_.evaluate("attempt(() => standin.buffer_release(h))"),
            "threw CanvasKit WebGPU: id 1 is no live object of the kind the call takes");
  EXPECT_EQ(gpu->slots[1].object().kind, GpuKind::device);  // the wrong-kind call left it alive
  EXPECT_EQ(realm_.evaluate("standin.device_release(h); attempt(() => standin.device_release(h))"),
            "threw CanvasKit WebGPU: id 1 is no live object of the kind the call takes");
  // Freeing drops the Dawn reference and the script object along with the kind, so an empty slot
  // keeps nothing alive.
  EXPECT_EQ(gpu->slots[1].object().kind, kFreeSlot);
  EXPECT_FALSE(gpu->slots[1].object().device);
  EXPECT_EQ(gpu->slots[1].scriptObject, nullptr);
  EXPECT_EQ(gpu->slotIndices.generation(1), 1u);  // counted at the release, so a pending completion misses
  EXPECT_EQ(realm_.evaluate("standin.import_device(deviceId)"), "1");
  // Reuse leaves the generation alone; it moves only at the release. Handle 1 is live again here
  // and still at generation 1.
  EXPECT_EQ(gpu->slotIndices.generation(1), 1u);

  // Freed slots come back last-freed first.
  EXPECT_EQ(realm_.evaluate("var a = standin.import_device(deviceId), b = standin.import_device(deviceId);"
                            "standin.device_release(a); standin.device_release(b);"
                            "[a, b, standin.import_device(deviceId), standin.import_device(deviceId)].join()"),
            "2,3,3,2");
  // Handle 0 is never given out, as the first one is 1, and 99 lies past the slots. Both end in
  // the same error as a freed handle.
  EXPECT_EQ(realm_.evaluate("attempt(() => standin.device_release(0))"),
            "threw CanvasKit WebGPU: id 0 is no live object of the kind the call takes");
  EXPECT_EQ(realm_.evaluate("attempt(() => standin.device_release(99))"),
            "threw CanvasKit WebGPU: id 99 is no live object of the kind the call takes");
}

// Import takes an index into the loader's store and gives a slot handle; export takes a handle and
// adds the script object to the store, giving a new index. The two number spaces are separate, and
// the kind is checked in both directions.
TEST_F(CanvasKitProviderTest, ScriptObjectsCrossThroughTheStore) {
  attach();
  requestDevice();
  // Each export adds its own store entry, so e1 and e2 differ while both name the very object that
  // was imported. The module has to release each entry separately.
  EXPECT_EQ(realm_.evaluate("var dh = standin.import_device(deviceId);"
                            "var e1 = standin.export_device(dh), e2 = standin.export_device(dh);"
                            "[e1 !== e2, store.items[e1] === device, store.items[e2] === device].join()"),
            "true,true,true");
  EXPECT_EQ(realm_.evaluate("var qh = standin.import_queue(store.add(device.queue));"
                            "store.items[standin.export_queue(qh)] === device.queue"),
            "true");
  // deviceId names a real device, but not a queue. A wrong kind and an entry that has been
  // removed, as in the next check, get the same message.
  EXPECT_EQ(realm_.evaluate("attempt(() => standin.import_queue(deviceId))"),
            "threw CanvasKit WebGPU: an imported object is not this host's");
  // Releasing the store entry does not touch the slot: dh stays valid, and the last check of this
  // test still exports it far enough to reach the store's add.
  EXPECT_EQ(realm_.evaluate("standin.release_js_handle(deviceId); attempt(() => standin.import_device(deviceId))"),
            "threw CanvasKit WebGPU: an imported object is not this host's");
  const std::string queueHandle = realm_.evaluate("qh");
  EXPECT_EQ(realm_.evaluate("attempt(() => standin.export_device(qh))"),
            "threw CanvasKit WebGPU: id " + queueHandle + " is no live object of the kind the call takes");
  // A texture slot holds its own reference and shape, and no script object.
  const std::string textureHandle = realm_.evaluate(
      "var tex = device.createTexture({ size: [7, 5], format: 'rgba8unorm', usage: 4 });"
      "var th = standin.import_texture(store.add(tex)); th");
  EXPECT_EQ(realm_.evaluate("attempt(() => standin.export_device(th))"),
            "threw CanvasKit WebGPU: id " + textureHandle + " is no live object of the kind the call takes");
  Gpu* gpu = instance();
  Slot& texture = gpu->slots[std::stoul(textureHandle)];
  EXPECT_EQ(texture.object().width, 7u);
  EXPECT_EQ(texture.object().height, 5u);
  EXPECT_TRUE(texture.object().texture);
  EXPECT_EQ(texture.scriptObject, nullptr);
  // A store that throws ends the export call with its own value.
  EXPECT_EQ(realm_.evaluate(
                "store.full = true;"
                "(() => { try { standin.export_device(dh); } catch (e) { return e.name + ' ' + e.message; } })()"),
            "RangeError store is full");
}

// Resolves handles from outside the module's imports. The context and memory base pick the
// instance, then the handle and kind pick the object. Any mismatch gives null instead of an error,
// so the caller must test the pointer.
TEST_F(CanvasKitProviderTest, ModuleHandlesResolveToTheirDawnObjects) {
  attach();
  requestDevice();
  const uint32_t device = std::stoul(realm_.evaluate("standin.import_device(deviceId)"));
  const uint32_t queue = std::stoul(realm_.evaluate("standin.import_queue(store.add(device.queue))"));
  const uint32_t texture = std::stoul(
      realm_.evaluate("var resolved = device.createTexture({ size: [3, 2], format: 'rgba8unorm', usage: 4 });"
                      "standin.import_texture(store.add(resolved))"));
  // A view names the texture it was made from.
  const uint32_t view = std::stoul(
      realm_.evaluate("var plane = device.createTexture({ size: [5, 4], format: 'r8unorm', usage: 4 });"
                      "var v = standin.import_texture_view(store.add(plane.createView({ format: 'r8unorm' }))); v"));
  Gpu* gpu = instance();
  ASSERT_NE(gpu, nullptr);
  JSGlobalContextRef context = gpu->context;
  const void* base = gpu->memoryBase;
  void* dawnDevice = moduleGpuObject(context, base, device, ModuleObjectKind::device);
  EXPECT_EQ(dawnDevice, static_cast<void*>(gpu->slots[device].object().device.get()));
  // Without this the comparison above would also pass if both sides were null.
  EXPECT_NE(dawnDevice, nullptr);
  EXPECT_EQ(moduleGpuObject(context, base, queue, ModuleObjectKind::queue),
            static_cast<void*>(gpu->slots[queue].object().queue.get()));
  auto* dawnTexture = static_cast<WGPUTexture>(moduleGpuObject(context, base, texture, ModuleObjectKind::texture));
  ASSERT_NE(dawnTexture, nullptr);
  EXPECT_EQ(wgpuTextureGetWidth(dawnTexture), 3u);
  auto* viewTexture = static_cast<WGPUTexture>(moduleGpuObject(context, base, view, ModuleObjectKind::textureOfView));
  ASSERT_NE(viewTexture, nullptr);
  // The view's texture is 5 wide and r8unorm, the other one 3 wide and rgba8unorm, so a lookup
  // that returned the wrong texture would fail here.
  EXPECT_EQ(wgpuTextureGetWidth(viewTexture), 5u);
  EXPECT_EQ(wgpuTextureGetFormat(viewTexture), WGPUTextureFormat_R8Unorm);
  // The two texture kinds do not overlap: a view handle resolves only as textureOfView, and a
  // texture handle only as texture.
  EXPECT_EQ(moduleGpuObject(context, base, view, ModuleObjectKind::texture), nullptr);
  EXPECT_EQ(moduleGpuObject(context, base, texture, ModuleObjectKind::textureOfView), nullptr);
  // Another kind, a handle past the slots, handle 0, another memory or realm: nothing.
  EXPECT_EQ(moduleGpuObject(context, base, device, ModuleObjectKind::queue), nullptr);
  EXPECT_EQ(moduleGpuObject(context, base, texture, ModuleObjectKind::device), nullptr);
  EXPECT_EQ(moduleGpuObject(context, base, 9999, ModuleObjectKind::device), nullptr);
  EXPECT_EQ(moduleGpuObject(context, base, 0, ModuleObjectKind::device), nullptr);
  int elsewhere = 0;
  // The address of a local variable is the base of no module memory, so a handle that is valid
  // elsewhere finds no instance.
  EXPECT_EQ(moduleGpuObject(context, &elsewhere, device, ModuleObjectKind::device), nullptr);
  EXPECT_EQ(moduleGpuObject(nullptr, base, device, ModuleObjectKind::device), nullptr);
  // A released handle names nothing any more.
  realm_.evaluate("standin.texture_release(" + std::to_string(texture) + ")");
  EXPECT_EQ(moduleGpuObject(context, base, texture, ModuleObjectKind::texture), nullptr);
}

// Makes a render pipeline asynchronously whose vertex entry point does not exist.
void requestFailingPipeline(Gpu& gpu, uint32_t deviceHandle, uint32_t index, uint32_t userData) {
  WGPUDevice device = gpu.slots[deviceHandle].object().device.get();
  const char* code = "@vertex fn vs() -> @builtin(position) vec4f { return vec4f(); }";
  WGPUShaderSourceWGSL source = WGPU_SHADER_SOURCE_WGSL_INIT;
  source.code = {code, std::strlen(code)};
  WGPUShaderModuleDescriptor moduleDescriptor = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
  // WGSL text reaches Dawn through a struct chained to the descriptor. Both are locals, which is
  // enough because the call reads them before it returns.
  moduleDescriptor.nextInChain = &source.chain;
  WGPUShaderModule module = wgpuDeviceCreateShaderModule(device, &moduleDescriptor);
  WGPURenderPipelineDescriptor descriptor = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  descriptor.vertex.module = module;
  // The length is given explicitly and must match the text. The shader itself is valid, so the
  // failure arises while the pipeline is made, and Dawn's message can name the missing entry
  // point.
  descriptor.vertex.entryPoint = {"missing", 7};
  wgpuDeviceCreateRenderPipelineAsync(device, &descriptor, renderPipelineCallback(gpu, index, userData));
  // The pending pipeline request holds what it needs of the shader module, so this reference can
  // go before the callback arrives.
  wgpuShaderModuleRelease(module);
}

// Adds an attached module, an imported device and the bridge's record, so that tests can start
// Dawn work directly in C++ and watch the result arrive in the module's function table. The import
// in SetUp needs both the store and the device, which fixes the order of its calls.
class CanvasKitCallbackTest : public CanvasKitProviderTest {
 protected:
  void SetUp() override {
    CanvasKitProviderTest::SetUp();
    attach();
    requestDevice();
    deviceHandle_ = std::stoul(realm_.evaluate("standin.import_device(deviceId)"));
    gpu_ = instance();
  }

  // Runs the realm until the module saw a callback (or the timeout), then returns what it saw.
  std::string awaitCallback(const char* expression) {
    // The properties are getters, so each look at done asks the module afresh and result is
    // computed only when it is read. The condition is true after the first callback, so this
    // helper serves only the first wait of a test; later waits compare with a saved count.
    return realm_.run(std::string("Object.defineProperty(globalThis, 'done', { configurable: true,"
                                  "  get: () => standin.seen_calls() > 0 });"
                                  "Object.defineProperty(globalThis, 'result', { configurable: true,"
                                  "  get: () => ") +
                          expression + " });",
                      std::chrono::seconds(20));
  }

  uint32_t deviceHandle_ = 0;
  Gpu* gpu_ = nullptr;
};

TEST_F(CanvasKitCallbackTest, FailedPipelineCallsBackWithTheMessageOnTheModuleStack) {
  const std::string stackBefore = realm_.evaluate("standin.emscripten_stack_get_current()");
  const uint32_t index = std::stoul(realm_.evaluate("standin.pipeline_callback()"));
  realm_.withContext([&](void*) { requestFailingPipeline(*gpu_, deviceHandle_, index, 4242); });
  // The module sees status 1, handle 0 because no pipeline was made, and the user data exactly as
  // it was passed in.
  EXPECT_EQ(awaitCallback("[standin.seen_status(), standin.seen_handle(), standin.seen_user_data()].join()"),
            "1,0,4242");
  const std::string message = realm_.evaluate(
      "String.fromCharCode(...Module.HEAPU8.subarray(standin.seen_message(),"
      "  standin.seen_message() + standin.seen_message_length()))");
  EXPECT_NE(message.find("missing"), std::string::npos) << message;
  // The text lay just below the stack pointer of the moment, which is restored afterwards.
  EXPECT_LT(std::stoul(realm_.evaluate("standin.seen_stack_pointer()")), std::stoul(stackBefore));
  EXPECT_EQ(realm_.evaluate("standin.emscripten_stack_get_current()"), stackBefore);
}

TEST_F(CanvasKitCallbackTest, ErrorScopesAndSubmittedWorkCallBack) {
  // An empty error scope stack: Dawn reports failure, the module reads type 4 and a fixed text.
  const uint32_t scopeIndex = std::stoul(realm_.evaluate("standin.error_scope_callback()"));
  realm_.withContext([&](void*) {
    // No scope has been pushed on this device, so the pop itself fails. That is a different
    // outcome from a scope that caught an error, which gives type 1 below.
    wgpuDevicePopErrorScope(gpu_->slots[deviceHandle_].object().device.get(),
                            popErrorScopeCallback(*gpu_, scopeIndex, 31));
  });
  EXPECT_EQ(awaitCallback("[standin.seen_status(), standin.seen_user_data(),"
                          " String.fromCharCode(...Module.HEAPU8.subarray(standin.seen_message(),"
                          "   standin.seen_message() + standin.seen_message_length()))].join()"),
            "4,31,popErrorScope failed");

  // A scope with a validation error in it: type 1 and Dawn's message.
  realm_.evaluate("globalThis.before = standin.seen_calls()");
  realm_.withContext([&](void*) {
    WGPUDevice device = gpu_->slots[deviceHandle_].object().device.get();
    wgpuDevicePushErrorScope(device, WGPUErrorFilter_Validation);
    WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
    descriptor.size = 4;
    descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_MapWrite;  // not allowed together
    // Creation returns a handle even though validation fails; the error goes to the open scope,
    // and the invalid buffer still has to be released.
    wgpuBufferRelease(wgpuDeviceCreateBuffer(device, &descriptor));
    wgpuDevicePopErrorScope(device, popErrorScopeCallback(*gpu_, scopeIndex, 32));
  });
  EXPECT_EQ(realm_.run("Object.defineProperty(globalThis, 'done', { configurable: true,"
                       "  get: () => standin.seen_calls() > before });"
                       "Object.defineProperty(globalThis, 'result', { configurable: true,"
                       "  get: () => [standin.seen_status(), standin.seen_user_data(),"
                       "              standin.seen_message_length() > 0].join() });",
                       std::chrono::seconds(20)),
            "1,32,true");

  const uint32_t statusIndex = std::stoul(realm_.evaluate("standin.status_callback()"));
  // The count is saved before the work is submitted for notification, so the wait below cannot be
  // satisfied by the two scope callbacks that already arrived.
  realm_.evaluate("globalThis.before = standin.seen_calls()");
  realm_.withContext([&](void*) {
    WGPUQueue queue = wgpuDeviceGetQueue(gpu_->slots[deviceHandle_].object().device.get());
    wgpuQueueOnSubmittedWorkDone(queue, workDoneCallback(*gpu_, statusIndex, 33));
    // wgpuDeviceGetQueue hands out a reference of its own, which is returned here; the
    // notification is still delivered afterwards.
    wgpuQueueRelease(queue);
  });
  EXPECT_EQ(realm_.run("Object.defineProperty(globalThis, 'done', { configurable: true,"
                       "  get: () => standin.seen_calls() > before });"
                       "Object.defineProperty(globalThis, 'result', { configurable: true,"
                       "  get: () => [standin.seen_status(), standin.seen_user_data()].join() });",
                       std::chrono::seconds(20)),
            "0,33");
}

// A callback index is checked when the result is delivered, not when the work is requested. A
// refusal is logged and the module function is not called. An index past the end and an entry with
// the wrong signature give the same message.
TEST_F(CanvasKitCallbackTest, CallbacksOutsideTheTableOrOfAnotherTypeAreRefused) {
  struct Case {
    const char* name;
    std::string indexExpression;
  };
  const Case cases[] = {
      {"index equal to the table size", "aot.tableLength(standin.__indirect_function_table)"},
      {"entry of another function type", "standin.status_callback()"},
  };
  for (const Case& c : cases) {
    const std::string index = realm_.evaluate(c.indexExpression);
    // If the script failed, index would hold error text and std::stoul would throw; this stops the
    // test with the text instead.
    ASSERT_EQ(index.find_first_not_of("0123456789"), std::string::npos) << c.name << ": " << index;
    testing::internal::CaptureStderr();
    realm_.withContext([&](void*) { requestFailingPipeline(*gpu_, deviceHandle_, std::stoul(index), 1); });
    // A refused callback never raises the module's call count, so there is nothing to wait on and
    // the run is bounded by time.
    realm_.run("0", std::chrono::milliseconds(500));  // lets Dawn report for a while
    realm_.drain(std::chrono::milliseconds(200));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[webgpu] webgpu: a CanvasKit callback threw: Error: CanvasKit WebGPU: callback " + index +
                       " is not in the table\n"),
              std::string::npos)
        << c.name << ": " << log;
    EXPECT_EQ(realm_.evaluate("standin.seen_calls()"), "0") << c.name;
  }
}

// The callback index used here is valid, so a delivered completion would raise seen_calls, and a
// refused one would leave a log line. Both staying empty shows that the result was dropped
// silently.
TEST_F(CanvasKitCallbackTest, CompletionForAReleasedInstanceIsDropped) {
  // A second binding of the same realm, released while its work is on the way.
  const uint32_t index = std::stoul(realm_.evaluate("standin.pipeline_callback()"));
  testing::internal::CaptureStderr();
  realm_.withContext([&](void* context) {
    auto* other = static_cast<Gpu*>(bindCanvasKitInstance(static_cast<JSGlobalContextRef>(context)));
    ASSERT_NE(other, nullptr);
    AllocatedSlot device = allocSlot(*other, GpuKind::device);
    // The second instance's slot takes its own reference to the same Dawn device, so releasing
    // that instance leaves the fixture's device alive.
    device.slot.object().device = gpu_->slots[deviceHandle_].object().device;
    requestFailingPipeline(*other, device.handle, index, 7);
    releaseCanvasKitInstance(other);
  });
  realm_.run("0", std::chrono::milliseconds(500));  // lets Dawn report for a while
  realm_.drain(std::chrono::milliseconds(200));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(realm_.evaluate("standin.seen_calls()"), "0");
}

TEST_F(CanvasKitCallbackTest, MessagesOnTheStackAreCutOnACharacterBoundary) {
  // "é" is two bytes; the 4096-byte limit falls between them.
  const std::string text = std::string(kMaxStackMessage - 1, 'a') + "\xC3\xA9" + std::string(100, 'b');
  const std::string stackBefore = realm_.evaluate("standin.emscripten_stack_get_current()");
  size_t placed = 0;
  realm_.withContext([&](void*) {
    withMessage(*gpu_, text, [&](uint32_t address) {
      // strlen depends on the message being terminated with a zero in module memory. The length is
      // taken inside the callback because the stack space is given back once withMessage returns.
      placed = std::strlen(reinterpret_cast<const char*>(gpu_->memoryBase + address));
    });
  });
  // Cutting at 4096 would keep the first byte of the two-byte character alone, so the cut moves
  // back one byte to 4095.
  EXPECT_EQ(placed, kMaxStackMessage - 1);
  EXPECT_EQ(realm_.evaluate("standin.emscripten_stack_get_current()"), stackBefore);
}

}  // namespace
}  // namespace tarvo::webgpu::ck
