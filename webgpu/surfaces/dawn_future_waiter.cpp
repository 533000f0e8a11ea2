#include "dawn_future_waiter.h"

#include <algorithm>

namespace tarvo::webgpu {

DawnFutureWaiter::DawnFutureWaiter(WGPUInstance instance, Refused refused)
    : instance_(InstanceHandle::share(instance)), refused_(std::move(refused)), thread_([this] { run(); }) {}

DawnFutureWaiter::~DawnFutureWaiter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_one();
  thread_.join();
}

void DawnFutureWaiter::watch(WGPUFuture future, GpuPromiseId promise) {
  {
    std::lock_guard lock(mutex_);
    watched_.push_back({future, promise});
  }
  changed_.notify_one();
}

void DawnFutureWaiter::run() {
  std::vector<WGPUFutureWaitInfo> waits;
  std::unique_lock lock(mutex_);
  bool answered = false;
  for (;;) {
    if (answered) {
      // A script that awaits one answer usually asks the next right away: stay awake for it a
      // moment rather than be woken again, which under load takes longer than the GPU work.
      const auto until = std::chrono::steady_clock::now() + kStayAwake;
      while (watched_.empty() && !stopping_ && std::chrono::steady_clock::now() < until) {
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
      }
    }
    changed_.wait(lock, [&] { return stopping_ || !watched_.empty(); });
    if (stopping_) return;
    waits.clear();
    for (size_t i = 0; i < watched_.size() && i < kMostPerWait; ++i) waits.push_back({watched_[i].future, false});
    lock.unlock();
    const auto slice = std::chrono::duration_cast<std::chrono::nanoseconds>(kWaitSlice).count();
    WGPUWaitStatus status = wgpuInstanceWaitAny(instance_.get(), waits.size(), waits.data(), uint64_t(slice));
    // Dawn may refuse a timed wait on futures of several sources at once: wait on the oldest
    // alone, which it can always take or refuses for good.
    if (status == WGPUWaitStatus_Error && waits.size() > 1) {
      waits.resize(1);
      status = wgpuInstanceWaitAny(instance_.get(), 1, waits.data(), uint64_t(slice));
    }
    lock.lock();
    answered = false;
    std::vector<GpuPromiseId> refused;
    for (const WGPUFutureWaitInfo& wait : waits) {
      const bool done = wait.completed;
      const bool dropped = !done && status == WGPUWaitStatus_Error;
      if (!done && !dropped) continue;
      answered = answered || done;
      auto found = std::find_if(watched_.begin(), watched_.end(),
                                [&](const Watched& watched) { return watched.future.id == wait.future.id; });
      if (found == watched_.end()) continue;
      if (dropped) refused.push_back(found->promise);
      watched_.erase(found);
    }
    if (refused.empty()) continue;
    lock.unlock();
    for (GpuPromiseId promise : refused) refused_(promise);
    lock.lock();
  }
}

}  // namespace tarvo::webgpu
