// The notification centre pages' web notifications go through. It records each shown
// notification until it is clicked, closed, fails or is replaced by a later one with the
// same scope and tag, and talks to the desktop's notification service through a backend
// (tarvo/services/user_notifications.h).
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
#include "tarvo/services/user_notifications.h"

namespace tarvo::realm {

using services::RecordingNotificationBackend;
using services::UserNotificationBackend;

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

}  // namespace tarvo::realm
