// The notification centre pages' web notifications go through. It records each shown
// notification until it is clicked, closed, fails or is replaced by a later one with the
// same scope and tag, and talks to the desktop's notification service through a backend:
// GNotification when a session bus exists, otherwise a backend that only records.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "realm/notifications/tarvo_notifications.h"

namespace tarvo::dispatch {
class SerialQueue;
}

namespace tarvo::realm {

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

class TarvoNotificationCenter final : public TarvoNotifications,
                                      public std::enable_shared_from_this<TarvoNotificationCenter> {
 public:
  static std::shared_ptr<TarvoNotificationCenter> create(std::shared_ptr<UserNotificationBackend> backend);
  // The process's centre over the desktop's notification service.
  static std::shared_ptr<TarvoNotificationCenter> shared();

  std::string permission() override;
  void request(std::function<void(const std::string& permission)> completion) override;
  std::string notify(const std::string& title, const nlohmann::json& options, EventCallback event) override;
  void close(const std::string& identifier) override;

  // The user answered the notification: dismissed ("close") or any other action ("click").
  void respond(const std::string& identifier, bool dismissed);

  static std::string permissionText(UserNotificationBackend::Authorization authorization);

 private:
  using TagKey = std::pair<std::string, std::string>;
  struct Event {
    EventCallback callback;
    std::optional<TagKey> tag;
  };
  explicit TarvoNotificationCenter(std::shared_ptr<UserNotificationBackend> backend);
  EventCallback take(const std::string& identifier);

  std::shared_ptr<UserNotificationBackend> backend_;
  std::recursive_mutex lock_;  // guards both tables; close runs under it when a tag replaces
  std::map<std::string, Event> notifications_;
  std::map<TagKey, std::string> tags_;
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

// The desktop's notification service through GNotification on the default application.
std::shared_ptr<UserNotificationBackend> makeGNotificationBackend();

}  // namespace tarvo::realm
