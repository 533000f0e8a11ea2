/*
 * Creates the private file a download is written to, then renames it onto the destination,
 * reporting failures as the system's error text.
 */
#include "tarvo/page/download_file.h"

#include "tarvo/uuid/uuid.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tarvo::page {

TemporaryDownloadFile createDownloadTemporary(const std::filesystem::path& destination) {
  // The destination's own directory is used because rename cannot cross file systems.
  const std::filesystem::path path = destination.parent_path() / (downloadTemporaryPrefix + uuid::newUpperCase());
  // O_EXCL with O_CREAT refuses any existing entry, a symbolic link included.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return {std::nullopt, std::strerror(errno)};
  ::close(fd);
  return {path, {}};
}

std::optional<std::string> saveDownload(const std::filesystem::path& temporary,
                                        const std::filesystem::path& destination) {
  // Replaces an existing destination in one step; on failure the temporary file is left to the
  // caller.
  if (std::rename(temporary.c_str(), destination.c_str()) != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

}  // namespace tarvo::page
