#include "gpu_wait.h"

#include "dawn_future_waiter.h"

#include "tarvo/webgpu/thread_state.h"
#include "tarvo/webgpu/web_gpu.h"
#include "tarvo/webgpu/webgpu_log.h"

#include <tarvo/dispatch/queue.h>

#include <string>
#include <thread>

namespace tarvo::webgpu {

bool waitForGpu(WGPUInstance instance, WGPUFuture future, std::chrono::nanoseconds limit) {
  if (!instance || !future.id) return false;
  WGPUFutureWaitInfo info{future, false};
  const WGPUWaitStatus status = wgpuInstanceWaitAny(instance, 1, &info, uint64_t(limit.count()));
  return status == WGPUWaitStatus_Success && info.completed;
}

namespace {

// The token that blocks queued for this realm's WebGPU state check first: it goes when the
// state closes.
std::shared_ptr<char> wakeTokenOf(WebGpuThreadState& state) {
  if (!state.wakeToken) state.wakeToken = std::make_shared<char>();
  return state.wakeToken;
}

// How long a wake waits before it asks the realm to look again: short next to a frame, long
// enough that a realm waiting for a copy does not spin.
constexpr auto kWakeInterval = std::chrono::milliseconds(1);

void scheduleWake(WebGpuThreadState& state) {
  if (state.wakeScheduled || !state.completionSink) return;
  wakeTokenOf(state);
  state.wakeScheduled = true;
  // Only the wait happens off the realm thread; Dawn is called by the block, on the realm.
  dispatch::globalQueue().async([sink = state.completionSink, token = std::weak_ptr<char>(state.wakeToken)] {
    std::this_thread::sleep_for(kWakeInterval);
    sink([token] {
      if (token.expired()) return;  // the realm closed its WebGPU state meanwhile
      webGpuThreadState().wakeScheduled = false;
      deliverGpuWork();
    });
  });
}

void pollForPromise(GpuPromiseId promise) {
  WebGpuThreadState& state = webGpuThreadState();
  if (!isGpuPromisePending(promise)) return;
  state.promisesAwaitingDawn.push_back(promise);
  scheduleWake(state);
}

// The waiting thread waits for it from here on; made on first use.
void handToWaiter(WebGpuThreadState& state, WGPUFuture future, GpuPromiseId promise) {
  if (!state.futureWaiter) {
    // A future Dawn will not wait on goes back to the realm, which then wakes to let Dawn
    // report as it does for promises without one.
    state.futureWaiter = std::make_shared<DawnFutureWaiter>(
        state.instance.get(),
        [sink = state.completionSink, token = std::weak_ptr<char>(wakeTokenOf(state))](GpuPromiseId refused) {
          sink([token, refused] {
            if (!token.expired()) pollForPromise(refused);
          });
        });
  }
  state.futureWaiter->watch(future, promise);
}

}  // namespace

void awaitOnRealmThread(std::string_view what, GpuWorkFinished finished) {
  if (!finished || finished->load()) return;
  WebGpuThreadState& state = webGpuThreadState();
  state.awaitedWork.push_back(
      {std::string(what), std::move(finished), std::chrono::steady_clock::now() + kGpuWaitLimit});
  scheduleWake(state);
}

void awaitPromiseFromDawn(GpuPromiseId promise, WGPUFuture future) {
  WebGpuThreadState& state = webGpuThreadState();
  if (!isGpuPromisePending(promise)) return;  // answered already, inside the call
  if (future.id && state.instance && state.completionSink && state.devicesAllowOtherThreads) {
    // Asked on this thread first, while its loop spins: most answers (a map, a copy) come
    // within a millisecond, and one taken here reaches the script without a thread's wake.
    // Only a loop that has asked for answers before asks again.
    if (state.runLoopPolls && state.polledFutures.size() < kMostPolled) {
      state.polledFutures.push_back({future, promise, std::chrono::steady_clock::now() + kPollFor});
      return;
    }
    handToWaiter(state, future, promise);
    return;
  }
  pollForPromise(promise);
}

bool pollWebGpuAnswers() {
  WebGpuThreadState& state = webGpuThreadState();
  state.runLoopPolls = true;
  if (state.polledFutures.empty()) return false;
  std::vector<WGPUFutureWaitInfo>& waits = state.pollScratch;
  waits.clear();
  for (const PolledFuture& polled : state.polledFutures) waits.push_back({polled.future, false});
  // Completed futures run their callbacks inside the call, which queue the answers.
  const WGPUWaitStatus status = wgpuInstanceWaitAny(state.instance.get(), waits.size(), waits.data(), 0);
  const auto now = std::chrono::steady_clock::now();
  size_t kept = 0;
  for (size_t i = 0; i < state.polledFutures.size(); ++i) {
    const PolledFuture polled = state.polledFutures[i];
    if (waits[i].completed) continue;
    // Older ones, and any Dawn would not poll, are waited for by the waiting thread.
    if (status == WGPUWaitStatus_Error || now >= polled.handOverAt) {
      handToWaiter(state, polled.future, polled.promise);
      continue;
    }
    state.polledFutures[kept++] = polled;
  }
  state.polledFutures.resize(kept);
  return kept > 0;
}

void deliverGpuWork() {
  WebGpuThreadState& state = webGpuThreadState();
  if (state.instance) wgpuInstanceProcessEvents(state.instance.get());
  // Settled promises leave; the callbacks of the others may have been handed to the realm's
  // queue by now and settle them in a task of their own.
  std::erase_if(state.promisesAwaitingDawn, [](GpuPromiseId promise) { return !isGpuPromisePending(promise); });
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(state.awaitedWork, [&](const AwaitedGpuWork& work) {
    if (work.finished->load()) return true;
    if (now < work.deadline) return false;
    logWebGpu("webgpu: " + work.what + " did not finish in time");
    return true;
  });
  if (!state.awaitedWork.empty() || !state.promisesAwaitingDawn.empty()) scheduleWake(state);
}

void forgetAwaitedGpuWork() {
  WebGpuThreadState& state = webGpuThreadState();
  // Joins the waiter: its wait in progress ends within a slice, the devices being gone.
  state.futureWaiter.reset();
  state.polledFutures.clear();
  state.awaitedWork.clear();
  state.promisesAwaitingDawn.clear();
  state.wakeToken.reset();
  state.wakeScheduled = false;
}

}  // namespace tarvo::webgpu
