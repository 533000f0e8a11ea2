/*
 * Parses the options of the install command and links this program into the user's command folder.
 * cliInstall() first compares the handed pid and port with the daemon's state record, then looks
 * at what already sits at the link's path, and only then creates or replaces the link. Failures
 * there go through fail(), which prints the reason and gives exit status 1.
 */
#include "cli_install.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "tarvo/desktop/desktop_home.h"
#include "tarvo/desktop/json_values.h"

namespace tarvo::daemon {
namespace {

namespace fs = std::filesystem;

bool readNumber(const std::string& text, long long& value) {
  // Ten digits at most keep std::stoll from overflowing; the caller checks the real range. Signs
  // and spaces are refused too.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::stoll(text);
  return true;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "tarvo: %s\n", message.c_str());
  return 1;
}

// A link is made under a temporary name and renamed into place, so `link` is either the old
// entry or the whole new link, never missing halfway.
bool linkAtomically(const fs::path& target, const fs::path& link, std::string& error) {
  std::random_device random;
  // The temporary link sits in the same folder because rename() cannot cross file systems.
  const fs::path temporary = link.parent_path() / (".tarvo-link-" + std::to_string(random()));
  if (::symlink(target.c_str(), temporary.c_str()) != 0 || ::rename(temporary.c_str(), link.c_str()) != 0) {
    // Read before unlink(), which may overwrite errno.
    error = std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool parseCliInstall(const std::vector<std::string>& arguments, CliInstallOptions& options) {
  bool pid = false, port = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    long long value = 0;
    // Arguments are taken in pairs, in either order: "--port 7700 --handoff-pid 412" passes, while
    // a repeated option or one without a number fails. On failure `options` may be partly filled.
    if (i + 1 >= arguments.size() || !readNumber(arguments[i + 1], value)) return false;
    if (arguments[i] == "--handoff-pid" && !pid && value >= 2 && value <= INT32_MAX) {
      options.handoffPid = value;
      pid = true;
    } else if (arguments[i] == "--port" && !port && value >= 1 && value <= 65535) {
      options.port = static_cast<int>(value);
      port = true;
    } else {
      return false;
    }
    ++i;
  }
  return pid && port;
}

fs::path commandFolder() {
  // Only an absolute $XDG_BIN_HOME counts, as for the other XDG folders.
  if (const char* bin = std::getenv("XDG_BIN_HOME"); bin && bin[0] == '/') return bin;
  return userHomeDirectory() / ".local" / "bin";
}

int cliInstall(const CliInstallOptions& options, const fs::path& self) {
  const auto daemon = readDaemonState();
  const std::string handed =
      "pid " + std::to_string(options.handoffPid) + ", bridge port " + std::to_string(options.port);
  if (!daemon) return fail("no live daemon to hand off (" + handed + ")");
  if (jsonInteger(jsonMember(*daemon, "pid")) != options.handoffPid ||
      jsonInteger(jsonMember(*daemon, "bridgePort")) != options.port)
    return fail("the live daemon is not the one handed off (" + handed + ")");

  const fs::path folder = commandFolder();
  if (auto failed = makeFolders(folder, 0700)) return fail("cannot create " + *failed);
  const fs::path link = folder / "tarvo";
  std::error_code error;
  // Looks at the entry itself without following it, so a dangling link still counts as existing.
  const auto status = fs::symlink_status(link, error);
  if (fs::exists(status)) {
    if (!fs::is_symlink(status)) return fail(link.string() + " exists and is not a link; it is left as it is");
    const fs::path current = fs::read_symlink(link, error);
    // A relative target is resolved against the link's folder, not the working directory. A
    // dangling link is not ours, so its name decides: one to "/old/bin/tarvo" is replaced, one to
    // "/old/bin/other" stays.
    const bool ours = !error && fs::equivalent(current.is_absolute() ? current : folder / current, self, error);
    if (ours) {
      std::printf("the tarvo command is installed already: %s -> %s\n", link.c_str(), self.c_str());
      return 0;
    }
    // A link to another tarvo (an older build, a moved tree) is replaced; one to something else is not.
    if (current.filename() != "tarvo")
      return fail(link.string() + " links to " + current.string() + "; it is left as it is");
  }
  std::string why;
  if (!linkAtomically(self, link, why)) return fail("cannot link " + link.string() + ": " + why);
  std::printf("installed the tarvo command: %s -> %s\n", link.c_str(), self.c_str());
  return 0;
}

}  // namespace tarvo::daemon
