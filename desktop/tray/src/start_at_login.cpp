#include "tarvo/desktop/tray/start_at_login.h"

#include "tarvo/desktop/desktop_home.h"
#include "tarvo/files/atomic_file.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace tarvo::tray {
namespace fs = std::filesystem;

fs::path autostartFilePath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path base = config && fs::path(config).is_absolute() ? fs::path(config) : userHomeDirectory() / ".config";
  return base / "autostart" / "tarvo-desktop.desktop";
}

bool startAtLoginEnabled() {
  std::ifstream file(autostartFilePath());
  if (!file) return false;
  std::string line;
  while (std::getline(file, line)) {
    if (line == "Hidden=true") return false;
  }
  return true;
}

std::optional<std::string> desktopEntryExec(const std::string& path) {
  // A line end would start a line of its own in the entry; no control character belongs in a path.
  if (std::any_of(path.begin(), path.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; })) return std::nullopt;
  // Inside the quotes '"', '`', '$' and '\\' take a backslash; the value's own string escaping
  // then doubles every backslash. '%' starts a field code and is written twice.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$') quoted += std::string("\\\\") + c;
    else if (c == '\\') quoted += "\\\\\\\\";
    else if (c == '%') quoted += "%%";
    else quoted += c;
  }
  return quoted + "\"";
}

std::optional<std::string> setStartAtLogin(bool enabled, const fs::path& executable) {
  const fs::path target = autostartFilePath();
  std::error_code error;
  if (!enabled) {
    if (!fs::remove(target, error) && error) return error.message();
    return std::nullopt;
  }
  const auto exec = desktopEntryExec(executable.string());
  if (!exec) return std::string("the program's path holds control characters");
  // The user's settings folders: private, whatever the umask.
  if (auto failed = makeFolders(target.parent_path(), 0700)) return failed;
  std::ostringstream entry;
  entry << "[Desktop Entry]\nType=Application\nName=Tarvo\nExec=" << *exec
        << "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  const std::string text = entry.str();
  // Private from its creation, like the folders above; replaced whole.
  if (auto failed = writeFileAtomically(target, text, true)) return failed;
  return std::nullopt;
}

}  // namespace tarvo::tray
