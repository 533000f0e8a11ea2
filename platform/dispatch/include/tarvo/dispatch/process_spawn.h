#pragma once
// Starts a program as a child process (GLib's spawn): its standard input is the null device,
// and its standard output and error go to one descriptor or to the null device. The child is
// not reaped here: watch it with ProcessWatch.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tarvo::dispatch {

struct SpawnRequest {
  // The program's path first (not looked up in PATH), then its arguments.
  std::vector<std::string> argv;
  // Where the child's standard output and error go; -1: the null device.
  int output = -1;
  // The child leads a process group of its own, so that the whole group can be signalled.
  bool ownProcessGroup = false;
};

struct Spawned {
  pid_t pid = 0;      // 0 when the program did not start
  std::string error;  // why it did not start

  bool started() const { return pid > 0; }
};

Spawned spawnProcess(const SpawnRequest& request);

}  // namespace tarvo::dispatch
