// The completions that the queue and buffer methods use: work done, buffer maps (with the
// buffer's map state) and the two trampolines, driven on Dawn and lavapipe.
#include "completions.h"
#include "gpu_wait.h"
#include "test_realm.h"
#include "busy_gpu_work.h"

#include "tarvo/webgpu/gpu_object.h"
#include "tarvo/webgpu/thread_state.h"
#include "tarvo/webgpu/web_gpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace tarvo::webgpu_test {
namespace {

using webgpu::GpuObject;

JSValueRef global(JSGlobalContextRef ctx, const char* name) {
  JSStringRef key = JSStringCreateWithUTF8CString(name);
  JSValueRef value = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), key, nullptr);
  JSStringRelease(key);
  return value;
}

void setGlobal(JSGlobalContextRef ctx, const char* name, JSValueRef value) {
  JSStringRef key = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), key, value, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(key);
}

class CompletionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(
        realm.run("(async () => { const a = await navigator.gpu.requestAdapter();"
                  "  globalThis.device = await a.requestDevice();"
                  "  globalThis.buffer = device.createBuffer({size: 16, usage: 1 /* MAP_READ */}); })()"
                  ".then(() => { globalThis.done = true; }, e => { globalThis.result = e.message; done = true; });"),
        "undefined");
  }

  // Starts a map of `buffer` from `offset` for `size` bytes, its promise in globalThis.pending.
  void startMap(uint64_t offset, uint64_t size) {
    realm.withContext([&](void* context) {
      auto ctx = static_cast<JSGlobalContextRef>(context);
      GpuObject* buffer = webgpu::gpuObjectOf(ctx, global(ctx, "buffer"));
      ASSERT_NE(buffer, nullptr);
      webgpu::NewGpuPromise promise = webgpu::newGpuPromise(ctx);
      setGlobal(ctx, "pending", promise.promise);
      buffer->mapState = 1;
      wgpuBufferMapAsync(buffer->buffer.get(), WGPUMapMode_Read, offset, size,
                         webgpu::mapAsyncCallback(promise.id, webgpu::webGpuThreadState().completionSink, *buffer));
    });
  }

  uint32_t mapState() {
    uint32_t state = 99;
    realm.withContext([&](void* context) {
      auto ctx = static_cast<JSGlobalContextRef>(context);
      state = webgpu::gpuObjectOf(ctx, global(ctx, "buffer"))->mapState;
    });
    return state;
  }

  static std::string awaitPending() {
    return "pending.then(v => { globalThis.result = 'resolved ' + v; done = true; },"
           "             e => { globalThis.result = 'rejected ' + (e.message.length > 0); done = true; });";
  }

  TestRealm realm;
};

TEST_F(CompletionsTest, MapSettlesItsPromiseAndTheBufferState) {
  startMap(0, 16);
  EXPECT_EQ(mapState(), 1u) << "pending until the completion ran on the realm thread";
  EXPECT_EQ(realm.run(awaitPending()), "resolved undefined");
  EXPECT_EQ(mapState(), 2u);

  realm.withContext([&](void* context) {
    auto ctx = static_cast<JSGlobalContextRef>(context);
    wgpuBufferUnmap(webgpu::gpuObjectOf(ctx, global(ctx, "buffer"))->buffer.get());
  });
  startMap(64, 16);  // beyond the buffer: Dawn refuses the map
  EXPECT_EQ(realm.run(awaitPending()), "rejected true");
  EXPECT_EQ(mapState(), 0u);
}

TEST_F(CompletionsTest, WorkDoneResolvesWithUndefined) {
  realm.withContext([&](void* context) {
    auto ctx = static_cast<JSGlobalContextRef>(context);
    GpuObject* device = webgpu::gpuObjectOf(ctx, global(ctx, "device"));
    ASSERT_NE(device, nullptr);
    webgpu::NewGpuPromise promise = webgpu::newGpuPromise(ctx);
    setGlobal(ctx, "pending", promise.promise);
    WGPUQueue queue = wgpuDeviceGetQueue(device->device.get());
    wgpuQueueOnSubmittedWorkDone(queue,
                                 webgpu::workDoneCallback(promise.id, webgpu::webGpuThreadState().completionSink));
    wgpuQueueRelease(queue);
  });
  EXPECT_EQ(realm.run(awaitPending()), "resolved undefined");
}

