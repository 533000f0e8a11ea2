// A realm's life: frames from its display link, idle collection, and an orderly stop.
#include <gtest/gtest.h>

#include <future>

#include <thread>

#include "js/String.h"
#include "realm/host/idle_collection.h"
#include "realm/host/realm_registry.h"
#include "realm/host/tests/host_fixture.h"
#include "realm/stats/drawing_stats.h"

namespace tarvo::realm::testing {
namespace {

class CountingCamera final : public CameraRuntime {
 public:
  CountingCamera(std::function<void(std::string)> note, std::function<void(std::string, JSGlobalContextRef)> noteFor)
      : note_(std::move(note)), noteFor_(std::move(noteFor)) {}
  void install(JSGlobalContextRef ctx) override { noteFor_("camera install", ctx); }
  void close() override { note_("camera close"); }
  void stopContext(JSGlobalContextRef ctx) override { noteFor_("camera stop context", ctx); }

 private:
  std::function<void(std::string)> note_;
  std::function<void(std::string, JSGlobalContextRef)> noteFor_;
};

class RealmLifecycleTest : public RealmHostTest {
 protected:
  RealmExtensions extensions() override {
    RealmExtensions hooks;
    auto note = [this](std::string event) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
    };
    // Steps that name a context are noted with its realm's name.
    auto noteFor = [note](std::string event, JSGlobalContextRef ctx) {
      auto realm = realmForContext(ctx);
      note(event + " " + (realm ? realm->name : "?"));
    };
    hooks.makeCamera = [note, noteFor] { return std::make_shared<CountingCamera>(note, noteFor); };
    hooks.closeWebGpu = [noteFor](JSGlobalContextRef ctx) { noteFor("close webgpu", ctx); };
    hooks.dropAotRealm = [noteFor](JSGlobalContextRef ctx) { noteFor("drop aot", ctx); };
    hooks.collectGarbage = [note](JSGlobalContextRef) { note("collect"); };
    hooks.tickWebGpuDevices = [note] { note("tick devices"); };
    hooks.installWebGpu = [this](JSGlobalContextRef ctx, std::function<void(std::function<void()>)> scheduler) {
      std::lock_guard lock(mutex);
      gpuScheduler = std::move(scheduler);
      return JSValueToObject(ctx, JSValueMakeFromJSONString(ctx, js::String(R"({"kind":"gpu"})").get()), nullptr);
    };
    return hooks;
  }
  // What `read` gives on the realm's own thread; none when the realm does not run it in time.
  template <typename Read>
  auto onRealm(const std::shared_ptr<Realm>& realm, Read read) -> std::optional<decltype(read())> {
    auto answer = std::make_shared<std::promise<decltype(read())>>();
    auto future = answer->get_future();
    performOnRealm(realm, [answer, read] { answer->set_value(read()); });
    if (future.wait_for(5s) != std::future_status::ready) return std::nullopt;
    return future.get();
  }
  std::vector<std::string> noted() {
    std::lock_guard lock(mutex);
    return events;
  }
  size_t count(const std::string& event) {
    auto all = noted();
    return size_t(std::count(all.begin(), all.end(), event));
  }
  std::vector<std::string> flushes() {
    std::vector<std::string> calls;
    for (auto& told : page->calls())
      if (told.call == "__tarvoWorkerHost.flush()") calls.push_back(told.session);
    return calls;
  }

  std::mutex mutex;
  std::vector<std::string> events;
  std::function<void(std::function<void()>)> gpuScheduler;
};

TEST_F(RealmLifecycleTest, FramesRunWhileTheRealmAsksForThem) {
  setDrawingStatsRecording(true);
  auto realm = start("compositor", 0,
                     "globalThis.frames = []; globalThis.wanted = 2;"
                     "const step = (t) => { frames.push(t); if (--wanted > 0) requestAnimationFrame(step) };"
                     "requestAnimationFrame(step);");
  ManualLink* link = stage->link(0);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->range, (std::array<float, 3>{80, 120, 120}));
  ASSERT_TRUE(eventually(realm, "true"));  // the entry's requestFrame ran
  EXPECT_FALSE(link->paused());

