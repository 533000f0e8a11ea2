// The WebGPU script API inside real realms of the realm host: `__native.gpu`, completions through
// the realm's own queue and the realm's stop with answers still on their way.
#include "realm/host/tests/host_fixture.h"

#include "realm/compositor/surface_route.h"
#include "realm/host/canvas_layer_hooks.h"
#include "realm/surfaces/surface_tree_adapter.h"

#include "js/NativeFunction.h"
#include "tarvo/webgpu/web_gpu.h"
#include "busy_gpu_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace tarvo::realm::testing {
namespace {

class WebGpuInRealmTest : public RealmHostTest {
 protected:
  RealmExtensions extensions() override {
    RealmExtensions hooks;
    hooks.installWebGpu = webgpu::installWebGpu;
    hooks.closeWebGpu = [this](JSGlobalContextRef context) {
      {
        std::lock_guard lock(mutex);
        closed = true;
      }
      webgpu::closeWebGpu(context);
    };
    hooks.tickWebGpuDevices = webgpu::tickWebGpuDevices;
    hooks.pollWebGpuAnswers = webgpu::pollWebGpuAnswers;
    // Runs after every realm task, so it also counts them.
    hooks.processWebGpuEvents = [this] {
      tasksRun.fetch_add(1);
      webgpu::processWebGpuEvents();
    };
    // `__record(text)` notes that a promise settled after the realm closed its WebGPU state.
    hooks.canvas2d = [this](const std::shared_ptr<Realm>&, JSContextRef ctx, JSObjectRef) {
      js::setProperty(ctx, JSContextGetGlobalObject(ctx), "__record",
                      js::makeFunction(ctx, "__record", [this](const js::CallInfo& call) -> JSValueRef {
                        std::lock_guard lock(mutex);
                        if (closed) records.push_back(js::toUtf8(call.ctx, call.argument(0)));
                        return nullptr;
                      }));
      // `__report(text)` hands the test a result without the test running script on the realm.
      js::setProperty(ctx, JSContextGetGlobalObject(ctx), "__report",
                      js::makeFunction(ctx, "__report", [this](const js::CallInfo& call) -> JSValueRef {
                        std::lock_guard lock(mutex);
                        reports.push_back(js::toUtf8(call.ctx, call.argument(0)));
                        tasksAtReport.push_back(tasksRun.load());
                        return nullptr;
                      }));
    };
    return hooks;
  }
  std::vector<std::string> recorded() {
    std::lock_guard lock(mutex);
    return records;
  }
  std::vector<std::string> reported() {
    std::lock_guard lock(mutex);
    return reports;
  }
  // The realm tasks run before each report was made.
  std::vector<int> tasksBeforeReports() {
    std::lock_guard lock(mutex);
    return tasksAtReport;
  }
  std::mutex mutex;
  bool closed = false;
  std::vector<std::string> records;
  std::vector<std::string> reports;
  std::vector<int> tasksAtReport;
  std::atomic<int> tasksRun{0};
};

// The busy work submitted at once.
const std::string kBusyGpuWork = std::string(::tarvo::webgpu_test::kBusyGpuWork) + " submitBusyGpuWork();";

TEST_F(WebGpuInRealmTest, RealmScriptsReachADevice) {
  auto realm = start("worker", 1);
  evaluate(realm, R"(globalThis.outcome = 'pending';
    (async () => {
      const adapter = await __native.gpu.requestAdapter();
      const device = await adapter.requestDevice({requiredFeatures: ['depth-clip-control']});
      device.pushErrorScope();
      device.createBuffer({size: 4, usage: 3});
      const error = await device.popErrorScope();
      outcome = [typeof device.queue, device.features instanceof Set, typeof error.message].join(' ');
    })().catch(e => outcome = 'rejected: ' + e.message);)");
  EXPECT_TRUE(eventually(realm, "outcome !== 'pending'", 30s));
  EXPECT_EQ(evaluate(realm, "outcome"), "object true string");
}

// A realm with nothing to run while its GPU works: the promises of the work still settle,
// without any other task on the realm to let Dawn report.
TEST_F(WebGpuInRealmTest, PromisesSettleInARealmLeftIdleWhileTheGpuWorks) {
  auto realm = start("worker", 1);
  // One invocation with a long dependent loop: long enough that it is still running when the
  // task that submitted it has ended.
  evaluate(realm, std::string(R"(
    (async () => {
      const adapter = await __native.gpu.requestAdapter();
      const device = await adapter.requestDevice();)") +
                      kBusyGpuWork + R"(
      const started = Date.now();
      device.queue.onSubmittedWorkDone().then(() => __report('done after ' + (Date.now() - started) + ' ms'));
      await read.mapAsync(1);
      const odd = new Uint32Array(read.getMappedRange())[0] % 2;
      __report('mapped after ' + (Date.now() - started) + ' ms, odd ' + odd);
    })().catch(e => __report('rejected: ' + e.message));)");
  // Only the main context turns from here on; nothing is evaluated on the realm.
  ASSERT_TRUE(dispatch::runMainUntil([&] { return reported().size() >= 2; }, 30s))
      << "settled: " << ::testing::PrintToString(reported());
  auto reports = reported();
  EXPECT_EQ(reports[0].rfind("done after ", 0), 0u) << reports[0];
  EXPECT_EQ(reports[1].rfind("mapped after ", 0), 0u) << reports[1];
  EXPECT_NE(reports[1].find(", odd 1"), std::string::npos) << reports[1];
}

// Maps one after another, each of a buffer just written with no submission, in a realm that
// runs nothing but their answers, which its own loop asks Dawn for: the writes reach the buffer
// and every map settles.
TEST_F(WebGpuInRealmTest, MapsOfBuffersWrittenWithoutASubmissionSettleOneAfterAnother) {
  auto realm = start("worker", 1);
  evaluate(realm, R"(
    (async () => {
      const adapter = await __native.gpu.requestAdapter();
      const device = await adapter.requestDevice();
      const buffer = device.createBuffer({size: 16, usage: 0x1 | 0x8});  // MAP_READ | COPY_DST
      const seen = [];
      for (let i = 1; i <= 200; i++) {
        device.queue.writeBuffer(buffer, 4, new Uint32Array([i]));
        await buffer.mapAsync(1);
        seen.push(new Uint32Array(buffer.getMappedRange())[1]);
        buffer.unmap();
      }
      const wrong = seen.findIndex((value, i) => value !== i + 1);
      __report(wrong < 0 ? 'all ' + seen.length : 'round ' + (wrong + 1) + ' read ' + seen[wrong]);
    })().catch(e => __report('rejected: ' + e.message));)");
  // Only the main context turns from here on; nothing is evaluated on the realm.
  ASSERT_TRUE(dispatch::runMainUntil([&] { return !reported().empty(); }, 30s)) << "the maps did not all settle";
  EXPECT_EQ(reported()[0], "all 200");
}

// A realm that awaits a map while the GPU works is woken by the answer, not by a clock: between
// the submission and the map's settling it runs only the task that delivers the answer.
TEST_F(WebGpuInRealmTest, ARealmAwaitingTheGpuIsWokenByTheAnswerNotByAClock) {
  auto realm = start("worker", 1);
  evaluate(realm, std::string(R"(
    (async () => {
      const adapter = await __native.gpu.requestAdapter();
      const device = await adapter.requestDevice();)") +
                      kBusyGpuWork + R"(
      const started = Date.now();
      const mapped = read.mapAsync(1);
      __report('submitted');
      await mapped;
      __report('mapped after ' + (Date.now() - started) + ' ms');
    })().catch(e => __report('rejected: ' + e.message));)");
  ASSERT_TRUE(dispatch::runMainUntil([&] { return reported().size() >= 2; }, 30s))
      << "settled: " << ::testing::PrintToString(reported());
  auto reports = reported();
  ASSERT_EQ(reports[1].rfind("mapped after ", 0), 0u) << reports[1];
  // Work this long gave a clock of one wake per millisecond many turns to take.
  ASSERT_GE(std::stoi(reports[1].substr(13)), 20) << "the GPU work ended too soon to tell";
  auto tasks = tasksBeforeReports();
  EXPECT_LE(tasks[1] - tasks[0], 2) << reports[1];
}

TEST_F(WebGpuInRealmTest, NothingSettlesAfterTheRealmStops) {
  struct Case {
    const char* name;
    const char* start;
  };
  // The map waits on work that keeps the GPU busy, so the stop comes while the thread that waits
  // on the realm's futures is blocked in Dawn's wait and the device still has work to finish.
  const std::string mapOfBusyWork = std::string("(() => {") + kBusyGpuWork + " return read.mapAsync(1); })()";
  const Case cases[] = {
      {"requestDevice", "adapter.requestDevice()"},
      {"popErrorScope", "device.popErrorScope()"},
      {"mapAsync", mapOfBusyWork.c_str()},
  };
  int ident = 1;
  for (const Case& c : cases) {
    auto realm = start(std::string("worker-") + c.name, ident++);
    evaluate(realm, R"(globalThis.ready = false;
      (async () => {
        globalThis.adapter = await __native.gpu.requestAdapter();
        globalThis.device = await adapter.requestDevice();
        ready = true;
      })();)");
    ASSERT_TRUE(eventually(realm, "ready", 30s)) << c.name;
    {
      std::lock_guard lock(mutex);
      closed = false;
    }
    // The answer may still arrive before the stop; it must never settle the promise after it.
    evaluate(realm,
             std::string(c.start) + ".then(() => __record('" + c.name + "'), () => __record('" + c.name + "'));");
    host->stopRealm(realm);
    EXPECT_TRUE(waitEnded(realm)) << c.name;
  }
  // A realm's answers come on its own thread, from its own GPU instance, which goes as the thread
  // ends and delivers whatever it still owed then: once the threads named after the realms (theirs,
  // their future waiters' and their devices' driver threads) are gone, none is late any more.
  // A software device's teardown takes seconds on a loaded machine.
  for (const Case& c : cases) {
    const std::string thread = (std::string("worker-") + c.name).substr(0, 15);
    EXPECT_TRUE(polledUntil([&] { return threadsNamed(thread) == 0; }, 30s)) << c.name;
  }
  EXPECT_EQ(recorded(), std::vector<std::string>());
}

}  // namespace
}  // namespace tarvo::realm::testing

