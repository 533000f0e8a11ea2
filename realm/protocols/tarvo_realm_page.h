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
  // The same, with `delivered` run (on the main thread) once the page ran the call or dropped
  // it: what lets the desktop bound the calls on their way to the page. Pages that run calls at
  // once keep this default.
  virtual void tellThen(const std::optional<std::string>& session, const std::string& call,
                        const std::optional<nlohmann::json>& args, std::function<void()> delivered) {
    tell(session, call, args);
    if (delivered) delivered();
  }
  // Waits, on a realm's thread, while the page is behind with the calls already told, so a
  // realm that posts without end is held back rather than grow another process; false when
  // `abandoned` (asked now and then) said to give up first. The realm process's page waits on
  // its channel; a page in this process has no such queue to fill.
  virtual bool waitForRoom(const std::function<bool()>& abandoned) {
    (void)abandoned;
    return true;
  }
  // Runs `callback` once the page's next screen update is on screen. Main thread.
  virtual void afterPageUpdates(std::function<void()> callback) = 0;
  // The realms are gone and will be started again.
  virtual void realmsLost() = 0;
};

}  // namespace tarvo::realm
