/*
 * Checks how cache files are named, where the cache directory goes, how it is created, and how
 * files in it are written and accepted. The tests work in differently named folders under the
 * shared fixture root, so they do not depend on each other's order. Permission bits are compared
 * exactly, since the cache is meant for one user.
 */
#include "face_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "face_file_writer.h"
#include "font_fixture.h"

namespace tarvo::fonts {
namespace {

namespace fs = std::filesystem;
using testing::fontFixture;

// Uses lstat so that a symbolic link is reported as itself and not as its target. The mask keeps
// the sticky bit along with the permissions.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A fresh folder inside the fixture, with the given mode.
std::string folder(const std::string& name, mode_t mode) {
  const std::string path = fontFixture().root + "/" + name;
  // Whatever an earlier use of the same name left is deleted, so two folders in use at once need
  // different names.
  fs::remove_all(path);
  // Directories are created with a mode the umask can narrow; the chmod afterwards sets the exact
  // one, sticky bit included.
  fs::create_directories(path);
  ::chmod(path.c_str(), mode);
  return path;
}

class ScopedTmpdir {
 public:
  // TMPDIR must be set already, because a string cannot be made from a null pointer; the fixture
  // sets it, and the tests call folder() first. The old value is copied before setenv can
  // overwrite it.
  explicit ScopedTmpdir(const std::string& value) : saved_(std::getenv("TMPDIR")) {
    ::setenv("TMPDIR", value.c_str(), 1);
  }
  ~ScopedTmpdir() { ::setenv("TMPDIR", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

TEST(FaceCacheFileName, JoinsNameSizeAndRoundedSeconds) {
  struct Case {
    const char* name;
    std::uint64_t size;
    double seconds;
    const char* expected;
  };
  // The seconds .4 and .6 show rounding to the nearest rather than cutting off.
  // 18446744073709551615 is the largest 64-bit value and must be printed in full, which a signed
  // or floating-point conversion would spoil.
  const Case cases[] = {
      {"DejaVuSerif-Bold", 1234, 1700000000.4, "DejaVuSerif-Bold-1234-1700000000.otf"},
      {"DejaVuSerif-Bold", 1234, 1700000000.6, "DejaVuSerif-Bold-1234-1700000001.otf"},
      {"X", 0, 0, "X-0-0.otf"},
      {"Big", 18446744073709551615ull, 1.0, "Big-18446744073709551615-1.otf"},
      {"", 5, 2, "-5-2.otf"},
  };
  for (const auto& c : cases) EXPECT_EQ(faceCacheFileName(c.name, c.size, c.seconds), c.expected);
}

TEST(FaceCacheDirectory, IsPrivateToTheUser) {
  const std::string own = folder("own-tmp", 0700);
  const std::string shared = folder("shared-tmp", 01777);
  const std::string user = "tarvo-" + std::to_string(::geteuid());
  struct Case {
    std::string tmpdir;
    std::string expected;
  };
  // A trailing slash must not be doubled. A relative TMPDIR is passed over for /tmp, where the
  // expected path depends on whether others may write there on this machine.
  const Case cases[] = {
      {own, own + "/tarvo-fonts"},
      {own + "/", own + "/tarvo-fonts"},
      {shared, shared + "/" + user + "/tarvo-fonts"},  // a shared folder gets a folder of ours first
      {"relative/path", (modeOf("/tmp") & S_IWOTH) ? "/tmp/" + user + "/tarvo-fonts" : "/tmp/tarvo-fonts"},
  };
  for (const auto& c : cases) {
    ScopedTmpdir tmpdir(c.tmpdir);
    EXPECT_EQ(faceCacheDirectory(), c.expected) << c.tmpdir;
  }

  // The cases above compare names only; this one creates the folders and checks that the user's
  // folder is as private as the one inside it.
  ScopedTmpdir tmpdir(shared);
  ASSERT_TRUE(ensurePrivateDirectory(faceCacheDirectory()));
  EXPECT_EQ(modeOf(shared + "/" + user), 0700u);
  EXPECT_EQ(modeOf(shared + "/" + user + "/tarvo-fonts"), 0700u);
}

TEST(EnsurePrivateDirectory, CreatesTightensOrRefuses) {
  const std::string base = folder("dirs", 0700);
  EXPECT_TRUE(ensurePrivateDirectory(base + "/missing/parents/tarvo-fonts"));
  EXPECT_EQ(modeOf(base + "/missing/parents/tarvo-fonts"), 0700u);
  // Parents made on the way get the same mode as the last folder.
  EXPECT_EQ(modeOf(base + "/missing"), 0700u);

  fs::create_directory(base + "/open");
  ::chmod((base + "/open").c_str(), 0755);
  EXPECT_TRUE(ensurePrivateDirectory(base + "/open"));
  EXPECT_EQ(modeOf(base + "/open"), 0700u);

  // The link leads to a real directory, yet it is refused: the path itself has to be a directory.
  fs::create_directory(base + "/elsewhere");
  fs::create_directory_symlink(base + "/elsewhere", base + "/link");
  EXPECT_FALSE(ensurePrivateDirectory(base + "/link"));

  testing::writeFile(base + "/file", {1});
  EXPECT_FALSE(ensurePrivateDirectory(base + "/file"));
  EXPECT_FALSE(ensurePrivateDirectory(base + "/file/below"));
}

TEST(WriteFileAtomically, WritesA0600FileAndLeavesNoTemporaries) {
  const std::string base = folder("atomic", 0700);
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  ASSERT_TRUE(writeFileAtomically(base + "/face.otf", bytes));
  EXPECT_EQ(testing::readFile(base + "/face.otf"), bytes);
  EXPECT_EQ(modeOf(base + "/face.otf"), 0600u);
  ASSERT_TRUE(writeFileAtomically(base + "/face.otf", {4}));
  EXPECT_EQ(testing::readFile(base + "/face.otf"), std::vector<std::uint8_t>{4});
  // After two writes to one path the folder holds a single entry; a leftover temporary file would
  // raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(base), fs::directory_iterator()), 1);

  // Unlike ensurePrivateDirectory, the writer does not create missing parents.
  EXPECT_FALSE(writeFileAtomically(base + "/no/such/folder/face.otf", bytes));
}

TEST(CachedFaceFileIsSound, AcceptsOnlyWholeFaceFilesOfOurs) {
  const std::string base = folder("cached", 0700);
  // The tag spells "head". Its five bytes are padded to eight in the file.
  const auto good = buildSingleFaceFile({{0x68656164, {1, 2, 3, 4, 5}}});
  testing::writeFile(base + "/good.otf", good);
  EXPECT_TRUE(cachedFaceFileIsSound(base + "/good.otf"));

  auto damaged = good;
  // The last byte is therefore padding, so this shows that damage outside the table's own data is
  // noticed too.
  damaged.back() ^= 0xff;
  testing::writeFile(base + "/damaged.otf", damaged);
  EXPECT_FALSE(cachedFaceFileIsSound(base + "/damaged.otf"));

  testing::writeFile(base + "/short.otf", {0, 1, 0, 0});
  EXPECT_FALSE(cachedFaceFileIsSound(base + "/short.otf"));

  // The target passed the check above, so it is the link that causes the refusal.
  fs::create_symlink(base + "/good.otf", base + "/link.otf");
  EXPECT_FALSE(cachedFaceFileIsSound(base + "/link.otf"));
  EXPECT_FALSE(cachedFaceFileIsSound(base + "/missing.otf"));
}

}  // namespace
}  // namespace tarvo::fonts
