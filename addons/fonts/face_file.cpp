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
#include "sfnt_signature.h"

namespace tarvo::fonts {
namespace {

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
  // Only the first four bytes decide whether a file needs extraction.
  if (sfntContainerOf(path) == SfntContainer::kSingleFace) return path;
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
  // Only an sfnt's tables make a face file: saying the face is missing from a file that holds
  // it would send the caller looking for it elsewhere.
  if (!faceIsSfnt(path, *index)) return FaceFileError::kUnsupportedFormat;
  std::optional<std::vector<SfntTable>> tables = readFaceTables(path, *index);
  if (!tables) return FaceFileError::kMissingFace;
  const std::vector<std::uint8_t> file = buildSingleFaceFile(std::move(*tables));

  if (!ensurePrivateDirectory(directory)) return FaceFileError::kWriteFailed;
  if (!writeFileAtomically(cachePath, file)) return FaceFileError::kWriteFailed;
  return cachePath;
}

}  // namespace tarvo::fonts
