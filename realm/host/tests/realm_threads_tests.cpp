// Services across realm threads: registry lookups, waiter wake-ups, transferred buffers
// and broadcast deliveries between two realms.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>
#include <utility>

#include "realm/host/realm_deliveries.h"
#include "realm/host/realm_registry.h"
#include "realm/host/run_loop.h"
#include "realm/host/tests/host_fixture.h"
#include "realm/services/shared_blocks.h"
#include "realm/services/shared_waiters.h"

// The engine's full, synchronous collection, which the host makes of a resting realm.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

namespace tarvo::realm::testing {
namespace {

constexpr const char* kRecordWakeups =
    "globalThis.wakeups = []; globalThis.onwoke = (tokens) => wakeups.push(tokens.join('+'));"
    "globalThis.messages = []; globalThis.onmessage = (m) => messages.push(m);"
    "globalThis.workerMessages = []; globalThis.onworkermessage = (m) => workerMessages.push(m);";

class RealmThreadsTest : public RealmHostTest {
 protected:
  // The host's full collection of a realm, as it makes it when given none, noting the realms it
  // collected after their script said it had no more work (its `roundsLeft` at 0).
  RealmExtensions extensions() override {
    RealmExtensions hooks;
    hooks.collectGarbage = [this](JSGlobalContextRef context) {
      JSSynchronousGarbageCollectForDebugging(context);
      JSStringRef name = JSStringCreateWithUTF8CString("roundsLeft");
      JSValueRef left = JSObjectGetProperty(context, JSContextGetGlobalObject(context), name, nullptr);
      JSStringRelease(name);
      if (JSValueIsNumber(context, left) && JSValueToNumber(context, left, nullptr) == 0) {
        std::lock_guard lock(collectedMutex);
        collectedAtRest.insert(context);
      }
      dispatch::wakeMainWaiters();
    };
    return hooks;
  }
  bool collectedAfterItsWork(const std::shared_ptr<Realm>& realm) {
    std::lock_guard lock(collectedMutex);
    return collectedAtRest.contains(realm->context->get());
  }

  void SetUp() override {
    RealmHostTest::SetUp();
    first = start("first", 1, kRecordWakeups);
    second = start("second", 2, kRecordWakeups);
  }

  double wait(const std::shared_ptr<Realm>& realm, const SharedBlock& block, uint64_t offset) {
    return *addSharedWaiter(&block, offset, realm, [] { return true; });
  }

  std::shared_ptr<Realm> first, second;
  std::mutex collectedMutex;
  std::set<JSGlobalContextRef> collectedAtRest;
  SharedBlock block{1, 4};
  SharedBlock otherBlock{2, 4};
};

// A waiter on the main context looks again when a task or timer of a realm's run loop
// ends, not on a clock: a condition that takes a while is looked at once before and once
// after. (A loop of its own: the fixture's realms have tasks of their own that wake.)
TEST(RealmRunLoopWakes, MainWaiterWhenATaskOrTimerEnds) {
  for (const bool timer : {false, true}) {
    // The last case's loop may have woken the context once more as the waiter left (its turn
    // ends after its task); that wake is still pending and would count as a look here.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    RealmRunLoop loop("wake test");
    std::thread thread([&] { loop.run(); });
    std::atomic<bool> set{false};
    int looks = 0;
    auto slowly = [&] {
      std::this_thread::sleep_for(100ms);  // long enough for a polling waiter to look many times
      set = true;
    };
    RunLoopTimer armed;
    if (timer) armed = loop.timer(0us, slowly);
    else loop.async(slowly);
    EXPECT_TRUE(dispatch::runMainUntil([&] { return ++looks, set.load(); }, 5s)) << timer;
    EXPECT_LE(looks, 3) << (timer ? "timer" : "task");
    loop.stop();
    thread.join();
  }
}

// A condition that only looking again shows (each look counts itself): a waiter on a realm's
// script keeps looking until it holds, rather than waiting for a wake the look itself used up.
TEST_F(RealmThreadsTest, AWaiterOnScriptLooksAgainWithoutAWake) {
  EXPECT_TRUE(eventually(first, "(globalThis.looks = (globalThis.looks || 0) + 1) >= 20", 10s))
      << evaluate(first, "looks");
}

// Write calls this thread has made so far (a wake of a GLib context is one).
uint64_t writeCallsOfThisThread() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "syscw:") return value;
  return 0;
}

