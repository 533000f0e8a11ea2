// Waiting for what a started program does on its own time: a window moved, a fade finished.
// A deadline, not a count of attempts, so a busy machine gets the time it needs.
#pragma once

#include <chrono>
#include <thread>

namespace tarvo::test {

// Checks `settled` until it holds or `limit` has passed; whether it held.
template <typename Check>
bool settlesWithin(std::chrono::milliseconds limit, Check&& settled,
                   std::chrono::milliseconds interval = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!settled()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace tarvo::test