  const double origin = host->originMedia();
  ASSERT_TRUE(link->fire((origin + 500) / 1000));  // frame time 500 ms on the realm clock
  ASSERT_TRUE(eventually(realm, "frames.length === 1"));
  EXPECT_EQ(evaluate(realm, "Math.round(frames[0])"), "500");
  EXPECT_EQ(flushes(), std::vector<std::string>{"session-1"});  // it wanted another frame
  EXPECT_FALSE(link->paused());

  ASSERT_TRUE(link->fire((origin + 510) / 1000));
  ASSERT_TRUE(eventually(realm, "frames.length === 2"));
  ASSERT_TRUE(dispatch::runMainUntil([&] { return link->paused(); }, 5s));  // no more wanted: paused
  EXPECT_EQ(flushes().size(), 1u);
  EXPECT_FALSE(link->fire(1));

  EXPECT_EQ(evaluate(realm, "__native.requestFrame(), 'asked'"), "asked");
  EXPECT_FALSE(link->paused());

  auto ticks = *copyDrawingTicks();
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_NEAR(ticks[0][0], origin + 500 + mediaTimeEpochOffsetMs(), 0.01);
  EXPECT_GE(ticks[0][1], 0);
  setDrawingStatsRecording(false);
}

TEST_F(RealmLifecycleTest, RelinkKeepsEachLinksPausedState) {
  auto paused = start("paused", 1);
  auto running = start("running", 2, "requestAnimationFrame(() => requestAnimationFrame(() => {}));");
  ASSERT_TRUE(eventually(running, "true"));
  ManualLink* oldPaused = stage->link(0);
  ManualLink* oldRunning = stage->link(1);
  ASSERT_TRUE(oldPaused && oldRunning);

  host->relink();
  ASSERT_TRUE(eventually(paused, "true"));
  ASSERT_TRUE(eventually(running, "true"));
  ManualLink* newPaused = stage->link(2);
  ManualLink* newRunning = stage->link(3);
  ASSERT_TRUE(newPaused && newRunning);
  EXPECT_TRUE(oldPaused->invalid());
  EXPECT_TRUE(oldRunning->invalid());
  EXPECT_TRUE(newPaused->paused());
  EXPECT_FALSE(newRunning->paused());
  EXPECT_TRUE(newRunning->attached());
  EXPECT_EQ(newRunning->range, (std::array<float, 3>{80, 120, 120}));
  EXPECT_TRUE(newRunning->fire(1));
  EXPECT_FALSE(oldRunning->fire(1));
}

TEST_F(RealmLifecycleTest, WithoutACompositorCapturesAreEmptyAndRoutesUnknown) {
  bool captured = false;
  host->captureSurfaces([&](std::vector<CapturedSurface> surfaces) { captured = surfaces.empty(); });
  EXPECT_TRUE(captured);
  int64_t status = 0;
  host->route("frame", 1, {}, {}, [&](int64_t code, RouteHeaders, std::vector<uint8_t>) { status = code; });
  EXPECT_EQ(status, 404);
}

TEST_F(RealmLifecycleTest, AWorkerRealmsFramesAreNotRecorded) {
  setDrawingStatsRecording(true);
  auto realm = start("worker", 3, "requestAnimationFrame(() => {});");
  ASSERT_TRUE(eventually(realm, "true"));
  ASSERT_TRUE(stage->link(0)->fire(1));
  ASSERT_TRUE(dispatch::runMainUntil([&] { return stage->link(0)->paused(); }, 5s));
  EXPECT_TRUE(copyDrawingTicks()->empty());
  setDrawingStatsRecording(false);
}

TEST_F(RealmLifecycleTest, AnIdleRealmIsCollectedExactlyOnce) {
  // 120 ms of work in one task arms the check; nothing else happens afterwards.
  auto realm =
      start("compositor", 0, "setTimeout(() => { const end = Date.now() + 120; while (Date.now() < end); }, 0);");
  ASSERT_TRUE(dispatch::runMainUntil([&] { return count("collect") == 1; }, 6s));
  EXPECT_EQ(count("tick devices"), 1u);  // the compositor also ticks its devices
  // The check stopped itself: no timer is left to collect again.
  EXPECT_EQ(onRealm(realm, [&] { return bool(realm->collect); }), std::optional<bool>(false));
  EXPECT_EQ(count("collect"), 1u);
}

