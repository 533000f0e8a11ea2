// Programs that tests start as separate processes: the built tarvo-desktop, the daemon
// stand-in, helpers. Each runs with standard input from /dev/null and standard error in a
// pipe the test reads; whatever still runs when the test ends is killed and reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::test {

// A loopback port nobody listened on a moment ago.
int freeLoopbackPort();

// The wait status of `pid` once it ends, or nothing when the time runs out first.
std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds timeout);

class Program {
 public:
  // `environment` comes first; the test's own environment follows without its TARVO_* and
  // TM_SESSION variables and without the variables `environment` names, so settings of the
  // machine running the tests never leak in. An entry without "=" names a variable to leave
  // out. With `withStandardOutput` the program's standard output joins the pipe too.
  Program(const std::string& path, std::vector<std::string> arguments, std::vector<std::string> environment,
          bool withStandardOutput = false);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Standard error (and output, when asked for) so far, read until it holds `needle` or the time is up.
  const std::string& readUntil(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Standard error (and output) so far, with everything the program has written to the pipe by now.
  const std::string& readAvailable();

  // -1 once the test reaped the process itself.
  pid_t pid = -1;

 private:
  // Appends what one read of the output gives; false at its end or on an error.
  bool readChunk();
  int output_ = -1;
  std::string text_;
};

}  // namespace tarvo::test
