#pragma once
// One running desktop process per home directory (one a user) takes the later launches, as a
// second start of an application reaches the running one: the running process listens on a Unix
// socket in the home directory, and a later launch hands its URLs over and ends.
// Protocol: the launch writes one URL per line and closes its writing side; the running process
// handles them, then answers "ok\n" when it took them all, or one line "refused <what is wrong>\n"
// for each it refused.

#include "app/GObjectPtr.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo {

// The socket of the home directory's running process on an X display: desktop/instance-<display>.sock
// in the home (characters other than letters, digits, ".", ":" and "-" of the display name as
// "_"), desktop/instance.sock without a display.
std::filesystem::path instanceSocketPath(const char* display = std::getenv("DISPLAY"));

struct HandOver {
  bool taken = false;                // a running process answered
  bool unanswered = false;           // a running process took the URLs but did not answer in time
  std::vector<std::string> refused;  // what it said was wrong with the URLs it refused
};

// Hands the URLs to the process listening on `socket`, waiting for its answer up to `patience`.
HandOver handOverToRunningInstance(const std::filesystem::path& socket, const std::vector<std::string>& urls,
                                   std::chrono::milliseconds patience = std::chrono::minutes(2));

// Listens for later launches on the main context; each launch's URLs go to `opened`.
class InstanceListener {
 public:
  // Handles a launch's URLs; answers what was wrong with those it refused.
  using Opened = std::function<std::vector<std::string>(std::vector<std::string> urls)>;

  // None when another process listens already, or the socket cannot be made (the reason goes
  // to standard error).
  static std::optional<InstanceListener> listen(const std::filesystem::path& socket, Opened opened);

  InstanceListener(InstanceListener&& other) noexcept;
  InstanceListener& operator=(InstanceListener&&) = delete;
  InstanceListener(const InstanceListener&) = delete;
  ~InstanceListener();

 private:
  InstanceListener(app::GObjectPtr<GSocketService> service, std::filesystem::path socket, Opened opened);
  static gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self);

  app::GObjectPtr<GSocketService> service_;
  std::filesystem::path socket_;
  std::shared_ptr<Opened> opened_;  // stays in place when the listener moves; reads in flight hold it weakly
};

}  // namespace tarvo
