// What pages' notification requests are relayed to: the four operations of the
// notification centre, and the process-wide "TarvoPermissionsChanged" notification.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace tarvo::realm {

class TarvoNotifications {
 public:
  using EventCallback = std::function<void(const std::string& event)>;
  virtual ~TarvoNotifications() = default;
  // "granted", "denied" or "prompt"; waits for the centre's answer.
  virtual std::string permission() = 0;
  // Asks for permission; `completion` gets the permission text afterwards.
  virtual void request(std::function<void(const std::string& permission)> completion) = 0;
  // Shows a notification (options "tag", "scope", "body", "silent"); answers its
  // identifier. `event` hears "show", "click", "close" or "error".
  virtual std::string notify(const std::string& title, const nlohmann::json& options, EventCallback event) = 0;
  virtual void close(const std::string& identifier) = 0;
};

// A registration that ends when destroyed.
class PermissionsObservation {
 public:
  virtual ~PermissionsObservation() = default;
};

// "TarvoPermissionsChanged": observers run on the main thread, posted from any thread.
std::unique_ptr<PermissionsObservation> observePermissionsChanged(std::function<void()> changed);
void postPermissionsChanged();

}  // namespace tarvo::realm
