/*
 * Keeps Dawn's blobs on disk, one file per key, in a folder under the user's cache directory.
 * Dawn's load and store callbacks each build a small cache object over that folder, whose path is
 * worked out once per process. That first use also queues a background sweep of idle entries. Age
 * is judged by modification time, which a full load renews, so entries in regular use survive the
 * sweep.
 */
#include "tarvo/webgpu/blob_cache.h"

#include <tarvo/dispatch/queue.h>

#include "tarvo/files/atomic_file.h"
#include "tarvo/files/file_descriptor.h"
#include "tarvo/files/home_folder.h"
#include "tarvo/hash/sha256.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <mutex>

namespace tarvo::webgpu {
namespace {

using files::FileDescriptor;

std::filesystem::path userCacheDirectory() {
  // Only an absolute path is accepted; a relative value such as "cache" falls through to HOME.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg && xdg[0] == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".cache";
  return homeFolder() / ".cache";
}

}  // namespace

DawnBlobCache::DawnBlobCache(std::filesystem::path directory) : directory_(std::move(directory)) {}

// Hashing turns a binary key of any length into a fixed 64-character name that contains no slash.
std::string DawnBlobCache::pathFor(const void* key, size_t keySize) const {
  return directory_.string() + "/" + hash::sha256Hex(key, keySize);
}

// Works in two steps: a call with valueSize 0 returns the entry's size, and a second call with a
// buffer of that size fills it. Zero means a miss.
size_t DawnBlobCache::load(const void* key, size_t keySize, void* value, size_t valueSize) const {
  FileDescriptor file(::open(pathFor(key, keySize).c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return 0;
  struct stat status {};
  const size_t fileSize = ::fstat(file.get(), &status) == 0 ? static_cast<size_t>(status.st_size) : 0;
  if (valueSize == 0) return fileSize;
  // The entry may have been replaced between the two calls: a 100-byte buffer against a file that
  // is now 120 bytes counts as a miss, not a partial read.
  if (valueSize != fileSize) return 0;
  if (::pread(file.get(), value, valueSize, 0) != static_cast<ssize_t>(valueSize)) return 0;
  ::futimes(file.get(), nullptr);  // a full load counts as a use
  return fileSize;
}

void DawnBlobCache::store(const void* key, size_t keySize, const void* value, size_t valueSize) const {
  const std::string path = pathFor(key, keySize);
  // Readers see no entry or a whole one; a store that fails leaves none.
  writeFileAtomically(path, std::string_view(static_cast<const char*>(value), valueSize), true);
}

void pruneBlobCache(const std::filesystem::path& directory) {
  DIR* listing = ::opendir(directory.c_str());
  if (!listing) return;
  const time_t cutoff = std::time(nullptr) - kBlobCacheMaxIdleSeconds;
  const int directoryFd = ::dirfd(listing);
  while (dirent* entry = ::readdir(listing)) {
    // Leaves subfolders and links alone, along with entries whose type the file system doesn't
    // report.
    if (entry->d_type != DT_REG) continue;
    struct stat status {};
    if (::fstatat(directoryFd, entry->d_name, &status, 0) != 0) continue;
    if (status.st_mtime < cutoff) ::unlinkat(directoryFd, entry->d_name, 0);
  }
  ::closedir(listing);
}

const std::filesystem::path& blobCacheDirectory() {
  static std::once_flag once;
  static std::filesystem::path directory;
  // Later callers skip the setup, and concurrent first callers wait until the path is ready.
  std::call_once(once, [] {
    directory = userCacheDirectory() / "tarvo-dawn";
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
    ::chmod(directory.c_str(), 0700);
    // Queued so the first cache access needn't wait for the folder scan.
    dispatch::globalQueue().async([path = directory] { pruneBlobCache(path); });
  });
  return directory;
}

std::string cachedBlobPath(const void* key, size_t keySize) {
  return DawnBlobCache(blobCacheDirectory()).pathFor(key, keySize);
}

size_t loadCachedBlob(const void* key, size_t keySize, void* value, size_t valueSize, void*) {
  return DawnBlobCache(blobCacheDirectory()).load(key, keySize, value, valueSize);
}

void storeCachedBlob(const void* key, size_t keySize, const void* value, size_t valueSize, void*) {
  DawnBlobCache(blobCacheDirectory()).store(key, keySize, value, valueSize);
}

}  // namespace tarvo::webgpu
