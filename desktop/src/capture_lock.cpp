#include "tarvo/desktop/capture_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tarvo/desktop/desktop_home.h"

namespace tarvo {

std::string captureLockPath() { return (runtimeFolder() / "tarvo-desktop-capture.lock").string(); }

bool acquireCaptureLock(const std::string& path, const std::function<void()>& waiting) {
  // Without O_NOFOLLOW a planted link would a link planted in /tmp redirect the open to another file.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "[host] cannot open the capture lock %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0)
    return true;  // the descriptor stays open, holding the lock, until the process ends
  if (errno != EWOULDBLOCK) {
    std::fprintf(stderr, "[host] cannot lock %s: %s\n", path.c_str(), std::strerror(errno));
    close(fd);
    return false;
  }
  if (waiting) waiting();
  else std::fputs("[host] waiting for another capture run on this machine\n", stderr);
  int rc;
  do {
    rc = flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    std::fprintf(stderr, "[host] cannot lock %s: %s\n", path.c_str(), std::strerror(errno));
    close(fd);
    return false;
  }
  return true;
}

}  // namespace tarvo