namespace tarvo::realm::testing {
namespace {

// The compositor realm with the page's real surface layers, its canvas contexts on them and the
// "surface" route that serves their frames.
class CanvasOnSurfaceTest : public RealmHostTest {
 protected:
  RealmExtensions extensions() override {
    RealmExtensions hooks;
    hooks.installWebGpu = webgpu::installWebGpu;
    hooks.closeWebGpu = webgpu::closeWebGpu;
    hooks.tickWebGpuDevices = webgpu::tickWebGpuDevices;
    hooks.processWebGpuEvents = webgpu::processWebGpuEvents;
    addCanvasLayerHooks(hooks);
    hooks.makeSurfaces = [this](std::shared_ptr<Layer> root, std::function<double()> scale,
                                std::function<void(std::function<void()>)> afterPageUpdates) {
      surfaces = TarvoSurfaces::create(std::move(root), std::move(scale), std::move(afterPageUpdates));
      return makeSurfaceTree(surfaces);
    };
    hooks.pageRoute = withSurfaceRoute(nullptr);
    return hooks;
  }
  std::shared_ptr<TarvoSurfaces> surfaces;
};

TEST_F(CanvasOnSurfaceTest, TheCompositorRealmClearsASurfaceThatTheRouteServes) {
  auto compositor = start("compositor", 0);
  host->setRoot(compositor);
  evaluate(compositor, R"(globalThis.outcome = 'pending';
    (async () => {
      const canvas = __native.surfaceContext(1, 64, 64);
      const adapter = await __native.gpu.requestAdapter();
      const device = await adapter.requestDevice();
      canvas.configure({device});
      const texture = canvas.getCurrentTexture();
      const encoder = device.createCommandEncoder();
      encoder.beginRenderPass({colorAttachments: [{view: texture.createView(), loadOp: 'clear', storeOp: 'store',
                                                   clearValue: {r: 0, g: 0, b: 1, a: 1}}]}).end();
      device.queue.submit([encoder.finish()]);
      outcome = String(texture === canvas.getCurrentTexture());
    })().catch(e => outcome = 'rejected: ' + e.message);)");
  ASSERT_TRUE(eventually(compositor, "outcome !== 'pending'", 30s));
  EXPECT_EQ(evaluate(compositor, "outcome"), "true");
  ASSERT_TRUE(surfaces);
  auto layer = surfaces->layers().at(1);
  // The task's present marks one frame; the layer shows it once the GPU wrote it.
  ASSERT_TRUE(dispatch::runMainUntil([&] { return layer->version() == 1; }, 5s));
  EXPECT_EQ(layer->presentedFrame(), 1);
  EXPECT_EQ(layer->waitingCount(), 0u);

  std::optional<std::pair<int64_t, std::vector<uint8_t>>> answer;
  host->route("surface", 1, {{"base", ""}}, {}, [&](int64_t status, RouteHeaders, std::vector<uint8_t> body) {
    answer.emplace(status, std::move(body));
  });
  ASSERT_TRUE(dispatch::runMainUntil([&] { return answer.has_value(); }, 5s));
  EXPECT_EQ(answer->first, 200);
  ASSERT_EQ(answer->second.size(), 64u * 64 * 4);
  for (size_t at = 0; at < answer->second.size(); at += 4) {
    ASSERT_EQ(std::vector<uint8_t>(answer->second.begin() + at, answer->second.begin() + at + 4),
              (std::vector<uint8_t>{0, 0, 255, 255}))
        << "pixel " << at / 4;
  }
  // Nothing more was handed out: a second present would have been marked by a task of the realm
  // before this script's, and shown from the main queue before it empties.
  EXPECT_EQ(evaluate(compositor, "'after'"), "after");
  ASSERT_TRUE(dispatch::drainMainQueue());
  EXPECT_EQ(layer->version(), 1);
}

}  // namespace
}  // namespace tarvo::realm::testing