// A run loop on its own thread whose first task holds it busy until release(): what a test
// queues meanwhile waits behind it, in order. The loop stops and its thread ends with this.
class HeldLoop {
 public:
  HeldLoop(RealmRunLoop& loop, std::function<void()> run) : loop_(loop), thread_(std::move(run)) {
    loop_.async([this, go = release_.get_future().share()] {
      busy_ = true;
      dispatch::wakeMainWaiters();  // the task itself does not end yet
      go.wait();
    });
    held_ = dispatch::runMainUntil([&] { return busy_.load(); }, 5s);
  }
  ~HeldLoop() {
    release();
    loop_.stop();
    thread_.join();
  }
  HeldLoop(const HeldLoop&) = delete;
  HeldLoop& operator=(const HeldLoop&) = delete;

  bool held() const { return held_; }
  void release() {
    if (!std::exchange(released_, true)) release_.set_value();
  }

 private:
  RealmRunLoop& loop_;
  std::promise<void> release_;
  std::atomic<bool> busy_{false};
  bool held_ = false, released_ = false;
  std::thread thread_;  // last: the loop starts once the rest is made
};

// Tasks queued while the loop is busy run in order after a single wake: a burst of messages
// costs its sender one write to the loop's wake-up, not one per message.
TEST(RealmRunLoopWakes, ABurstOfTasksWakesTheLoopOnce) {
  RealmRunLoop loop("burst test");
  HeldLoop held(loop, [&] { loop.run(); });
  ASSERT_TRUE(held.held());

  constexpr int kBurst = 1000;
  std::vector<int> ran;  // only the loop's thread touches it until the last task has run
  std::atomic<int> done{0};
  const uint64_t writesBefore = writeCallsOfThisThread();
  for (int i = 0; i < kBurst; ++i)
    loop.async([&, i] {
      ran.push_back(i);
      done.fetch_add(1);
    });
  const uint64_t writes = writeCallsOfThisThread() - writesBefore;
  held.release();
  ASSERT_TRUE(dispatch::runMainUntil([&] { return done.load() == kBurst; }, 5s));
  EXPECT_LE(writes, 1u);
  std::vector<int> expected(kBurst);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(ran, expected);
}

// Batched tasks that wait next to each other run in one call of the batch scope, in order; a
// task queued plainly between them runs outside any batch and splits them.
TEST(RealmRunLoopWakes, NeighbouringBatchedTasksShareOneBatchScope) {
  RealmRunLoop loop("batch test");
  std::vector<std::string> ran;  // the loop's thread only, until the last task has run
  bool inBatch = false;
  HeldLoop held(loop, [&] {
    loop.run({}, [&](const std::function<void()>& batch) {
      ran.push_back("(");
      inBatch = true;
      batch();
      inBatch = false;
      ran.push_back(")");
    });
  });
  ASSERT_TRUE(held.held());

  std::atomic<bool> done{false};
  auto task = [&](std::string name, bool last = false) {
    return [&, name, last] {
      ran.push_back(name + (inBatch ? "" : " alone"));
      if (last) done = true;
    };
  };
  loop.asyncBatched(task("a"));
  loop.asyncBatched(task("b"));
  loop.async(task("start"));
  loop.asyncBatched(task("c"));
  loop.async(task("end", true));
  held.release();
  ASSERT_TRUE(dispatch::runMainUntil([&] { return done.load(); }, 5s));
  EXPECT_EQ(ran, (std::vector<std::string>{"(", "a", "b", ")", "start alone", "(", "c", ")", "end alone"}));
}

// A turn runs what was queued when the loop took its tasks, and what comes while it runs waits
// for the next turn, all of it together: a message queued just before a long task was taken
// shares that task's turn (and its microtasks come first), a turn ahead of the ones queued a
// moment later. A test that holds a realm busy to gather messages waits for the holding task
// to have begun.
TEST(RealmRunLoopWakes, ATurnRunsWhatWasQueuedWhenItTookItsTasks) {
  RealmRunLoop loop("turn test");
  // The loop's thread only, until the last task has run: each task's name, after a "turn"
  // when it is the first of its turn to run.
  std::vector<std::string> ran;
  int turns = 0, lastNoted = 0;
  auto note = [&](const char* name) {
    if (std::exchange(lastNoted, turns) != turns) ran.push_back("turn");
    ran.push_back(name);
  };
  std::promise<void> release;
  std::atomic<bool> busy{false}, done{false};
  loop.asyncBatched([&, go = release.get_future().share()] {
    note("hold");
    busy = true;
    dispatch::wakeMainWaiters();  // the task itself does not end yet
    go.wait();
  });
  loop.asyncBatched([&] { note("early"); });
  std::thread thread([&] {
    loop.run([&](const std::function<void()>& turn) {
      ++turns;
      turn();
    });
  });
  const bool held = dispatch::runMainUntil([&] { return busy.load(); }, 5s);
  loop.asyncBatched([&] { note("late 1"); });
  loop.asyncBatched([&] {
    note("late 2");
    done = true;
  });
  release.set_value();
  const bool finished = dispatch::runMainUntil([&] { return done.load(); }, 5s);
  loop.stop();
  thread.join();
  ASSERT_TRUE(held && finished);
  EXPECT_EQ(ran, (std::vector<std::string>{"turn", "hold", "early", "turn", "late 1", "late 2"}));
}

