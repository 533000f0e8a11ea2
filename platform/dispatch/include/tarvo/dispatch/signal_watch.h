#pragma once
// Delivers a Unix signal to a handler on the main context (never inside the signal
// handler itself). Supported signals: SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGWINCH.

#include <functional>
#include <memory>

namespace tarvo::dispatch {

class SignalWatch {
 public:
  SignalWatch() = default;
  // Throws std::invalid_argument for a signal that cannot be watched.
  SignalWatch(int signum, std::function<void()> handler);
  ~SignalWatch();
  SignalWatch(SignalWatch&&) noexcept;
  SignalWatch& operator=(SignalWatch&&) noexcept;
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  void cancel();
  static bool watchable(int signum);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarvo::dispatch
