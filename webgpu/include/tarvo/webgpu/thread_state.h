#pragma once
// The WebGPU state of one realm thread, and the promises it has not settled yet.

#include "tarvo/webgpu/completion_sink.h"
#include "tarvo/webgpu/dawn_handle.h"
#include "tarvo/webgpu/gpu_object.h"

#include <JavaScriptCore/JavaScript.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tarvo::webgpu {

// The resolve and reject functions of one pending promise, protected while the pair exists.
struct GpuPromise {
  GpuPromise(JSContextRef ctx, JSObjectRef resolve, JSObjectRef reject);
  ~GpuPromise();
  GpuPromise(const GpuPromise&) = delete;
  GpuPromise& operator=(const GpuPromise&) = delete;

  JSGlobalContextRef context;
  JSObjectRef resolve;
  JSObjectRef reject;
};

// Completions name their promise by a number that is never reused, so one that arrives after the
// realm dropped its promises (or after a new promise took the same memory) finds nothing.
using GpuPromiseId = uint64_t;

// A shared-surface import whose access has not ended yet: its texture and the queue whose work
// reads it. Dropped without being ended, it runs its release at once.
struct SurfaceAccess {
  QueueHandle queue;
  TextureHandle texture;
  std::function<void()> release;
  ~SurfaceAccess() {
    if (release) release();
  }
  SurfaceAccess() = default;
  SurfaceAccess(SurfaceAccess&& other) noexcept
      : queue(std::move(other.queue)),
        texture(std::move(other.texture)),
        release(std::exchange(other.release, nullptr)) {}
  SurfaceAccess& operator=(SurfaceAccess&&) = delete;
};

// GPU work whose callback this realm thread delivers, and when the realm stops waking for it.
struct AwaitedGpuWork {
  std::string what;
  std::shared_ptr<std::atomic<bool>> finished;
  std::chrono::steady_clock::time_point deadline;
};

class DawnFutureWaiter;

// The future of a promise that this realm thread asks Dawn about itself, until `handOverAt`.
struct PolledFuture {
  WGPUFuture future;
  GpuPromiseId promise;
  std::chrono::steady_clock::time_point handOverAt;
};

struct WebGpuThreadState {
  WebGpuThreadState();
  ~WebGpuThreadState();
  WebGpuThreadState(const WebGpuThreadState&) = delete;
  WebGpuThreadState& operator=(const WebGpuThreadState&) = delete;
  void releaseClasses();

  InstanceHandle instance;
  CompletionSink completionSink;
  JSGlobalContextRef context = nullptr;
  std::vector<GpuObject*> presentedContexts;
  std::vector<JSValueRef> protectedValues;
  std::vector<SurfaceAccess> importedSurfaces;
  std::vector<AwaitedGpuWork> awaitedWork;
  // Promises whose answer comes from Dawn (a map, work done, an error scope, an async
  // pipeline): while one is pending the realm keeps waking to let Dawn report, idle or not.
  std::vector<GpuPromiseId> promisesAwaitingDawn;
  // Blocks in Dawn's wait on the futures of promises awaiting Dawn; made on first use, and only
  // while every device of the realm takes Dawn's device lock.
  std::shared_ptr<DawnFutureWaiter> futureWaiter;
  // Futures of young promises, asked about by the realm's run loop before it waits (at most
  // kMostPolled); each goes to the waiter when it is no longer young.
  std::vector<PolledFuture> polledFutures;
  std::vector<WGPUFutureWaitInfo> pollScratch;  // kept between polls, so a poll allocates nothing
  bool runLoopPolls = false;                    // this thread's run loop calls pollWebGpuAnswers before it waits
  bool devicesAllowOtherThreads = true;
  bool wakeScheduled = false;
  // Wakes still on their way when the realm closed its WebGPU state find it gone.
  std::shared_ptr<char> wakeToken;
  std::unordered_map<GpuPromiseId, std::unique_ptr<GpuPromise>> pendingPromises;
  std::array<JSClassRef, kGpuKindCount> classes{};
  // The records of the script objects made from these classes and not yet finalized: a value is
  // a WebGPU object when its private data is one of them. One look-up here instead of asking
  // the engine about each of the twenty classes, which takes its lock for every question.
  std::unordered_set<const GpuObject*> liveRecords;
  // ArrayBuffer.prototype.transfer as it was before any script ran (protected): detaches the
  // ArrayBuffers of mapped ranges.
  JSObjectRef arrayBufferTransfer = nullptr;
  // Buffers whose mapped ranges are still handed out; closing the realm ends them.
  std::unordered_set<GpuObject*> mappedBuffers;
  // ArrayBuffers of ranges whose buffer object was collected; finalizers may not unprotect them,
  // so the next buffer method or the realm's close does.
  std::vector<JSObjectRef> orphanedRanges;
  GpuPromiseId nextPromiseId = 1;
};

// This thread's state, made on first use and destroyed when the thread exits.
WebGpuThreadState& webGpuThreadState();

struct NewGpuPromise {
  JSObjectRef promise;
  GpuPromiseId id;
};
// A deferred promise whose resolving functions wait in the thread's pending set.
NewGpuPromise newGpuPromise(JSContextRef ctx);

// Resolves (ok) or rejects the pending promise with one value. False when the promise is no
// longer pending (settled already, or dropped when the realm closed its WebGPU state).
bool settleGpuPromise(GpuPromiseId id, bool ok, JSValueRef value);
bool isGpuPromisePending(GpuPromiseId id);

// A new script object of the kind's class that owns the record.
JSObjectRef wrapGpuObject(JSContextRef ctx, std::unique_ptr<GpuObject> record);

}  // namespace tarvo::webgpu