// What a queued task captured goes as the task ends, before the next one runs: a message's
// place in its target's queue is free again once it has been delivered, not at the batch's end.
TEST(RealmRunLoopWakes, ATaskLetsGoOfWhatItCapturedBeforeTheNextRuns) {
  RealmRunLoop loop("release test");
  HeldLoop held(loop, [&] { loop.run({}, [](const std::function<void()>& batch) { batch(); }); });
  ASSERT_TRUE(held.held());

  std::vector<bool> releasedBefore;  // the loop's thread only, until the last task has run
  std::atomic<bool> done{false};
  std::weak_ptr<int> previous;
  for (int i = 0; i < 3; ++i) {
    auto captured = std::make_shared<int>(i);
    std::weak_ptr<int> before = std::exchange(previous, captured);
    loop.asyncBatched([&, captured, before, last = i == 2] {
      releasedBefore.push_back(before.expired());
      if (last) done = true;
    });
  }
  held.release();
  ASSERT_TRUE(dispatch::runMainUntil([&] { return done.load(); }, 5s));
  EXPECT_EQ(releasedBefore, (std::vector<bool>{true, true, true}));
}

// What /proc says of one thread of this process: a field of its status ("voluntary_ctxt_switches:")
// as a number, and its scheduling state ('S' while it sleeps in a wait, 'R' while it runs).
uint64_t statusField(pid_t thread, const std::string& field) {
  std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
  std::string key;
  while (status >> key) {
    if (key == field) {
      uint64_t value = 0;
      status >> value;
      return value;
    }
  }
  return 0;
}
char stateOf(pid_t thread) {
  std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
  std::string key, state;
  while (status >> key)
    if (key == "State:" && status >> state) return state.empty() ? '?' : state[0];
  return '?';
}

// Looks at a condition changed on a thread that does not wake the main context, until a deadline.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// While an answer is due the loop asks about it again and again and looks for its task without
// sleeping (a kernel wake would take longer than the answer), running its timers and tasks all
// the same; once none is due it sleeps in its wait as before.
TEST(RealmRunLoopSpins, WithoutSleepingWhileAnAnswerIsDue) {
  RealmRunLoop loop("spin test");
  std::atomic<bool> due{true};
  std::atomic<uint64_t> asked{0};
  std::atomic<pid_t> loopThread{0};
  std::thread thread([&] {
    loopThread = gettid();
    loop.run({}, {}, [&] {
      asked.fetch_add(1);
      return due.load();
    });
  });
  ASSERT_TRUE(eventually([&] { return asked.load() > 1000; })) << "the loop did not ask again";
  const uint64_t sleptBefore = statusField(loopThread, "voluntary_ctxt_switches:");
  const uint64_t askedBefore = asked.load();
  ASSERT_TRUE(eventually([&] { return asked.load() > askedBefore + 100000; }));
  EXPECT_EQ(statusField(loopThread, "voluntary_ctxt_switches:"), sleptBefore) << "the loop slept while spinning";

  std::atomic<bool> fired{false}, ran{false};
  RunLoopTimer timer = loop.timer(0us, [&] { fired = true; });
  loop.async([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return fired.load() && ran.load(); })) << fired << ran;

  due = false;
  ASSERT_TRUE(eventually([&] { return stateOf(loopThread) == 'S'; })) << "the loop did not go to sleep";
  const uint64_t askedAsleep = asked.load();
  std::atomic<bool> ranAsleep{false};
  loop.async([&] { ranAsleep = true; });
  ASSERT_TRUE(eventually([&] { return ranAsleep.load(); }));
  // Once before the wait of each turn: the wake, the task's turn and the next wait's.
  EXPECT_LE(asked.load() - askedAsleep, 3u);
  loop.stop();
  thread.join();
}

