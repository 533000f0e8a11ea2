#pragma once
// Blocking waits on GPU work with a finite limit: a lost device or a stuck driver ends the wait
// with an error instead of hanging the realm thread for good.

#include <webgpu/webgpu.h>

#include <chrono>

namespace tarvo::webgpu {

inline constexpr std::chrono::milliseconds kGpuWaitLimit{5000};

// Blocks on `instance` until `future` completes (its callback has then run), at most `limit`.
// False when the limit passed or the wait itself failed.
bool waitForGpu(WGPUInstance instance, WGPUFuture future, std::chrono::nanoseconds limit = kGpuWaitLimit);

}  // namespace tarvo::webgpu