TEST_F(RealmLifecycleTest, ABusyRealmIsNotCollected) {
  auto realm = start("busy", 1, R"(
      const work = () => { const end = Date.now() + 60; while (Date.now() < end); setTimeout(work, 200); };
      work();)");
  // Two periods of the check, each after a period with work in it, leave the realm uncollected
  // and its check armed.
  for (int period = 0; period < 2; ++period) {
    ASSERT_TRUE(dispatch::runMainUntil(
        [&] { return onRealm(realm, [&] { return realm->busy >= 0.05 && bool(realm->collect); }) == true; }, 5s));
    EXPECT_EQ(onRealm(realm,
                      [&] {
                        idleCollectionCheck(realm);
                        return bool(realm->collect);
                      }),
              std::optional<bool>(true));
  }
  EXPECT_EQ(count("collect"), 0u);
}

TEST_F(RealmLifecycleTest, ARealmThatNeverRestsIsCollectedAfterTwoSecondsOfWork) {
  // Two thirds of every period busy, as an animation that frames all the time: no period is
  // idle, yet its heap must be collected in full now and then.
  auto realm = start("restless", 1, R"(
      const work = () => { const end = Date.now() + 100; while (Date.now() < end); setTimeout(work, 50); };
      work();)");
  ASSERT_TRUE(dispatch::runMainUntil([&] { return count("collect") >= 1; }, 9s));
}

TEST_F(RealmLifecycleTest, StopTearsDownInOrderOnceAndRunsNothingAfterwards) {
  auto parent = start("parent", 1, "globalThis.late = 0; setTimeout(() => { late++ }, 50);");
  auto child = host->startRealm(inlineEntry(""), "child", parent, "session-1", "https://example.test", 9);
  started.push_back(child);
  ASSERT_TRUE(eventually(child, "__native.child && __native.stackBytes === 8388608"));
  std::atomic<bool> recorded{false};
  performOnRealm(parent, [&] {  // as spawning records it, on the parent's thread
    parent->workers[9] = child;
    recorded = true;
  });
  ASSERT_TRUE(dispatch::runMainUntil([&] { return recorded.load(); }, 5s));
  {
    std::lock_guard lock(host->socketRealms.lock);
    host->socketRealms.entries[4] = parent;
  }
  {
    std::lock_guard lock(mutex);
    events.clear();
  }

  host->stopRealm(parent);
  host->stopRealm(parent);  // a second stop does nothing
  std::atomic<bool> ranAfterStop{false};
  performOnRealm(parent, [&] { ranAfterStop = true; });
  // Work still queued when the loop ends is released with it, not kept alive.
  auto sentinel = std::make_shared<int>(0);
  parent->runLoop->async([sentinel] {});
  ASSERT_TRUE(waitEnded(parent));
  ASSERT_TRUE(waitEnded(child));
  // The loop has ended: nothing queued to it can run any more.
  EXPECT_FALSE(ranAfterStop.load());
  EXPECT_EQ(sentinel.use_count(), 1);
  parent->runLoop->async([sentinel] {});
  EXPECT_EQ(sentinel.use_count(), 1);

  // The parent owns the camera; its child shares it and stops with it, on its own thread.
  auto stepsOf = [&](const std::string& name) {
    std::vector<std::string> steps;
    for (auto& event : noted())
      if (event == "camera close" || event.ends_with(" " + name)) steps.push_back(event);
    return steps;
  };
  EXPECT_EQ(stepsOf("parent"), (std::vector<std::string>{"camera close", "close webgpu parent",
                                                         "camera stop context parent", "drop aot parent"}));
  EXPECT_EQ(stepsOf("child"), (std::vector<std::string>{"camera close", "close webgpu child",
                                                        "camera stop context child", "drop aot child"}));
  EXPECT_EQ(count("camera close"), 1u);
  EXPECT_TRUE(child->closed.load());

  bool socketClosed = false;
  for (auto& told : page->calls())
    socketClosed |=
        told.call == "__tarvoWorkerHost.socket(o, i, j)" && told.args["o"] == "close" && told.args["i"] == 4;
  EXPECT_TRUE(socketClosed);
  EXPECT_EQ(parent->context, nullptr);  // released on its own thread
  EXPECT_TRUE(parent->timers.empty());
}

