#pragma once
// Dawn's on-disk blob cache: one file per key, named by the key's SHA-256, written atomically,
// refreshed by every full load and pruned once per process when unused for 14 days. Shared by
// every realm thread and realm process of the user.

#include <cstddef>
#include <filesystem>
#include <string>

namespace tarvo::webgpu {

// The cache over one directory; the process-wide hooks below use blobCacheDirectory().
class DawnBlobCache {
 public:
  explicit DawnBlobCache(std::filesystem::path directory);

  // Size query when valueSize is 0; else the bytes copied (all of the stored value) or 0.
  size_t load(const void* key, size_t keySize, void* value, size_t valueSize) const;
  void store(const void* key, size_t keySize, const void* value, size_t valueSize) const;
  std::string pathFor(const void* key, size_t keySize) const;
  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::filesystem::path directory_;
};

inline constexpr long kBlobCacheMaxIdleSeconds = 1209600;  // 14 days

// Deletes regular files in `directory` not modified for more than 14 days.
void pruneBlobCache(const std::filesystem::path& directory);

// "tarvo-dawn" in the user's cache directory ($XDG_CACHE_HOME, else ~/.cache). Made (0700) on
// the first call, which also queues one prune on the shared dispatch pool.
const std::filesystem::path& blobCacheDirectory();

std::string cachedBlobPath(const void* key, size_t keySize);

// The hooks handed to Dawn in every device descriptor (no user data of their own).
size_t loadCachedBlob(const void* key, size_t keySize, void* value, size_t valueSize, void* userdata);
void storeCachedBlob(const void* key, size_t keySize, const void* value, size_t valueSize, void* userdata);

}  // namespace tarvo::webgpu
