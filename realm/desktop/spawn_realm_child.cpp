#include "realm/desktop/spawn_realm_child.h"

#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <string>

extern char** environ;

namespace tarvo::realm {
namespace {

std::string ownExecutable() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "/proc/self/exe";
  return std::string(path, size_t(n));
}

// The spawn's file actions, destroyed on every path.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

pid_t spawnRealmChild(int childEnd, int& error) {
  // dup2 onto itself would leave close-on-exec set, so keep the source off 3 (and
  // below, where closing from 4 would not reach it anyway).
  int source = childEnd;
  int moved = -1;
  if (childEnd <= 3) {
    moved = fcntl(childEnd, F_DUPFD_CLOEXEC, 4);
    if (moved < 0) {
      error = errno;
      return -1;
    }
    source = moved;
  }

  FileActions actions;
  // Descriptors 0, 1 and 2 are inherited as they are; the channel becomes 3 and every
  // other descriptor is closed, whatever its close-on-exec flag says.
  int rc = posix_spawn_file_actions_adddup2(actions.get(), source, 3);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), 4);

  pid_t pid = -1;
  if (rc == 0) {
    std::string path = ownExecutable();
    std::string flag = "--realm-process";
    char* argv[] = {path.data(), flag.data(), nullptr};
    rc = posix_spawn(&pid, "/proc/self/exe", actions.get(), nullptr, argv, environ);
  }
  if (moved >= 0) ::close(moved);
  if (rc != 0) {
    error = rc;
    return -1;
  }
  return pid;
}

}  // namespace tarvo::realm
