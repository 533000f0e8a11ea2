#pragma once
// `tarvo cli install --handoff-pid P --port N`: what the desktop runs when the page asks to install
// the command (P and N are the live daemon's pid and bridge port). This stand-in puts a link to
// itself on the user's command path, as "tarvo" in $XDG_BIN_HOME (~/.local/bin without it), after
// checking that the daemon it is handed is the one the home directory's state file names. It
// does not take the daemon over: that daemon still ends with the desktop that started it.

#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::daemon {

struct CliInstallOptions {
  long long handoffPid = 0;
  int port = 0;
};

// The arguments after "cli" "install"; false when they are not exactly the two options with
// a pid of at least 2 and a port in 1 to 65535.
bool parseCliInstall(const std::vector<std::string>& arguments, CliInstallOptions& options);

// The folder the link goes in.
std::filesystem::path commandFolder();

// Runs the install; its outcome is printed (to standard output on success, standard error
// otherwise). Returns the exit status: 0 installed (or already installed), 1 failed.
int cliInstall(const CliInstallOptions& options, const std::filesystem::path& self);

}  // namespace tarvo::daemon