// A timer's handle may outlive its loop and go on another thread: a realm's timers go with the
// realm, wherever its last reference is dropped. The engine keeps its own reference to a realm
// thread's context and drops it as the thread exits, tearing the context down then; a source
// still held by a handle would be released on the other thread at that moment, locking the
// context being freed. So the loop lets go of every timer it attached before `run` returns.
TEST(RealmRunLoopTimers, TimersAreReleasedOnTheLoopThreadAsItEnds) {
  for (const bool fired : {true, false}) {
    SCOPED_TRACE(fired ? "fired" : "pending");
    RealmRunLoop loop("timer test");
    std::atomic<bool> ran{false}, held{false}, released{false}, releasedByRunEnd{false}, runEnded{false};
    // Released with the source's callable.
    auto witness = std::shared_ptr<void>(nullptr, [&](void*) { released = true; });
    RunLoopTimer kept =
        loop.timer(fired ? 0us : std::chrono::microseconds(std::chrono::hours(1)), [&ran, witness] { ran = true; });
    witness.reset();
    std::promise<void> handleGone;
    std::thread thread([&, gone = handleGone.get_future()] {
      GMainContext* engineHeld = nullptr;
      loop.async([&] {
        engineHeld = g_main_context_ref_thread_default();
        held = true;
      });
      loop.run();
      releasedByRunEnd = released.load();
      runEnded = true;
      // As the engine does at the thread's exit; by then the handle holds nothing of the context.
      dispatch::wakeMainWaiters();
      gone.wait();
      g_main_context_unref(engineHeld);
    });
    EXPECT_TRUE(dispatch::runMainUntil([&] { return held.load() && (ran.load() || !fired); }, 5s));
    loop.stop();
    EXPECT_TRUE(dispatch::runMainUntil([&] { return runEnded.load(); }, 5s));
    kept = {};
    handleGone.set_value();
    thread.join();
    EXPECT_TRUE(releasedByRunEnd);
  }
}

TEST_F(RealmThreadsTest, RealmsThatAllocateHeavilySurviveTheCollector) {
  // Realms that make garbage in task after task, then go idle: the engine's own timers collect
  // meanwhile, and once a full collection found much of the heap dead, its full-collection timer
  // fires while the realm rests. That collection asks the engine's main run loop about memory
  // pressure; without the engine's main thread set up, the process ended there.
  for (auto& realm : {first, second}) {
    EXPECT_EQ(evaluate(realm, R"(
        globalThis.roundsLeft = 15;
        const round = () => {
          let garbage = [];
          for (let r = 0; r < 20; ++r) {
            const block = new Array(25000);
            for (let i = 0; i < block.length; ++i) block[i] = {r, i, text: 'x' + i};
            garbage.push(block, new ArrayBuffer(1 << 20));
          }
          garbage = null;
          if (--roundsLeft > 0) setTimeout(round, 5);
        };
        setTimeout(round, 0);
        'started')"),
              "started");
  }
  for (auto& realm : {first, second}) EXPECT_TRUE(eventually(realm, "roundsLeft === 0", 60s));
  // The host's idle check collects a resting realm in full, past the engine's own collections.
  for (auto& realm : {first, second})
    EXPECT_TRUE(dispatch::runMainUntil([&] { return collectedAfterItsWork(realm); }, 30s));
  for (auto& realm : {first, second}) EXPECT_EQ(evaluate(realm, "1 + 1"), "2");
}

TEST_F(RealmThreadsTest, RealmsAreFoundByContextFromAnyThread) {
  JSGlobalContextRef firstContext = first->context->get();
  JSGlobalContextRef secondContext = second->context->get();
  EXPECT_EQ(realmForContext(firstContext), first);
  EXPECT_EQ(realmForContext(secondContext), second);

  // From the first realm's own thread its cache answers for it, never for the other realm.
  std::shared_ptr<Realm> own, other;
  std::atomic<bool> done{false};
  performOnRealm(first, [&] {
    own = realmForContext(firstContext);
    other = realmForContext(secondContext);
    done = true;
  });
  ASSERT_TRUE(dispatch::runMainUntil([&] { return done.load(); }, 5s));
  EXPECT_EQ(own, first);
  EXPECT_EQ(other, second);

  js::GlobalContext stranger;
  EXPECT_EQ(realmForContext(stranger.get()), nullptr);
}

