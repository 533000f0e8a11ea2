#pragma once
// Waits on GPU work with a finite limit: a lost device or a stuck driver ends the wait with an
// error instead of hanging the realm thread for good.
//
// Dawn objects of one device may be used by one thread at a time, so every call for a realm's
// devices, the callbacks of its copies included, runs on the realm thread. The copies' callbacks
// use the AllowProcessEvents mode and run inside `deliverGpuWork`; while such work is awaited the
// realm is woken through its completion sink to deliver it.

#include <webgpu/webgpu.h>

#include "tarvo/webgpu/thread_state.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>

namespace tarvo::webgpu {

inline constexpr std::chrono::milliseconds kGpuWaitLimit{5000};

// Blocks on `instance` until `future` completes (its callback has then run), at most `limit`.
// False when the limit passed or the wait itself failed.
bool waitForGpu(WGPUInstance instance, WGPUFuture future, std::chrono::nanoseconds limit = kGpuWaitLimit);

// Set by a callback once it has run.
using GpuWorkFinished = std::shared_ptr<std::atomic<bool>>;

// Keeps this realm waking until the callback behind `finished` has run, at most kGpuWaitLimit;
// then `what` is logged and the realm stops waking for it (a later delivery still runs the
// callback when Dawn gets to it). Call on the realm thread, right after registering the callback.
void awaitOnRealmThread(std::string_view what, GpuWorkFinished finished);

// How long a promise's future is asked about by the realm thread itself, without a wait,
// before the waiting thread takes it over; and how many are asked about at once.
inline constexpr std::chrono::microseconds kPollFor{500};
inline constexpr size_t kMostPolled = 64;

// Sees that the pending promise settles, for as long as that takes: a script that awaits a map
// or work done and has nothing else to run must still see it. The promise's callback must allow
// spontaneous delivery. For kPollFor the realm's run loop asks Dawn about `future` without
// waiting before it sleeps (pollWebGpuAnswers), so a quick answer reaches the script without
// a thread's wake; then a thread blocks in Dawn's wait on it and the callback wakes the realm
// with its answer. Without a future the realm keeps waking to let Dawn report. Call on the
// realm thread right after handing the promise's callback to Dawn.
void awaitPromiseFromDawn(GpuPromiseId promise, WGPUFuture future);

// Realm thread: lets this thread's Dawn instance run the callbacks of finished work, and wakes
// the realm again later while awaited work or promises awaiting Dawn remain.
void deliverGpuWork();

// Realm thread, at the realm's WebGPU close, after the devices are destroyed: stops waking for
// awaited work and ends the thread that waits on futures.
void forgetAwaitedGpuWork();

}  // namespace tarvo::webgpu
