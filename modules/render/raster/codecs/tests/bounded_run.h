// Runs a check in a child process whose address space may grow by only `headroom` bytes past
// what it had at the fork: a decoder that allocates an image's worth before looking at its size
// fails there (std::bad_alloc, or an abort), never swapping the machine that runs the tests.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <exception>
#include <functional>

namespace tarvo::testing {

inline std::size_t addressSpaceBytes() {
  std::size_t pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return pages * std::size_t(sysconf(_SC_PAGESIZE));
}

// True when `check` returned true in the bounded child without throwing or dying.
inline bool holdsWithin(std::size_t headroom, const std::function<bool()>& check) {
  const pid_t child = fork();
  if (child == 0) {
    const rlim_t bound = rlim_t(addressSpaceBytes() + headroom);
    const rlimit limit{bound, bound};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    try {
      _exit(check() ? 0 : 1);
    } catch (...) {
      _exit(2);
    }
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tarvo::testing
