#pragma once

#include <functional>
#include <thread>

namespace tarvo::js::testing {

// Runs `body` on a fresh thread and waits for it; returns whether that thread differed from ours.
inline bool runOnWorkerThread(const std::function<void()>& body) {
  const auto caller = std::this_thread::get_id();
  bool otherThread = false;
  std::thread worker([&] {
    otherThread = std::this_thread::get_id() != caller;
    body();
  });
  worker.join();
  return otherThread;
}

}  // namespace tarvo::js::testing
