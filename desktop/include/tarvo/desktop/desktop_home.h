#pragma once
// The home directory and the daemon's state files in it.

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvo {

// TARVO_HOME when set (taken as it is), else the user's home directory joined with ".tarvo".
std::filesystem::path desktopHome();

// Joins one component onto the home directory; an empty component gives the home itself.
std::filesystem::path desktopHomePath(const std::string& component);

// This user's folder for run-time files (the capture lock, default capture outputs):
// $XDG_RUNTIME_DIR/tarvo when that variable names an absolute folder, else "run" in the home
// directory. Never a folder other users can write to.
std::filesystem::path runtimeFolder();
// Creates the runtime folder (and missing parents) with mode 0700 and makes sure it is ours and
// private; the error text when it cannot.
std::optional<std::string> ensureRuntimeFolder();

// Creates the missing folders of `folder` with `mode` (not widened by the umask, not narrowed
// either); existing folders stay as they are. The error text when one could not be made.
std::optional<std::string> makeFolders(const std::filesystem::path& folder, mode_t mode);

// A new folder of this user's alone (mode 0700, a name nobody could plant beforehand): in the
// runtime folder when that can be made, else in the temporary directory. None when neither works.
std::optional<std::filesystem::path> makePrivateTemporaryFolder(const std::string& prefix);

// What reading a settings or state file came to: its bytes, or why there are none.
struct FileRead {
  std::optional<std::string> bytes;
  bool missing = false;              // no such file
  std::optional<std::string> error;  // it exists but was not read: not a regular file, too large, unreadable
};
// The largest settings or state file the program reads.
inline constexpr size_t stateFileLimit = 16u << 20;
// Reads a regular file of at most `limit` bytes. A pipe, device or folder in its place is not
// read, and opening never waits (for a pipe's writer, say).
FileRead readRegularFile(const std::filesystem::path& path, size_t limit = stateFileLimit);

// The user's own home directory (not the Tarvo home).
std::filesystem::path userHomeDirectory();

// Makes the user's home directory when it does not exist (with its missing parents, mode 0700):
// the web engine's sandbox set-up needs it and faults without it. The error text when it names
// no absolute folder or cannot be made; the program cannot show a page then.
std::optional<std::string> ensureUserHomeDirectory();

// True for a state record of a live daemon or dev server: an object with schema 1, a pid of
// at least 2 that can be signalled, and a heartbeat at most 30 seconds old.
bool daemonAlive(const nlohmann::json& value);
// The same test against a given time (milliseconds since the epoch).
bool daemonAliveAt(const nlohmann::json& value, double nowMs);

// "daemon.json" from the home directory when it parses and passes daemonAlive.
std::optional<nlohmann::json> readDaemonState();

// Bridge ports of the live "vite-dev" entries in <home>/dev-bridges, in listing order.
std::vector<int> devBridgePorts();

// The page's bridge port: a valid pinned port, else the environment port when it belongs to a
// dev server or the daemon has none or the same, else the daemon's port; valid is 1 to 65535.
std::optional<int> chooseBridgePort(std::optional<long long> pinned, std::optional<long long> daemonPort,
                                    std::optional<long long> environmentPort, const std::vector<int>& devPorts);

}  // namespace tarvo
