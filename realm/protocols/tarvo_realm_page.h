// What realms need of the page side: the compositor host in the desktop process, a
// channel proxy in the realm process.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tarvo::realm {

class TarvoRealmPage {
 public:
  virtual ~TarvoRealmPage() = default;
  // Makes the call `call` (script text) in the page for `session`, with named
  // arguments (absent: none). A call without a session goes nowhere.
  virtual void tell(const std::optional<std::string>& session, const std::string& call,
                    const std::optional<nlohmann::json>& args) = 0;
  // Runs `callback` once the page's next screen update is on screen. Main thread.
  virtual void afterPageUpdates(std::function<void()> callback) = 0;
  // The realms are gone and will be started again.
  virtual void realmsLost() = 0;
};

}  // namespace tarvo::realm
