/*
 * Exercises the blob cache against real files: storing and loading, file names and modes,
 * modification times, racing writers and pruning. Each case gets an empty directory from the
 * fixture, which also supplies helpers to read a file raw, backdate it and read its modification
 * time. Most cases drive a DawnBlobCache on that directory, while the last one goes through the
 * process-wide functions and redirects them with an environment variable.
 */
#include "tarvo/webgpu/blob_cache.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::webgpu {
namespace {

namespace fs = std::filesystem;

class BlobCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep cases that run at the same time in different
    // processes out of each other's files.
    directory = fs::temp_directory_path() / ("tarvo-blob-cache-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A crashed earlier run with the same process id could have left files here, which would upset
    // the entry count and the pruning checks.
    fs::remove_all(directory);
    fs::create_directories(directory);
  }
  void TearDown() override { fs::remove_all(directory); }

  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Sets both access and modification time to `by` before now. It returns void because a fatal
  // gtest assertion can only be used in such a function; a failure ends this helper, not the
  // calling test.
  static void age(const fs::path& path, std::chrono::seconds by) {
    const timespec old{std::time(nullptr) - static_cast<time_t>(by.count()), 0};
    const timespec times[2] = {old, old};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  static time_t modified(const fs::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mtime;
  }

  fs::path directory;
};

TEST_F(BlobCacheTest, StoredValueLoadsWholeAndAnswersSizeQueries) {
  DawnBlobCache cache(directory);
  const std::string key = "pipeline key";
  const std::string value = "compiled bytes \x01\x02\x03";
  cache.store(key.data(), key.size(), value.data(), value.size());

  // A null buffer of size 0 asks for the size alone; the caller then allocates that much and loads
  // again.
  EXPECT_EQ(cache.load(key.data(), key.size(), nullptr, 0), value.size());
  std::string loaded(value.size(), '\0');
  EXPECT_EQ(cache.load(key.data(), key.size(), loaded.data(), loaded.size()), value.size());
  EXPECT_EQ(loaded, value);

  struct stat status {};
  ASSERT_EQ(::stat(cache.pathFor(key.data(), key.size()).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(BlobCacheTest, MissesLeaveTheBufferAndFileAlone) {
  DawnBlobCache cache(directory);
  const std::string key = "k";
  const std::string value = "twelve bytes";
  EXPECT_EQ(cache.load(key.data(), key.size(), nullptr, 0), 0u) << "absent key";
  cache.store(key.data(), key.size(), value.data(), value.size());
  const fs::path path = cache.pathFor(key.data(), key.size());
  // st_mtime counts whole seconds, so a refresh within the second of the store would not show.
  // Starting an hour back makes any refresh visible.
  age(path, std::chrono::hours(1));
  const time_t before = modified(path);

  EXPECT_EQ(cache.load(key.data(), key.size(), nullptr, 0), value.size());
  EXPECT_EQ(modified(path), before) << "a size query is not a use";

  // One byte too short, 11 for a value of 12: the load reports 0 like a miss and gives no partial
  // value.
  std::vector<char> shorter(value.size() - 1, 'x');
  EXPECT_EQ(cache.load(key.data(), key.size(), shorter.data(), shorter.size()), 0u);
  EXPECT_EQ(modified(path), before) << "a mismatched load does not touch the file";

  std::string full(value.size(), '\0');
  EXPECT_EQ(cache.load(key.data(), key.size(), full.data(), full.size()), value.size());
  EXPECT_GT(modified(path), before) << "a full load refreshes the file";
}

TEST_F(BlobCacheTest, KeysOfAnyContentMapToSha256Names) {
  DawnBlobCache cache(directory);
  struct Case {
    std::string key;
    std::string name;
  };
  // Rows with a name are compared with the exact digest; the others are checked only for shape, 64
  // lowercase hex digits for the 32 bytes of a SHA-256.
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string("a\0b", 3), ""},
      {std::string(100000, 'k'), ""},
  };
  for (const Case& c : cases) {
    const fs::path path = cache.pathFor(c.key.data(), c.key.size());
    EXPECT_EQ(path.parent_path(), directory);
    const std::string name = path.filename().string();
    EXPECT_EQ(name.size(), 64u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    if (!c.name.empty()) {
      EXPECT_EQ(name, c.name);
    }
  }
  EXPECT_NE(cache.pathFor("a\0b", 3), cache.pathFor("a", 1)) << "the whole key is hashed, NULs included";
}

TEST_F(BlobCacheTest, ConcurrentStoresOfOneKeyLeaveOneWholeValue) {
  DawnBlobCache cache(directory);
  const std::string key = "shared";
  // Values of 1 MiB each make the two writes likely to overlap, and a single repeated letter makes
  // any mixture unequal to both.
  const std::string first(1 << 20, 'a');
  const std::string second(1 << 20, 'b');
  for (int round = 0; round < 20; ++round) {
    std::thread a([&] { cache.store(key.data(), key.size(), first.data(), first.size()); });
    std::thread b([&] { cache.store(key.data(), key.size(), second.data(), second.size()); });
    a.join();
    b.join();
    const std::string stored = contents(cache.pathFor(key.data(), key.size()));
    ASSERT_TRUE(stored == first || stored == second) << "round " << round << " left a mixture";
  }
  size_t entries = 0;
  // All 20 rounds used one key, so exactly one file may remain.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(directory)) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

TEST_F(BlobCacheTest, PruneRemovesFilesUnusedForFourteenDays) {
  DawnBlobCache cache(directory);
  auto write = [&](const std::string& name) {
    // The temporary stream is closed at the end of this statement, so the byte is on file before
    // age() sets the time; a later flush would make the file recent again.
    std::ofstream(directory / name) << "x";
    return directory / name;
  };
  const fs::path stale = write("stale");
  const fs::path leftoverTemporary = write("abc.123.456");
  const fs::path recent = write("recent");
  const fs::path staleDirectory = directory / "subdirectory";
  fs::create_directory(staleDirectory);
  // The ages lie a day on either side of the limit: 15 days is past fourteen, 13 days is not. The
  // directory, at 30 days, is old enough that only its type can spare it.
  age(stale, std::chrono::hours(24 * 15));
  age(leftoverTemporary, std::chrono::hours(24 * 15));
  age(recent, std::chrono::hours(24 * 13));
  age(staleDirectory, std::chrono::hours(24 * 30));

  pruneBlobCache(directory);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(leftoverTemporary));
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_TRUE(fs::exists(staleDirectory)) << "only regular files are pruned";

  pruneBlobCache(directory / "missing");  // nothing to open: nothing happens
}

TEST_F(BlobCacheTest, ProcessCacheLivesInTheUserCacheDirectory) {
  // Each case of this binary runs in its own process, so the once-per-process directory is ours.
  ASSERT_EQ(::setenv("XDG_CACHE_HOME", directory.c_str(), 1), 0);
  const fs::path expected = directory / "tarvo-dawn";
  // SetUp made only the parent, so the stat below succeeds only if this call created the
  // directory, with access for its owner alone.
  EXPECT_EQ(blobCacheDirectory(), expected);
  struct stat status {};
  ASSERT_EQ(::stat(expected.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  const std::string key = "hook key";
  const std::string value = "hook value";
  // These functions take no cache object; the path check shows that they use the same process-wide
  // directory.
  storeCachedBlob(key.data(), key.size(), value.data(), value.size(), nullptr);
  EXPECT_EQ(fs::path(cachedBlobPath(key.data(), key.size())).parent_path(), expected);
  EXPECT_EQ(loadCachedBlob(key.data(), key.size(), nullptr, 0, nullptr), value.size());
}

}  // namespace
}  // namespace tarvo::webgpu
