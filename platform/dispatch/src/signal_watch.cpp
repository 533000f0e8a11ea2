/*
 * Delivers a Unix signal as an ordinary callback on the main context, so the handler is not bound
 * by the limits of a real signal handler.
 */
#include "tarvo/dispatch/signal_watch.h"

#include <glib-unix.h>

#include <csignal>
#include <mutex>
#include <stdexcept>
#include <string>

#include "main_source.h"

namespace tarvo::dispatch {

struct SignalWatch::State {
  std::mutex mutex;
  detail::MainSource source;
};

// These are the signals g_unix_signal_source_new accepts.
bool SignalWatch::watchable(int signum) {
  switch (signum) {
    case SIGHUP:
    case SIGINT:
    case SIGTERM:
    case SIGUSR1:
    case SIGUSR2:
    case SIGWINCH: return true;
    default: return false;
  }
}

SignalWatch::SignalWatch(int signum, std::function<void()> handler) : state_(std::make_shared<State>()) {
  // Checked before the source is created, so a refused signal attaches nothing.
  if (!watchable(signum)) throw std::invalid_argument("signal " + std::to_string(signum) + " cannot be watched");
  std::lock_guard lock(state_->mutex);
  state_->source = detail::attachSource(g_unix_signal_source_new(signum), [handler = std::move(handler)] {
    handler();
    // Keeps the source for later signals; several arriving before it is dispatched may lead to a
    // single call.
    return true;
  });
}

SignalWatch::~SignalWatch() { cancel(); }

SignalWatch::SignalWatch(SignalWatch&&) noexcept = default;

SignalWatch& SignalWatch::operator=(SignalWatch&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

void SignalWatch::cancel() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  // The State stays, and a second cancel finds the source already empty.
  state_->source.reset();
}

}  // namespace tarvo::dispatch
