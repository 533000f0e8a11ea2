/*
 * Classifies a font file by its first four bytes, counting a file that cannot be opened or is too
 * short as no sfnt.
 */
#include "sfnt_signature.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace tarvo::fonts {

SfntContainer sfntContainerOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SfntContainer::kNone;
  unsigned char magic[4];
  std::size_t done = 0;
  // A read may return fewer bytes than asked for, so the loop goes on until four are in. An
  // interrupted call is repeated; end of file or another error leaves the count short, which the
  // check after closing turns into kNone.
  while (done < sizeof magic) {
    const ssize_t n = ::read(fd, magic + done, sizeof magic - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done != sizeof magic) return SfntContainer::kNone;
  static const unsigned char kTrueType[4] = {0, 1, 0, 0};
  if (std::memcmp(magic, kTrueType, 4) == 0 || std::memcmp(magic, "OTTO", 4) == 0 ||
      std::memcmp(magic, "true", 4) == 0) {
    return SfntContainer::kSingleFace;
  }
  if (std::memcmp(magic, "ttcf", 4) == 0) return SfntContainer::kCollection;
  return SfntContainer::kNone;
}

}  // namespace tarvo::fonts
