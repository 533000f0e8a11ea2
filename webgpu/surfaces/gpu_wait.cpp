#include "gpu_wait.h"

#include "tarvo/webgpu/dawn_handle.h"
#include "tarvo/webgpu/webgpu_log.h"

#include <tarvo/dispatch/queue.h>

#include <string>

namespace tarvo::webgpu {

bool waitForGpu(WGPUInstance instance, WGPUFuture future, std::chrono::nanoseconds limit) {
  if (!instance || !future.id) return false;
  WGPUFutureWaitInfo info{future, false};
  const WGPUWaitStatus status = wgpuInstanceWaitAny(instance, 1, &info, uint64_t(limit.count()));
  return status == WGPUWaitStatus_Success && info.completed;
}

}  // namespace tarvo::webgpu

namespace tarvo::webgpu {

void awaitOffThread(WGPUInstance instance, std::string_view what, WGPUFuture future) {
  if (!instance || !future.id) return;
  dispatch::globalQueue().async([instance = InstanceHandle::share(instance), future, what = std::string(what)] {
    if (!waitForGpu(instance.get(), future)) logWebGpu("webgpu: " + what + " did not finish in time");
  });
}

}  // namespace tarvo::webgpu
