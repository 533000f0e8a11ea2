#pragma once
// The state file the daemon keeps in the home directory ("daemon.json").

#include <filesystem>
#include <string>

namespace tarvo::daemon {

struct DaemonState {
  int runtimePort = 0;
  std::string activeRuntimeDir;
  bool bootstrapping = true;
  int bridgePort = 0;
};

// Writes the state (schema 1, this process's pid, the current time as heartbeat) atomically:
// a private temporary file beside it, renamed over it. False with errno set on failure.
bool writeDaemonState(const std::filesystem::path& file, const DaemonState& state);

// Removes the file when it still names this process (another daemon may have taken over).
void removeDaemonStateIfOurs(const std::filesystem::path& file);

}  // namespace tarvo::daemon
