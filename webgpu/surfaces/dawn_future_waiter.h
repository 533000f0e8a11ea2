#pragma once
// A thread that blocks in Dawn's own wait on the futures of promises that await Dawn. Their
// callbacks allow spontaneous delivery: Dawn runs them on this thread the moment the work
// finishes, and they hand their answers to the realm's completion sink, which wakes the
// realm. A fresh future is first polled without a timeout for up to a millisecond (a map or a
// copy usually finishes within that, and a driver's wake of a sleeping waiter costs about as
// much as the work); after that the waiter sleeps in Dawn's wait. After an answer it stays
// awake half a millisecond for the next future (a script awaiting one map usually asks for
// another), then sleeps until given one.
//
// Waiting touches the devices from a second thread, so realm devices are made with Dawn's
// implicit device synchronization (adapter_device.cpp).

#include <webgpu/webgpu.h>

#include "tarvo/webgpu/dawn_handle.h"
#include "tarvo/webgpu/thread_state.h"

#include <atomic>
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
  // Any thread: whether a future given has not completed yet.
  bool watching() const { return watching_.load(std::memory_order_relaxed) > 0; }

  // How long one wait lasts before the waiter takes in the futures given meanwhile.
  static constexpr std::chrono::milliseconds kWaitSlice{2};
  // How long the waiter polls a fresh future's completion before it sleeps in Dawn's wait.
  static constexpr std::chrono::microseconds kPollFor{1000};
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
  std::atomic<size_t> watching_{0};  // watched_.size(), for readers without the lock
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tarvo::webgpu
