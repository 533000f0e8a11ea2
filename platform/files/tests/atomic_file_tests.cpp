/*
 * Exercises the atomic writer and the private appender against a real folder under /tmp, made
 * afresh for each test and removed after it. The tests look at what is left on disk: contents,
 * permission bits, the kind of entry at the name and the number of entries, which would betray a
 * forgotten temporary file. Refusals are checked through the returned error text or errno.
 */
#include "tarvo/files/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/atomic-file-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  // Also runs after a failed SetUp; dir is then an empty path and nothing is removed.
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(AtomicFile, ReplacesTheWholeFileWithItsModeAndLeavesNoTemporary) {
  auto path = dir / "out.bin";
  ASSERT_EQ(tarvo::writeFileAtomically(path, "abc", false), std::nullopt);
  // Shorter than the first text on purpose: writing over the old bytes without replacing the file
  // would leave "dec".
  ASSERT_EQ(tarvo::writeFileAtomically(path, "de", true), std::nullopt);
  EXPECT_EQ(contents(path), "de");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The iterator skips the . and .. entries, so 1 means out.bin alone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

TEST_F(AtomicFile, WriteIntoAMissingFolderFailsWithItsReason) {
  auto error = tarvo::writeFileAtomically(dir / "missing" / "out.bin", "x", false);
  ASSERT_TRUE(error.has_value());
  // The start of the system's text for ENOENT.
  EXPECT_NE(error->find("No such file"), std::string::npos) << *error;
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// In a folder where others may plant names, a link at the path is replaced, never followed.
TEST_F(AtomicFile, WithoutFollowingLinksReplacesTheLinkAndLeavesItsTargetAlone) {
  const auto victim = dir / "victim";
  { std::ofstream(victim) << "kept"; }
  const auto path = dir / "record";
  std::filesystem::create_symlink(victim, path);
  ASSERT_EQ(tarvo::writeFileAtomically(path, "mine", {.isPrivate = true, .followLinks = false}), std::nullopt);
  // symlink_status looks at the name itself. Plain status would follow a link left in place and
  // report its regular target.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
  EXPECT_EQ(contents(path), "mine");
  EXPECT_EQ(contents(victim), "kept");
}

// Created only if absent: whatever holds the name already, even a dangling link, stays as it is.
TEST_F(AtomicFile, KeepingExistingCreatesAMissingFilePrivateAndOtherwiseChangesNothing) {
  const tarvo::AtomicWriteOptions once{.isPrivate = true, .followLinks = false, .keepExisting = true};
  const auto path = dir / "secret";
  const mode_t previousMask = ::umask(0);  // private whatever the umask lets through
  const auto created = tarvo::writeFileAtomically(path, "first", once);
  ::umask(previousMask);
  // Checked only after the mask is back: a failed ASSERT returns at once and would leave the whole
  // process with a mask of 0.
  ASSERT_EQ(created, std::nullopt);
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Cleared first, so the EEXIST read below must come from this call and not from an earlier one.
  errno = 0;
  auto refused = tarvo::writeFileAtomically(path, "second", once);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(errno, EEXIST) << *refused;
  EXPECT_EQ(contents(path), "first");

  const auto dangling = dir / "dangling";
  const auto nowhere = dir / "nowhere";
  std::filesystem::create_symlink(nowhere, dangling);
  errno = 0;
  EXPECT_TRUE(tarvo::writeFileAtomically(dangling, "x", once).has_value());
  EXPECT_EQ(errno, EEXIST);
  // Had the write gone through the link, it would have created this target.
  EXPECT_FALSE(std::filesystem::exists(nowhere));
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
  // The two entries are secret and the dangling link, which is counted itself although its target
  // is absent.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 2)
      << "no temporary file is left";
}

// A log appended to: created private, kept whole, never written through a link planted at its name.
TEST_F(AtomicFile, AppendingCreatesAPrivateFileAddsToItAndRefusesALink) {
  const auto log = dir / "crash.log";
  const mode_t previousMask = ::umask(0);
  const auto first = tarvo::appendToPrivateFile(log, "one\n");
  ::umask(previousMask);
  ASSERT_EQ(first, std::nullopt);
  ASSERT_EQ(tarvo::appendToPrivateFile(log, "two\n"), std::nullopt);
  // Both lines in order show that the second call neither truncated the file nor wrote over its
  // start.
  EXPECT_EQ(contents(log), "one\ntwo\n");
  struct stat info {};
  ASSERT_EQ(::lstat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const auto victim = dir / "victim";
  { std::ofstream(victim) << "kept"; }
  const auto planted = dir / "planted.log";
  std::filesystem::create_symlink(victim, planted);
  auto refused = tarvo::appendToPrivateFile(planted, "three\n");
  ASSERT_TRUE(refused.has_value());
  // The error has to name the file it concerns.
  EXPECT_NE(refused->find("planted.log"), std::string::npos) << *refused;
  EXPECT_EQ(contents(victim), "kept");
}

}  // namespace
