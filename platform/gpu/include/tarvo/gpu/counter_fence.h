#pragma once
// A fence shared by devices and threads: a 64-bit counter that only rises, with listeners told
// on one process-wide serial queue when it reaches their value, and blocking waits with a limit.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tarvo::gpu {

class CounterFence {
 public:
  static std::shared_ptr<CounterFence> create() { return std::shared_ptr<CounterFence>(new CounterFence); }

  uint64_t signaledValue() const;
  // Raises the counter to `value` (a lower value leaves it as it is) and tells the listeners
  // and waiters whose value it reached.
  void signal(uint64_t value);
  // Runs `block` on the fence queue once the counter reaches `value`, soon when it has already.
  void notifyListener(uint64_t value, std::function<void()> block);
  // Blocks until the counter reaches `value`; false when `limit` passed first.
  bool waitUntilSignaled(uint64_t value, std::chrono::milliseconds limit) const;

 private:
  CounterFence() = default;
  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  uint64_t m_value{0};
  std::vector<std::pair<uint64_t, std::function<void()>>> m_listeners;
};

}  // namespace tarvo::gpu
