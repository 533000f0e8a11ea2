/*
 * Keeps the counter and its waiting listeners under one lock. Listener blocks are handed to the
 * shared serial queue after the lock is released, so they never run inside signal or
 * notifyListener.
 */
#include "tarvo/gpu/counter_fence.h"

#include "tarvo/dispatch/queue.h"

namespace tarvo::gpu {

namespace {

// Every fence's listeners run here, one at a time; made on first use, kept for the process.
dispatch::SerialQueue& fenceQueue() {
  static dispatch::SerialQueue queue("tarvo.surface-fences");
  return queue;
}

}

uint64_t CounterFence::signaledValue() const {
  std::lock_guard lock(m_lock);
  return m_value;
}

void CounterFence::signal(uint64_t value) {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(m_lock);
    // An equal value returns too: its listeners were already taken out when the counter first
    // reached it.
    if (value <= m_value) return;
    m_value = value;
    std::erase_if(m_listeners, [&](auto& listener) {
      if (listener.first > m_value) return false;
      due.push_back(std::move(listener.second));
      return true;
    });
  }
  m_changed.notify_all();
  for (auto& block : due) fenceQueue().async(std::move(block));
}

void CounterFence::notifyListener(uint64_t value, std::function<void()> block) {
  {
    std::lock_guard lock(m_lock);
    // Test and insertion share one hold of the lock; otherwise a signal between them could leave
    // the listener waiting for a value already passed.
    if (m_value < value) {
      m_listeners.emplace_back(value, std::move(block));
      return;
    }
  }
  fenceQueue().async(std::move(block));
}

bool CounterFence::waitUntilSignaled(uint64_t value, std::chrono::milliseconds limit) const {
  std::unique_lock lock(m_lock);
  return m_changed.wait_for(lock, limit, [&] { return m_value >= value; });
}

}  // namespace tarvo::gpu