TEST_F(CompletionsTest, TrampolinesCallTheirBlockOnceAndStoreTheFlag) {
  int calls = 0;
  WGPUQueueWorkDoneStatus status{};
  bool mapped = false;
  realm.withContext([&](void* context) {
    auto ctx = static_cast<JSGlobalContextRef>(context);
    GpuObject* device = webgpu::gpuObjectOf(ctx, global(ctx, "device"));
    GpuObject* buffer = webgpu::gpuObjectOf(ctx, global(ctx, "buffer"));
    WGPUQueue queue = wgpuDeviceGetQueue(device->device.get());
    wgpuQueueOnSubmittedWorkDone(queue, webgpu::workDoneTrampoline([&](WGPUQueueWorkDoneStatus s, const std::string&) {
                                   ++calls;
                                   status = s;
                                 }));
    wgpuQueueRelease(queue);
    wgpuBufferMapAsync(buffer->buffer.get(), WGPUMapMode_Read, 0, 16, webgpu::mapFlagCompletion(&mapped));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((calls == 0 || !mapped) && std::chrono::steady_clock::now() < deadline) {
      webgpu::processWebGpuEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(status, WGPUQueueWorkDoneStatus_Success);
  EXPECT_TRUE(mapped);
}

// Maps `buffer` for reading with a promise that awaits Dawn; the callback sets `answered`.
webgpu::GpuPromiseId mapAwaitingDawn(JSGlobalContextRef ctx, GpuObject& buffer, std::atomic<bool>& answered) {
  webgpu::NewGpuPromise promise = webgpu::newGpuPromise(ctx);
  WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowSpontaneous;
  info.userdata1 = &answered;
  info.callback = [](WGPUMapAsyncStatus, WGPUStringView, void* userdata, void*) {
    static_cast<std::atomic<bool>*>(userdata)->store(true);
  };
  webgpu::awaitPromiseFromDawn(promise.id, wgpuBufferMapAsync(buffer.buffer.get(), WGPUMapMode_Read, 0, 4, info));
  return promise.id;
}

// Whether the realm thread itself asks Dawn about the promise's future (rather than the thread
// that waits in Dawn).
bool polledByTheRealm(webgpu::GpuPromiseId promise) {
  const auto& polled = webgpu::webGpuThreadState().polledFutures;
  return std::any_of(polled.begin(), polled.end(), [&](const webgpu::PolledFuture& f) { return f.promise == promise; });
}

// A realm whose loop polls asks Dawn about a young future itself, until it is answered. A future
// the realm has not seen answered within its polling window goes to the thread that waits in
// Dawn, and the answer comes all the same. (Which thread runs a callback is Dawn's choice: any
// thread that sees the work finish may.)
TEST_F(CompletionsTest, PollingRealmsTakeQuickAnswersThemselvesAndHandSlowOnesOver) {
  // Long GPU work that ends by writing `read`, as in the realm tests.
  ASSERT_EQ(realm.run(std::string(webgpu_test::kBusyGpuWork) + R"(
      globalThis.read = read;
      globalThis.busy = submitBusyGpuWork;
      done = true;)"),
            "undefined");
  // Kept past the test: a callback that has not run by its end still runs as the realm closes.
  static std::atomic<bool> quick, slow;
  quick = slow = false;
  std::vector<webgpu::GpuPromiseId> promises;
  bool quickPolled = false, slowPolled = false, slowHandedOver = false;
  realm.withContext([&](void* context) {
    auto ctx = static_cast<JSGlobalContextRef>(context);
    webgpu::pollWebGpuAnswers();  // as the realm's loop does before each wait, from its start
    promises.push_back(mapAwaitingDawn(ctx, *webgpu::gpuObjectOf(ctx, global(ctx, "buffer")), quick));
    quickPolled = polledByTheRealm(promises.back());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (webgpu::pollWebGpuAnswers() && std::chrono::steady_clock::now() < deadline) {
    }

    JSValueRef ignored = nullptr;
    JSObjectCallAsFunction(ctx, JSValueToObject(ctx, global(ctx, "busy"), nullptr), nullptr, 0, nullptr, &ignored);
    promises.push_back(mapAwaitingDawn(ctx, *webgpu::gpuObjectOf(ctx, global(ctx, "read")), slow));
    slowPolled = polledByTheRealm(promises.back());
    const auto asked = std::chrono::steady_clock::now();
    // The realm was busy for its whole polling window: its next look hands the future over.
    while (std::chrono::steady_clock::now() < asked + webgpu::kPollFor) {
    }
    slowHandedOver = !webgpu::pollWebGpuAnswers() && !polledByTheRealm(promises.back()) && !slow;
  });
  EXPECT_TRUE(quickPolled);
  EXPECT_TRUE(slowPolled);
  EXPECT_TRUE(slowHandedOver) << "the GPU work ended within the polling window, or the future stayed with the realm";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(quick && slow) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(quick);
  EXPECT_TRUE(slow) << "the handed-over future was never answered";
  realm.withContext([&](void* context) {
    auto ctx = static_cast<JSGlobalContextRef>(context);
    for (webgpu::GpuPromiseId promise : promises) webgpu::settleGpuPromise(promise, true, JSValueMakeUndefined(ctx));
  });
}

}  // namespace
}  // namespace tarvo::webgpu_test