TEST_F(RealmThreadsTest, WaitersWakeInOrderWithOneDeliveryPerRealm) {
  const double a1 = wait(first, block, 8);
  const double b1 = wait(second, block, 8);
  wait(first, otherBlock, 8);  // another block
  wait(first, block, 12);      // another word
  const double a2 = wait(first, block, 8);
  const double a3 = wait(first, block, 8);

  EXPECT_EQ(notifyWaiters(&block, 8, 0), 0u);  // a limit of 0 takes none
  EXPECT_EQ(notifyWaiters(&block, 8, 1), 1u);  // the oldest only
  ASSERT_TRUE(eventually(first, "wakeups.length === 1"));
  EXPECT_EQ(evaluate(first, "wakeups.join(' ')"), std::to_string(int(a1)));

  EXPECT_EQ(notifyWaiters(&block, 8, waiterLimitOf(std::numeric_limits<double>::infinity())), 3u);
  ASSERT_TRUE(eventually(first, "wakeups.length === 2"));
  ASSERT_TRUE(eventually(second, "wakeups.length === 1"));
  // Wakes and completions reach a realm in order: any other has run before this evaluation.
  EXPECT_EQ(evaluate(first, "wakeups.join(' ')"),
            std::to_string(int(a1)) + " " + std::to_string(int(a2)) + "+" + std::to_string(int(a3)));
  EXPECT_EQ(evaluate(second, "wakeups.join(' ')"), std::to_string(int(b1)));
  EXPECT_EQ(notifyWaiters(&block, 8, 10), 0u);
  EXPECT_EQ(notifyWaiters(&block, 12, 10), 1u);
  EXPECT_EQ(notifyWaiters(&otherBlock, 8, 10), 1u);
}

TEST_F(RealmThreadsTest, WaitersOfAGoneRealmAreCountedButNotWoken) {
  wait(second, block, 0);
  const double kept = wait(first, block, 0);
  // Stopping a realm removes its waiters; one registered for a realm that then goes
  // (held weakly) stays until a notify counts it.
  host->stopRealm(second);
  ASSERT_TRUE(waitEnded(second));
  {
    auto shortLived = std::make_shared<Realm>();
    wait(shortLived, block, 0);
  }
  EXPECT_EQ(notifyWaiters(&block, 0, 10), 2u);  // first's waiter and the gone one
  ASSERT_TRUE(eventually(first, "wakeups.length === 1"));
  EXPECT_EQ(evaluate(first, "wakeups[0]"), std::to_string(int(kept)));
  EXPECT_FALSE(removeSharedWaiter(kept));
}

TEST_F(RealmThreadsTest, UnwaitRemovesAWaiterWhoeverRegisteredIt) {
  const double token = wait(first, block, 4);
  EXPECT_TRUE(removeSharedWaiter(token));
  EXPECT_FALSE(removeSharedWaiter(token));
  EXPECT_EQ(notifyWaiters(&block, 4, 10), 0u);
  // The condition is checked under the list's mutex; a false one registers nothing.
  EXPECT_FALSE(addSharedWaiter(&block, 4, first, [] { return false; }));
}

TEST_F(RealmThreadsTest, TransferredBuffersArriveWithTheSameBytes) {
  // Copied on the sending realm's thread, handed over, rebuilt in the receiver.
  std::promise<TransferBuffers> copied;
  performOnRealm(first, [&] {
    auto value = first->context->evaluate(
        "[new Uint8Array([1, 2, 3, 250]).buffer, "
        "new Uint16Array([0x0102, 0x0304, 0x0506]).subarray(1)]");
    copied.set_value(copyTransferBuffers(first->context->get(), value.value));
  });
  auto future = copied.get_future();
  ASSERT_TRUE(dispatch::runMainUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 5s));
  TransferBuffers buffers = future.get();

  const std::string json = R"({"hello":"worker"})";
  deliverToWorker(second, reserveQueuePlace(second, json, buffers), json, buffers);
  ASSERT_TRUE(eventually(second, "messages.length === 1"));
  EXPECT_EQ(evaluate(second,
                     "JSON.stringify([messages[0].kind, messages[0].ident, messages[0].data, "
                     "messages[0].buffers.map(b => Array.from(new Uint8Array(b)))])"),
            R"(["w",0,{"hello":"worker"},[[1,2,3,250],[4,3,6,5]]])");

  auto sender = std::make_shared<Realm>();  // a worker, as far as its parent can tell
  sender->workerId = 7;
  deliverWorkerMessage(first, reserveQueuePlace(first, "[1]", buffers), "[1]", buffers, "e", sender);
  ASSERT_TRUE(eventually(first, "workerMessages.length === 1"));
  EXPECT_EQ(evaluate(first,
                     "JSON.stringify([workerMessages[0].workerId, workerMessages[0].data, "
                     "workerMessages[0].kind, new Uint8Array(workerMessages[0].buffers[0])[3]])"),
            R"([7,[1],"e",250])");
}

