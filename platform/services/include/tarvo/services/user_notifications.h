// The desktop's notification service: GNotification when a session bus and a registered
// application exist, otherwise a backend that only records what it was asked to show.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::dispatch {
class SerialQueue;
}

namespace tarvo::services {

// The operating system's notification service. Answers arrive on the backend's own
// queue, never on the calling thread's stack.
class UserNotificationBackend {
 public:
  enum class Authorization { notDetermined, denied, authorized };
  struct Request {
    std::string identifier, title, body;
    bool sound = true;
  };
  virtual ~UserNotificationBackend() = default;
  virtual void settings(std::function<void(Authorization)> done) = 0;
  virtual void requestAuthorization(std::function<void()> answered) = 0;
  virtual void add(const Request& request, std::function<void(std::optional<std::string> error)> done) = 0;
  // Withdraws pending and delivered notifications with this identifier.
  virtual void remove(const std::string& identifier) = 0;
};

// Sends nothing anywhere: keeps what was shown, for machines without a session bus.
class RecordingNotificationBackend final : public UserNotificationBackend {
 public:
  explicit RecordingNotificationBackend(Authorization authorization = Authorization::authorized);
  ~RecordingNotificationBackend() override;
  void settings(std::function<void(Authorization)> done) override;
  void requestAuthorization(std::function<void()> answered) override;
  void add(const Request& request, std::function<void(std::optional<std::string> error)> done) override;
  void remove(const std::string& identifier) override;

  std::vector<Request> shown() const;
  std::vector<std::string> removed() const;
  void setAuthorization(Authorization authorization);

 private:
  struct State;
  std::shared_ptr<State> state_;
  // Answers come from a queue of the backend's own, as the desktop service's do. Its
  // tasks hold the state, never the queue, so the queue ends on the owner's thread.
  std::unique_ptr<dispatch::SerialQueue> queue_;
};

// The desktop's notification service through GNotification on the default application;
// `clicked` runs on the main thread with the identifier of a notification the user clicked.
// The recording backend where there is no session bus or registered application.
std::shared_ptr<UserNotificationBackend> makeGNotificationBackend(std::function<void(const std::string&)> clicked);

}  // namespace tarvo::services