TEST_F(RealmLifecycleTest, WebGpuCompletionsRunInOrderOnTheRealmThread) {
  auto realm = start("gpu", 1);
  EXPECT_EQ(evaluate(realm, "__native.gpu.kind"), "gpu");
  std::thread::id realmThread;
  performOnRealm(realm, [&] { realmThread = std::this_thread::get_id(); });
  ASSERT_TRUE(dispatch::runMainUntil([&] { return realmThread != std::thread::id(); }, 5s));

  std::vector<std::pair<int, std::thread::id>> ran;
  std::thread producer([&] {
    for (int i = 0; i < 3; ++i) gpuScheduler([&, i] { ran.emplace_back(i, std::this_thread::get_id()); });
  });
  producer.join();
  ASSERT_TRUE(polledUntil([&] { return evaluate(realm, "0") == "0" && ran.size() == 3; }, 5s));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ran[i].first, i);
    EXPECT_EQ(ran[i].second, realmThread);
  }
}

// A completion still waiting when the realm stops is dropped; what it held may schedule
// another one as it goes (a device's last release reports the device lost), and the
// realm still ends.
TEST_F(RealmLifecycleTest, ACompletionDroppedAtStopMayScheduleAnother) {
  struct SchedulesOnRelease {
    std::function<void()> schedule;
    ~SchedulesOnRelease() {
      if (schedule) schedule();
    }
  };
  auto realm = start("gpu", 1);
  EXPECT_EQ(evaluate(realm, "__native.gpu.kind"), "gpu");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  performOnRealm(realm, [released] { released.wait(); });  // the stop and the completion queue behind this
  host->stopRealm(realm);
  auto scheduler = gpuScheduler;
  auto held = std::make_shared<SchedulesOnRelease>();
  held->schedule = [scheduler] { scheduler([] {}); };
  gpuScheduler([held = std::move(held)] {});
  release.set_value();
  EXPECT_TRUE(waitEnded(realm));
}

TEST_F(RealmLifecycleTest, ScriptFailuresAreReportedAndNothingElseStops) {
  ::testing::internal::CaptureStderr();
  auto realm = start("thrower", 1, R"(
      globalThis.after = false;
      setTimeout(() => { throw new Error('boom') }, 0);
      setTimeout(() => { after = true }, 5);)");
  const bool continued = eventually(realm, "after");

  auto lonely = TarvoRealmHost::create(page, stage, "/nonexistent-scripts");
  auto bare = lonely->startRealm("data:text/javascript,", "bare", nullptr, "s", "null", 1);
  const std::string booted = evaluate(bare, "typeof __native + ' ' + typeof __tarvoRealm");
  lonely->close();
  lonely->stopRealm(bare);
  waitEnded(bare);
  const std::string printed = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(continued);
  EXPECT_NE(printed.find("[thrower exception] Error: boom\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("[host] missing /nonexistent-scripts/wire.js\n"), std::string::npos);
  EXPECT_NE(printed.find("[host] missing /nonexistent-scripts/worker-canvas.js\n"), std::string::npos);
  EXPECT_NE(printed.find("[bare] boot probe fib(25) "), std::string::npos);
  EXPECT_EQ(booted, "object undefined");  // boot went on without the scripts
}

TEST_F(RealmLifecycleTest, ClosingTheHostStopsPageRealmsOnce) {
  auto realm = start("page realm", 1);
  host->pageRealms[sessionKey("session-1", 1)] = realm;
  host->close();
  host->close();
  ASSERT_TRUE(waitEnded(realm));
  EXPECT_TRUE(host->pageRealms.empty());
  EXPECT_EQ(count("camera close"), 1u);
  EXPECT_EQ(sessionKey("s", -1), "s/-1");
}

TEST_F(RealmLifecycleTest, ARealmBootingWhileTheHostClosesNeverEntersOrLinks) {
  auto realm = host->startRealm(inlineEntry("globalThis.__entered = true"), "late", nullptr, "s", "null", 2);
  started.push_back(realm);
  host->close();  // boot is waiting for the main thread to make its link
  // A task of the realm runs only once its boot is over, entry and link included, so its answer
  // comes after anything boot could still have done.
  EXPECT_NE(evaluate(realm, "String(globalThis.__entered)"), "true");
  ManualLink* link = stage->link(0);
  if (link) {
    EXPECT_TRUE(link->invalid());
    EXPECT_FALSE(link->attached());
  }
}

}  // namespace
}  // namespace tarvo::realm::testing
