/*
 * Keeps notifications in memory instead of showing them. The callers' methods and the queue's
 * tasks share one State, guarded by its lock; tasks capture the shared pointer and not the
 * backend. add records at once and only its answer goes through the queue, while authorisation is
 * read or changed when the queued task runs.
 */
#include <mutex>

#include "tarvo/services/user_notifications.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::services {

struct RecordingNotificationBackend::State {
  std::mutex lock;
  Authorization authorization;
  std::vector<Request> shown;
  std::vector<std::string> removed;
};

RecordingNotificationBackend::RecordingNotificationBackend(Authorization authorization)
    : state_(std::make_shared<State>()), queue_(std::make_unique<dispatch::SerialQueue>("notification service")) {
  state_->authorization = authorization;
}

// Defined here because destroying the queue needs the full SerialQueue type.
RecordingNotificationBackend::~RecordingNotificationBackend() = default;

void RecordingNotificationBackend::settings(std::function<void(Authorization)> done) {
  queue_->async([state = state_, done = std::move(done)] {
    Authorization authorization;
    {
      std::lock_guard guard(state->lock);
      authorization = state->authorization;
    }
    // Called after the lock is released, so the callback may use the backend again without
    // deadlock.
    done(authorization);
  });
}

void RecordingNotificationBackend::requestAuthorization(std::function<void()> answered) {
  queue_->async([state = state_, answered = std::move(answered)] {
    {
      std::lock_guard guard(state->lock);
      // Only an undecided state is granted; denied stays denied.
      if (state->authorization == Authorization::notDetermined) state->authorization = Authorization::authorized;
    }
    answered();
  });
}

void RecordingNotificationBackend::add(const Request& request,
                                       std::function<void(std::optional<std::string> error)> done) {
  {
    std::lock_guard guard(state_->lock);
    state_->shown.push_back(request);
  }
  queue_->async([done = std::move(done)] { done(std::nullopt); });
}

void RecordingNotificationBackend::remove(const std::string& identifier) {
  std::lock_guard guard(state_->lock);
  // The request stays in shown; removals are a separate record.
  state_->removed.push_back(identifier);
}

std::vector<UserNotificationBackend::Request> RecordingNotificationBackend::shown() const {
  std::lock_guard guard(state_->lock);
  // Copied while the lock is held.
  return state_->shown;
}

std::vector<std::string> RecordingNotificationBackend::removed() const {
  std::lock_guard guard(state_->lock);
  return state_->removed;
}

void RecordingNotificationBackend::setAuthorization(Authorization authorization) {
  std::lock_guard guard(state_->lock);
  state_->authorization = authorization;
}

}  // namespace tarvo::services
