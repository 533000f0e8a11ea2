#include "face_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "face_cache.h"
#include "face_file_writer.h"
#include "face_reader.h"

namespace tarvo::fonts {
namespace {

// Only the first four bytes decide whether a file needs extraction.
bool isSingleFaceFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char magic[4];
  std::size_t done = 0;
  while (done < sizeof magic) {
    const ssize_t n = ::read(fd, magic + done, sizeof magic - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done != sizeof magic) return false;
  static const unsigned char kTrueType[4] = {0, 1, 0, 0};
  return std::memcmp(magic, kTrueType, 4) == 0 || std::memcmp(magic, "OTTO", 4) == 0 ||
         std::memcmp(magic, "true", 4) == 0;
}

struct SourceAttributes {
  std::uint64_t size = 0;
  double modifiedSeconds = 0;
};

std::optional<SourceAttributes> attributesOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return SourceAttributes{static_cast<std::uint64_t>(st.st_size),
                          static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9};
}

}  // namespace

std::variant<std::string, FaceFileError> faceFile(const std::string& path, const std::string& postscriptName) {
  if (isSingleFaceFile(path)) return path;
  const std::optional<SourceAttributes> attributes = attributesOf(path);

  // The name becomes one file-name component of the cache: no separators, no terminators.
  if (postscriptName.find('/') != std::string::npos || postscriptName.find('\0') != std::string::npos) {
    return FaceFileError::kMissingFace;
  }
  const std::string directory = faceCacheDirectory();
  const SourceAttributes named = attributes.value_or(SourceAttributes{});
  const std::string cachePath = directory + "/" + faceCacheFileName(postscriptName, named.size, named.modifiedSeconds);
  // A file already there is used only after it checks out as a whole face file of ours.
  if (cachedFaceFileIsSound(cachePath)) return cachePath;

  const std::optional<long> index = findFaceByPostScriptName(path, postscriptName);
  if (!index || !attributes) return FaceFileError::kMissingFace;
  std::optional<std::vector<SfntTable>> tables = readFaceTables(path, *index);
  if (!tables) return FaceFileError::kMissingFace;
  const std::vector<std::uint8_t> file = buildSingleFaceFile(std::move(*tables));

  if (!ensurePrivateDirectory(directory)) return FaceFileError::kWriteFailed;
  if (!writeFileAtomically(cachePath, file)) return FaceFileError::kWriteFailed;
  return cachePath;
}

}  // namespace tarvo::fonts
