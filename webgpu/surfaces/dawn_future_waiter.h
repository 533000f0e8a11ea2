#pragma once
// A thread that blocks in Dawn's own wait on the futures of promises that await Dawn, once
// the realm thread has stopped asking about them itself (gpu_wait.h, kPollFor). Their
// callbacks allow spontaneous delivery: Dawn runs them on this thread the moment the work
// finishes, and they hand their answers to the realm's completion sink, which wakes the
// realm. This thread does not poll: after an answer it stays awake half a millisecond for the
// next future (a script awaiting one map usually asks for another), then sleeps until given one.
//
// Waiting touches the devices from a second thread, so realm devices are made with Dawn's
// implicit device synchronization (adapter_device.cpp).

#include <webgpu/webgpu.h>

#include "tarvo/webgpu/dawn_handle.h"
#include "tarvo/webgpu/thread_state.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvo::webgpu {

class DawnFutureWaiter {
 public:
  // Called on the waiter's thread with a promise whose future Dawn refused to wait on; the
  // realm then looks for its answer another way.
  using Refused = std::function<void(GpuPromiseId)>;

  DawnFutureWaiter(WGPUInstance instance, Refused refused);
  // Stops after the wait in progress, at most one slice.
  ~DawnFutureWaiter();
  DawnFutureWaiter(const DawnFutureWaiter&) = delete;
  DawnFutureWaiter& operator=(const DawnFutureWaiter&) = delete;

  // Any thread. A future given while a wait is in progress joins the next one, at most one
  // slice later; work queued after the awaited work finishes after it anyway.
  void watch(WGPUFuture future, GpuPromiseId promise);

  // How long one wait lasts before the waiter takes in the futures given meanwhile.
  static constexpr std::chrono::milliseconds kWaitSlice{2};
  // How long the waiter stays awake for a next future after an answer.
  static constexpr std::chrono::microseconds kStayAwake{500};
  // The most futures one wait takes (the instance's timed-wait limit).
  static constexpr size_t kMostPerWait = 64;

 private:
  struct Watched {
    WGPUFuture future;
    GpuPromiseId promise;
  };
  void run();

  InstanceHandle instance_;
  Refused refused_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Watched> watched_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tarvo::webgpu
