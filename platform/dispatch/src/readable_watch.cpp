/*
 * Calls a handler on the main context while a descriptor is readable, hung up or in error, until
 * the handler returns false or the watch is cancelled.
 */
#include "tarvo/dispatch/readable_watch.h"

#include "main_source.h"

namespace tarvo::dispatch {

struct ReadableWatch::State {
  detail::MainSource source;
  bool active = true;
};

ReadableWatch::ReadableWatch(int fd, Handler handler) : state_(std::make_shared<State>()) {
  // The source holds the state weakly: a handler that cancels its own watch ends it safely.
  std::weak_ptr<State> weak = state_;
  state_->source = detail::attachFdSource(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                          [weak, handler = std::move(handler)] {
                                            // This local share keeps the State alive through the
                                            // handler, so the write to `active` below stays valid
                                            // even if the handler cancelled the watch and dropped
                                            // the other share.
                                            auto state = weak.lock();
                                            if (!state || !state->active) return false;
                                            const bool keep = handler();
                                            // The watch still holds its State after the source
                                            // ends, so this is what turns active() false.
                                            if (!keep) state->active = false;
                                            return keep;
                                          });
}

ReadableWatch::~ReadableWatch() { cancel(); }

ReadableWatch::ReadableWatch(ReadableWatch&&) noexcept = default;

ReadableWatch& ReadableWatch::operator=(ReadableWatch&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

bool ReadableWatch::active() const { return state_ && state_->active; }

void ReadableWatch::cancel() {
  if (!state_) return;
  state_->active = false;
  state_->source.reset();
  state_.reset();
}

}  // namespace tarvo::dispatch
