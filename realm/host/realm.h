// One JavaScript realm: a global context on a thread and run loop of its own.
#pragma once

#include <atomic>
#include <cmath>
#include <concepts>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "js/GlobalContext.h"
#include "js/ScriptTurns.h"
#include "js/Value.h"
#include "realm/host/run_loop.h"
#include "realm/protocols/display_link.h"

namespace tarvo::realm {

class TarvoRealmHost;
class CameraRuntime;
class SurfaceLayerHandle;
class SyncPort;

// Orders script ids by value (1 and 1.0 are one id); NaN is one id of its own, first.
struct ScriptIdLess {
  bool operator()(double a, double b) const {
    if (std::isnan(a)) return !std::isnan(b);
    if (std::isnan(b)) return false;
    return a < b;
  }
};

template <typename Value>
using ScriptIdMap = std::map<double, Value, ScriptIdLess>;

struct Realm {
  bool ownsCamera = false;
  std::atomic<bool> closed{false};
  bool stopped = false;
  bool compositor = false;
  bool shares = false;
  std::atomic<bool> inTask{false};
  // The loop thread's own: a batch of its deliveries holds the engine's lock for all of them.
  bool engineHeld = false;
  bool framed = false;
  int32_t workerId = 0;
  std::shared_ptr<RealmRunLoop> runLoop;
  pthread_t thread{};
  std::unique_ptr<js::GlobalContext> context;
  // Each turn of the run loop as one script entry, so stopping the realm also ends
  // microtask chains; made with the context, gone before it.
  std::unique_ptr<js::ScriptTurns> turns;
  js::ProtectedValue deliver, workerMessage, fireTimer, frame, woke, reportError;
  // The "w" of every worker message's delivery, made once.
  js::ProtectedValue workerKind;
  std::weak_ptr<Realm> parent;
  std::shared_ptr<CameraRuntime> camera;
  std::string pageSession, name, origin;
  std::weak_ptr<TarvoRealmHost> host;
  double busy = 0, busySinceCollect = 0;
  RunLoopTimer collect;
  std::shared_ptr<DisplayLink> link;
  ScriptIdMap<std::shared_ptr<SurfaceLayerHandle>> layers;
  ScriptIdMap<RunLoopTimer> timers;
  ScriptIdMap<std::shared_ptr<Realm>> workers;
  // Armed synchronous ports; its mutex is also the lock of the realm's close.
  std::mutex syncPortsLock;
  ScriptIdMap<std::shared_ptr<SyncPort>> syncPorts;
  std::mutex gpuCompletionsLock;
  std::vector<std::function<void()>> gpuCompletions;
  // Messages from other realms queued on this realm's loop and not yet delivered, with their
  // bytes: bounded, so a runaway producer meets an error instead of exhausting memory.
  std::atomic<size_t> queuedMessages{0};
  std::atomic<size_t> queuedBytes{0};

  // Not in the realm's record on other systems: what the thread learnt at start, and a
  // signal that the thread has ended, so owners and tests can wait for it.
  std::string url;
  size_t stackBytes = 0;
  std::mutex endLock;
  std::condition_variable endSignal;
  bool ended = false;

  // Waits until the realm thread has finished its last step; false on timeout.
  bool waitEnded(std::chrono::milliseconds timeout) {
    std::unique_lock lock(endLock);
    return endSignal.wait_for(lock, timeout, [&] { return ended; });
  }
};

// Runs `task` as a realm task on the realm's thread when the realm is present and still
// open then; never runs it synchronously. The task is queued as it is, in one allocation
// (a message's delivery is one of these per message).
void performOnRealm(const std::shared_ptr<Realm>& realm, dispatch::Task task);
// One task on the calling realm thread: busy-time accounting, after-task work, idle
// collection arming.
void runRealmTask(const std::shared_ptr<Realm>& realm, const std::function<void()>& task);
// The same for a callable not yet made a task: it goes into the queued task itself, so that a
// delivery costs one allocation rather than one for it and one for the task wrapping it.
template <class F>
requires(!std::same_as<std::decay_t<F>, dispatch::Task> &&
         std::invocable<std::decay_t<F>&>) void performOnRealm(const std::shared_ptr<Realm>& realm, F&& task) {
  if (!realm || realm->closed.load()) return;
  realm->runLoop->asyncBatched([weak = std::weak_ptr<Realm>(realm), task = std::forward<F>(task)]() mutable {
    auto target = weak.lock();
    if (target && !target->closed.load()) runRealmTask(target, [&task] { task(); });
  });
}
// Runs a stretch of the realm's queued tasks (its loop's batch scope) with the engine's lock
// held once for all of them: each task's own engine calls then nest in it. Tasks queued
// straight on the loop (a realm's start and end) run outside any batch.
void runTaskBatch(const std::shared_ptr<Realm>& realm, const std::function<void()>& batch);

// Calls a script entry point of the realm on its thread; an exception goes to the
// context's exception handler. Answers the result, or nullptr after an exception.
JSValueRef callEntryPoint(Realm& realm, const js::ProtectedValue& entry, std::initializer_list<JSValueRef> arguments);

}  // namespace tarvo::realm