TEST_F(RealmThreadsTest, BroadcastsCarryTheSendersOrigin) {
  second->origin = "https://sender.test";
  deliverBroadcast(first, 5, R"("ping")", second);
  ASSERT_TRUE(eventually(first, "messages.length === 1"));
  EXPECT_EQ(evaluate(first, "JSON.stringify(messages[0])"),
            R"({"kind":"b","ident":5,"data":"ping","buffers":[],"origin":"https://sender.test"})");
}

TEST_F(RealmThreadsTest, BitmapsAreAnnouncedAfterTheirPixelsAreConverted) {
  auto pixels =
      std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{10, 20, 30, 255, 5, 5, 5, 0, 64, 0, 0, 128});
  announceBitmap(first, 3, 3, 1, R"({"k":1})", pixels, true);
  auto told = [&] {
    for (auto& call : page->calls())
      if (call.call == "__tarvoWorkerHost.bitmap(i, w, h, j)") return std::optional<Told>(call);
    return std::optional<Told>();
  };
  ASSERT_TRUE(dispatch::runMainUntil([&] { return told().has_value(); }, 5s));
  EXPECT_EQ(told()->session, "session-1");
  EXPECT_EQ(told()->args, (nlohmann::json{{"i", 3}, {"w", 3}, {"h", 1}, {"j", R"({"k":1})"}}));
  EXPECT_EQ(*pixels, (std::vector<uint8_t>{10, 20, 30, 255, 0, 0, 0, 0, 128, 0, 0, 128}));

  // A realm that closed first is not announced.
  host->stopRealm(second);
  auto closedPixels = std::make_shared<std::vector<uint8_t>>(4);
  std::weak_ptr<std::vector<uint8_t>> announced = closedPixels;
  announceBitmap(second, 4, 1, 1, "{}", std::move(closedPixels), false);
  // The announcement lets its pixels go once it has run, and whatever it told the page is
  // queued on the main queue before a marker queued after that.
  ASSERT_TRUE(dispatch::runMainUntil([&] { return announced.expired(); }, 5s));
  bool marker = false;
  dispatch::mainQueue().async([&] { marker = true; });
  ASSERT_TRUE(dispatch::runMainUntil([&] { return marker; }, 5s));
  for (auto& call : page->calls()) EXPECT_NE(call.args.value("i", 0), 4);
}

TEST_F(RealmThreadsTest, PendingCallbacksRunOnceAndReportTheirErrors) {
  auto entry = std::make_shared<PendingPageRequest>();
  std::atomic<int> step{0};
  performOnRealm(first, [&] {
    JSContextRef ctx = first->context->get();
    auto made = first->context->evaluate(
        "globalThis.answers = []; globalThis.errors = [];"
        "(a, b) => { answers.push(a + b); if (a === 'x') throw new Error('callback failed') }");
    first->reportError = js::ProtectedValue(ctx, first->context->evaluate("(e) => errors.push(String(e))").value);
    entry->realm = first;
    entry->callback = js::ProtectedValue(ctx, made.value);
    step = 1;
  });
  ASSERT_TRUE(dispatch::runMainUntil([&] { return step.load() == 1; }, 5s));
  {
    std::lock_guard lock(host->pageFetches.lock);
    host->pageFetches.entries[1] = entry;
  }
  auto complete = [&](std::string first_argument) {
    performOnRealm(first, [&, first_argument] {
      completePageRequest(
          host->pageFetches, 1, entry, first,
          [&](JSContextRef ctx, size_t index) { return js::makeString(ctx, index == 0 ? first_argument : "!"); }, 2);
    });
  };
  complete("x");
  complete("y");  // the entry was taken by the first delivery
  ASSERT_TRUE(eventually(first, "answers.length === 1"));
  // Wakes and completions reach a realm in order: any other has run before this evaluation.
  EXPECT_EQ(evaluate(first, "answers.join() + '|' + errors.join()"), "x!|Error: callback failed");
  EXPECT_FALSE(entry->callback);
}

}  // namespace
}  // namespace tarvo::realm::testing
