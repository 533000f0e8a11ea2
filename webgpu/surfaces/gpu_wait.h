#pragma once
// Blocking waits on GPU work with a finite limit: a lost device or a stuck driver ends the wait
// with an error instead of hanging the realm thread for good.

#include <webgpu/webgpu.h>

#include <chrono>
#include <string_view>

namespace tarvo::webgpu {

inline constexpr std::chrono::milliseconds kGpuWaitLimit{5000};

// Blocks on `instance` until `future` completes (its callback has then run), at most `limit`.
// False when the limit passed or the wait itself failed.
bool waitForGpu(WGPUInstance instance, WGPUFuture future, std::chrono::nanoseconds limit = kGpuWaitLimit);

// Dawn reports a spontaneous callback when something waits on its future or processes events; a
// pool thread waits here, so the callback runs without the realm running another task. `what`
// names the work in the log line written when the limit passes first (the callback still runs
// later, when Dawn gets to it).
void awaitOffThread(WGPUInstance instance, std::string_view what, WGPUFuture future);

}  // namespace tarvo::webgpu
