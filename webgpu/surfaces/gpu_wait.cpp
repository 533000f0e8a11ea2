#include "gpu_wait.h"

namespace tarvo::webgpu {

bool waitForGpu(WGPUInstance instance, WGPUFuture future, std::chrono::nanoseconds limit) {
  if (!instance || !future.id) return false;
  WGPUFutureWaitInfo info{future, false};
  const WGPUWaitStatus status = wgpuInstanceWaitAny(instance, 1, &info, uint64_t(limit.count()));
  return status == WGPUWaitStatus_Success && info.completed;
}

}  // namespace tarvo::webgpu
