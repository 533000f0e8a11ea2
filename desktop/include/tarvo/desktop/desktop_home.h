#pragma once
// The home directory and the daemon's state files in it.

#include <nlohmann/json.hpp>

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

// The user's own home directory (not the Tarvo home).
std::filesystem::path userHomeDirectory();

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

} // namespace tarvo
