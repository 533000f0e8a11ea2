// The realm script API on Dawn and lavapipe, driven from scripts on a realm-like thread.
#include "test_realm.h"

#include "tarvo/webgpu/gpu_object.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace dawn::native {
// Exported by Dawn: the toggles a device runs with.
std::vector<const char*> GetTogglesUsed(WGPUDevice device);
}  // namespace dawn::native

namespace tarvo::webgpu_test {
namespace {

using namespace std::chrono_literals;

// Wraps an async body: its value (or "rejected: <message>") becomes globalThis.result.
std::string task(const std::string& body) {
  // The async function returns at once, so the script itself finishes early and the realm loop has
  // to carry the body to its end. Both handlers set `done`, so a rejection ends the run as
  // promptly as a value does. A body without a `return` yields "undefined". The closing brace
  // follows the body directly, so a body that ends in a line comment needs a newline after it.
  return "(async () => {" + body +
         "})().then(v => { globalThis.result = v; globalThis.done = true; },"
         "          e => { globalThis.result = 'rejected: ' + (e && e.message); globalThis.done = true; });";
}

// Goes in front of a body inside `task`, where `await` is allowed. It declares `adapter` and
// `device` as constants, so a body that follows must not declare those names again in the same
// scope.
const char* kDevice = R"(
  const adapter = await navigator.gpu.requestAdapter();
  const device = await adapter.requestDevice();
)";

// Each test gets a fresh realm from this fixture, so globals set by one test are not seen by the
// next. Within a single test, all runs share the realm and its globals.
class WebGpuScriptTest : public ::testing::Test {
 protected:
  TestRealm realm;
};

TEST_F(WebGpuScriptTest, AdapterShowsFeaturesLimitsAndInfo) {
  // The keys are sorted before joining, so the expectation does not depend on the order in which
  // `info` was filled. The 31 is an exact count: adding or dropping a limit on the adapter object
  // changes this string.
  EXPECT_EQ(realm.run(task(R"(
    const adapter = await gpu.requestAdapter({powerPreference: 'low-power', forceFallbackAdapter: true});
    const keys = Object.keys(adapter.info).sort().join(',');
    return [adapter.features instanceof Set, Object.keys(adapter.limits).length,
            adapter.limits.maxTextureDimension2D > 0, keys].join(' ');
  )")),
            "true 31 true architecture,description,vendor");
  // `typeof` on an undeclared name gives "undefined" instead of throwing, which is how the absence
  // of global interface objects shows. Nothing here is asynchronous, so `evaluate` is enough.
  EXPECT_EQ(realm.evaluate("typeof GPUDevice + ' ' + typeof GPUAdapter + ' ' + gpu.getPreferredCanvasFormat()"),
            "undefined undefined bgra8unorm");
}

TEST_F(WebGpuScriptTest, DeviceGetsRequestedKnownFeaturesOnly) {
  // `wanted` holds at most one feature, taken from the adapter itself, so the request does not
  // depend on what the driver offers; with no features, `every` on the empty list is still true.
  // The made-up feature name must be dropped rather than reject the request. Asking for one bind
  // group must still leave a limit of at least 4.
  const std::string result = realm.run(task(R"(
    const adapter = await navigator.gpu.requestAdapter();
    const wanted = [...adapter.features].slice(0, 1);
    const device = await adapter.requestDevice({requiredFeatures: [...wanted, 'no-such-feature'],
                                                requiredLimits: {maxBindGroups: 1}});
    const limitNames = ['maxTextureDimension1D', 'maxBindGroups', 'maxBufferSize', 'maxUniformBufferBindingSize',
                        'maxComputeWorkgroupsPerDimension', 'maxColorAttachmentBytesPerSample'];
    return [device.features instanceof Set, wanted.every(f => device.features.has(f)),
            limitNames.every(n => typeof device.limits[n] === 'number' && device.limits[n] > 0),
            Object.keys(device.limits).length, device.limits.maxBindGroups >= 4,
            typeof device.queue, typeof device.lost.then].join(' ');
  )"));
  // In order: features is a Set, the wanted feature is present, the sampled limits are positive
  // numbers, 31 limits exist, the bind group limit is at least 4, and `queue` and `lost` have the
  // right kinds.
  EXPECT_EQ(result, "true true true 31 true object function");
}

TEST_F(WebGpuScriptTest, ErrorScopesSettleLikeThePromisesOfTheirMethods) {
  struct Case {
    const char* name;
    const char* body;
    const char* expected;
  };
  // The buffer of size 16 and usage 3 is the call that raises a validation error throughout these
  // tests. In the last case two calls fail inside one scope, and the scope reports the first of
  // them, hence the createBindGroup text. Only the first line of that message is compared, so
  // whatever follows it may change freely.
  const Case cases[] = {
      {"empty stack", "return await device.popErrorScope();", "rejected: popErrorScope failed"},
      {"no error", "device.pushErrorScope('validation'); return await device.popErrorScope();", "null"},
      {"validation error",
       "device.pushErrorScope(); device.createBuffer({size: 16, usage: 3});"
       "const e = await device.popErrorScope(); return Object.keys(e).join() + ':' + (e.message.length > 0);",
       "message:true"},
      {"unknown filter reads as validation",
       "device.pushErrorScope('nonsense'); device.createBuffer({size: 16, usage: 3});"
       "return (await device.popErrorScope()) !== null;",
       "true"},
      {"missing handle is a validation error, not a crash",
       "device.pushErrorScope(); device.createBindGroup({layout: {}, entries: []});"
       "device.createComputePipeline({layout: 'auto', compute: {module: 5}});"
       "const first = await device.popErrorScope(); return first.message.split('\\n')[0];",
       "createBindGroup: layout is not a GPUBindGroupLayout"},
  };
  for (const Case& c : cases) {
    // Every case requests its own device, so the scope stack starts empty even though the realm is
    // shared. Without that, a scope left by one case could change what "empty stack" sees.
    EXPECT_EQ(realm.run(task(std::string(kDevice) + c.body)), c.expected) << c.name;
  }
}

TEST_F(WebGpuScriptTest, DeviceMethodsReadTheirDescriptorsLeniently) {
  // Each body runs inside a validation scope; the result says whether Dawn accepted the call.
  struct Case {
    const char* name;
    const char* call;
    bool accepted;
  };
  // The two anisotropy rows belong together: 65537 is 65536 + 1, so its low 16 bits are 1, which
  // passes with the default filters, while 2 does not. A conversion that clamped large values
  // instead would make the first row fail. The `buffer: 5` row shows that the member's presence
  // picks the binding kind, not its type.
  const Case cases[] = {
      {"query set without type is a timestamp set (needs a feature)", "device.createQuerySet({count: 2})", false},
      {"occlusion query set", "device.createQuerySet({type: 'occlusion', count: 2})", true},
      {"anisotropy keeps the low 16 bits: 65537 is 1", "device.createSampler({maxAnisotropy: 65537})", true},
      {"anisotropy 2 needs linear filters", "device.createSampler({maxAnisotropy: 2})", false},
      {"empty texture member is a float 2d binding",
       "device.createBindGroupLayout({entries: [{binding: 0, visibility: 2, texture: {}}]})", true},
      {"a buffer member that is no object still selects a uniform buffer",
       "device.createBindGroupLayout({entries: [{binding: 0, visibility: 2, buffer: 5}]})", true},
      {"a number as descriptor reads every member as absent", "device.createBuffer(5)", false},
      {"texture with defaults", "device.createTexture({size: [4, 4], usage: 4})", true},
      {"unknown texture format takes rgba8unorm",
       "device.createTexture({size: {width: 4}, format: 'r16snorm', usage: 4})", true},
      {"pipeline layout with something that is not a layout", "device.createPipelineLayout({bindGroupLayouts: [{}]})",
       false},
  };
  for (const Case& c : cases) {
    const std::string body = std::string(kDevice) + "device.pushErrorScope('validation');" + c.call +
                             "; return (await device.popErrorScope()) === null;";
    // A call that throws makes the body reject, and the resulting "rejected: ..." matches neither
    // "true" nor "false". So a lenient read that turns into an exception fails even the rows that
    // expect refusal.
    EXPECT_EQ(realm.run(task(body)), c.accepted ? "true" : "false") << c.name;
  }
}

TEST_F(WebGpuScriptTest, UncapturedErrorsReachListenersInOrder) {
  // No scope is pushed, so the error goes to the listeners. `first` adds entry 1 and throws, which
  // must not stop the others; `second` was added twice and runs twice, adding entries 2 and 3, and
  // the third resolves `finished`. If duplicates were merged, the count would stop at 2 and the
  // run would time out. `removed` stays registered for 'error', so its absence from the result
  // also shows that the event type is matched.
  const std::string result = realm.run(task(std::string(kDevice) + R"(
    const calls = [];
    let finish;
    const finished = new Promise(r => { finish = r; });
    const first = (e) => { calls.push('first:' + Object.keys(e).join() + ':' + Object.keys(e.error).join()); throw new Error('ignored'); };
    const second = (e) => { calls.push('second'); if (calls.length === 3) finish(); };
    const removed = () => calls.push('removed');
    device.addEventListener('uncapturederror', first);
    device.addEventListener('uncapturederror', second);
    device.addEventListener('uncapturederror', second);
    device.addEventListener('error', removed);
    device.addEventListener('uncapturederror', removed);
    device.removeEventListener('uncapturederror', removed);
    device.createBuffer({size: 16, usage: 3});
    await finished;
    return calls.join(' ');
  )"));
  EXPECT_EQ(result, "first:error:message second second");
}

TEST_F(WebGpuScriptTest, ErrorsWithoutListenersAndDestructionAreLoggedOnce) {
  // The device is stored in a global because the next run is a separate async body. It is created
  // before stderr is captured, which keeps any output from device creation out of the log examined
  // below.
  ASSERT_EQ(realm.run(task(std::string(kDevice) + "globalThis.device = device;")), "undefined");
  ::testing::internal::CaptureStderr();
  // Each `popErrorScope` may reject because no scope was pushed; the `catch` discards that, as
  // only the waiting matters. The second loop gives a report about the lost device the same chance
  // to reach the log before the capture ends.
  realm.run(task(R"(
    device.createBuffer({size: 16, usage: 3});
    // Round trips through Dawn and the realm queue, so the error's report has arrived.
    for (let i = 0; i < 3; ++i) await device.popErrorScope().catch(() => {});
    device.destroy();
    await device.lost;
    for (let i = 0; i < 3; ++i) await device.popErrorScope().catch(() => {});
  )"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string line = "[webgpu] webgpu uncaptured error: ";
  const size_t first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  // The search resumes one character past the first match, so it finds only a second occurrence.
  // If there was no first match, `npos + 1` wraps to 0 and the whole log is searched again, which
  // is harmless here.
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "one line per error: " << log;
  EXPECT_EQ(log.find("webgpu device lost"), std::string::npos) << "destroying is not news: " << log;
}

TEST_F(WebGpuScriptTest, DestroyingTheDeviceResolvesLost) {
  // Only the type of the message is checked, since its wording is Dawn's. If `createBuffer` threw
  // on the lost device, the result would start with "rejected:" instead.
  EXPECT_EQ(realm.run(task(std::string(kDevice) + R"(
    device.destroy();
    const info = await device.lost;
    device.createBuffer({size: 4, usage: 8});  // objects of a lost device stay usable
    return info.reason + ':' + typeof info.message;
  )")),
            "destroyed:string");
}

TEST_F(WebGpuScriptTest, PipelinesAndTheirBindGroupLayouts) {
  // The scope opens after the shader module is made, so it covers the pipeline, the layouts and
  // both bind groups. Those bind groups name the same buffer in the two accepted forms, bare and
  // as an object with offset and size. `a !== b` pins that each `getBindGroupLayout` call returns
  // a new object.
  const std::string compute = R"(
    const module = device.createShaderModule({code: `
      @group(0) @binding(0) var<storage, read_write> data: array<f32>;
      @compute @workgroup_size(1) fn main() { data[0] = 1.0; }`});
    device.pushErrorScope();
    const pipeline = device.createComputePipeline({layout: 'auto', compute: {module, entryPoint: 'main'}});
    const a = pipeline.getBindGroupLayout(0), b = pipeline.getBindGroupLayout(0);
    const buffer = device.createBuffer({size: 16, usage: 128 /* STORAGE */});
    device.createBindGroup({layout: a, entries: [{binding: 0, resource: buffer}]});
    device.createBindGroup({layout: a, entries: [{binding: 0, resource: {buffer, offset: 0, size: 16}}]});
    const error = await device.popErrorScope();
    return [a !== b, error === null].join(' ');
  )";
  EXPECT_EQ(realm.run(task(std::string(kDevice) + compute)), "true true");

  // Neither stage names an entry point; the good module has exactly one per stage, so the choice
  // is unambiguous. `rejection` and `missing` start as 'none', so a promise that wrongly resolves
  // shows up in the result. The last call fails on the missing module, and its message must name
  // the member.
  const std::string render = R"(
    const good = device.createShaderModule({code: `
      @vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f { return vec4f(0.0, 0.0, 0.0, 1.0); }
      @fragment fn fs() -> @location(0) vec4f { return vec4f(1.0); }`});
    const bad = device.createShaderModule({code: 'this is not wgsl'});
    const descriptor = (module) => ({layout: 'auto', vertex: {module}, fragment: {module, targets: [{format: 'rgba8unorm'}]}});
    const pipeline = await device.createRenderPipelineAsync(descriptor(good));
    let rejection = 'none';
    try { await device.createRenderPipelineAsync(descriptor(bad)); } catch (e) { rejection = e.reason; }
    let missing = 'none';
    try { await device.createRenderPipelineAsync({vertex: {}}); } catch (e) { missing = e.reason + ':' + e.message; }
    return [typeof pipeline.getBindGroupLayout, rejection, missing].join(' ');
  )";
  EXPECT_EQ(realm.run(task(std::string(kDevice) + render)),
            "function validation validation:createRenderPipelineAsync: vertex.module is not a GPUShaderModule");
}

TEST_F(WebGpuScriptTest, ReceiversOfTheWrongKindReadEmptySlots) {
  // Methods are borrowed with `call` to run on the wrong kind of object. `createBuffer` must still
  // return an object, while the two promise methods must fail with their own messages.
  EXPECT_EQ(realm.run(task(std::string(kDevice) + R"(
    const buffer = device.createBuffer.call(adapter, {size: 4, usage: 8});
    let rejected = 'no';
    try { await adapter.requestDevice.call(device); } catch (e) { rejected = e.message; }
    let popped = 'no';
    try { await device.popErrorScope.call({}); } catch (e) { popped = e.message; }
    return [typeof buffer, rejected, popped].join(' | ');
  )")),
            "object | requestDevice: the receiver is not an adapter | popErrorScope failed");
}

TEST(WebGpuDeviceToggles, SkipValidationFollowsTheEnvironmentOnEveryRequest) {
  struct Case {
    const char* value;  // null: unset
    bool skipped;
  };
  // An empty value counts as set, so presence alone turns the toggle on. One realm serves all
  // three cases, so a value remembered from the first request would fail the second.
  const Case cases[] = {{nullptr, false}, {"", true}, {"1", true}};
  TestRealm realm;
  for (const Case& c : cases) {
    if (c.value) ::setenv("TARVO_DAWN_SKIP_VALIDATION", c.value, 1);
    else ::unsetenv("TARVO_DAWN_SKIP_VALIDATION");
    ASSERT_EQ(realm.run(task(std::string(kDevice) + "globalThis.device = device;")), "undefined");
    bool skipped = false;
    // The script context belongs to the realm thread, so the lookup runs there; capturing by
    // reference works because `withContext` waits. A failed ASSERT leaves only the lambda, and the
    // check after it still runs.
    realm.withContext([&](void* context) {
      auto ctx = static_cast<JSGlobalContextRef>(context);
      JSStringRef name = JSStringCreateWithUTF8CString("device");
      JSValueRef device = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), name, nullptr);
      JSStringRelease(name);
      webgpu::GpuObject* record = webgpu::gpuObjectOf(ctx, device);
      ASSERT_NE(record, nullptr);
      for (const char* toggle : dawn::native::GetTogglesUsed(record->device.get()))
        skipped = skipped || std::string(toggle) == "skip_validation";
    });
    EXPECT_EQ(skipped, c.skipped) << (c.value ? c.value : "unset");
  }
  ::unsetenv("TARVO_DAWN_SKIP_VALIDATION");
}

TEST(WebGpuRealmStop, PendingCompletionsAreDroppedUnsettled) {
  struct Case {
    const char* name;
    const char* start;
  };
  const Case cases[] = {
      {"requestDevice", "globalThis.pending = adapter.requestDevice();"},
      {"popErrorScope", "globalThis.pending = device.popErrorScope();"},
      {"requestAdapter", "globalThis.pending = navigator.gpu.requestAdapter();"},
  };
  // Closing WebGPU is final for the realm in this test, so each case builds its own.
  for (const Case& c : cases) {
    TestRealm realm;
    ASSERT_EQ(realm.run(task(std::string(kDevice) + "globalThis.adapter = adapter; globalThis.device = device;")),
              "undefined");
    // Started without letting the realm run its queue, so the answer is still on its way.
    realm.evaluate(std::string(c.start) +
                   "globalThis.settled = false; pending.then(() => settled = true, () => settled = true);");
    realm.closeWebGpu();
    // The wait gives a late answer time to arrive and be run. Both promise handlers set `settled`,
    // so a rejection, such as popping an empty scope stack, would be noticed as well.
    realm.drain(300ms);
    EXPECT_EQ(realm.evaluate("String(settled)"), "false") << c.name;
    EXPECT_EQ(realm.queuedBlocks(), 0u) << c.name;
  }
}

TEST(WebGpuRealms, TwoRealmThreadsKeepTheirOwnState) {
  TestRealm first;
  TestRealm second;
  const std::string body = std::string(kDevice) + "return typeof device.createBuffer;";
  EXPECT_EQ(first.run(task(body)), "function");
  EXPECT_EQ(second.run(task(body)), "function");
  // A promise pending in one realm does not settle because the other one closes.
  first.evaluate("globalThis.settled = false; navigator.gpu.requestAdapter().then(() => settled = true);");
  second.closeWebGpu();
  second.drain(100ms);
  // The script sets `done` itself, so this returns after one pass over the queue and shows that
  // the first realm still runs scripts.
  EXPECT_EQ(first.run("globalThis.done = true; globalThis.result = 'ok';"), "ok");
  first.drain(200ms);
  EXPECT_EQ(first.evaluate("String(settled)"), "true");
}

}  // namespace
}  // namespace tarvo::webgpu_test
