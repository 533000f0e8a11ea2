// Profile folders and their owner records hold up against links and folders planted by others.
#include "nodehost/node_profiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarvo::nodehost {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A folder for one test. mkdtemp writes the final name over the X's, so it needs a string it can
// change. The destructor removes the folder with its content, also when a failed ASSERT leaves the
// test early.
struct Scratch {
  fs::path root;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "tarvo-node-profiles-XXXXXX").string();
    root = mkdtemp(pattern.data());
  }
  ~Scratch() { fs::remove_all(root); }
};

TEST(NodeProfiles, OwnerRecordsAreWrittenAndReadWithoutFollowingLinks) {
  Scratch scratch;
  const fs::path profile = scratch.root / "tarvo-node-profile-X";
  fs::create_directory(profile);
  const fs::path victim = scratch.root / "victim";
  std::ofstream(victim) << "keep";
  // Links planted at the record's name and at the name the old writer used for its temporary file.
  fs::create_symlink(victim, profile.string() + ".owner");
  fs::create_symlink(victim, profile.string() + ".owner.tmp");

  ASSERT_TRUE(writeOwnerRecord(profile.string()));
  // Had either link been followed, the record would have replaced this text.
  EXPECT_EQ(read(victim), "keep");
  const fs::path owner = profile.string() + ".owner";
  // symlink_status looks at the name itself. With status, a link left in place would pass, since
  // its target is a regular file too.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(owner)));
  EXPECT_EQ(fs::status(owner).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(readOwnerRecord(profile.string()), long(getpid()));

  fs::remove(owner);
  fs::create_symlink(victim, owner);
  // The target now holds this process's id, so a reader that followed the link would return it.
  // The 0 therefore comes from the link and not from bad content.
  std::ofstream(victim) << getpid() << "\n";
  EXPECT_EQ(readOwnerRecord(profile.string()), 0) << "a link is no owner record";
  fs::remove(owner);
  // Opening a pipe to read normally waits for a writer, and there is none here, so a blocking open
  // would hang the test.
  ASSERT_EQ(mkfifo(owner.c_str(), 0600), 0);
  EXPECT_EQ(readOwnerRecord(profile.string()), 0) << "nor a pipe, and reading one does not block";
}

TEST(NodeProfiles, AProfileFolderMustBeThisUsersOwnPrivateFolder) {
  Scratch scratch;
  // Neither `a` nor `b` exists yet; one call makes both levels.
  EXPECT_TRUE(createPrivateDirectories((scratch.root / "a/b").string()));
  EXPECT_EQ(fs::status(scratch.root / "a/b").permissions(), fs::perms::owner_all);

  fs::create_directory(scratch.root / "elsewhere");
  fs::create_directory_symlink(scratch.root / "elsewhere", scratch.root / "link");
  EXPECT_FALSE(createPrivateDirectories((scratch.root / "link").string())) << "a link to a folder";
  fs::create_directory(scratch.root / "open");
  // Set explicitly, because the umask may take rights away when the folder is created.
  fs::permissions(scratch.root / "open", fs::perms::all);
  EXPECT_FALSE(createPrivateDirectories((scratch.root / "open").string())) << "a folder others may enter";
  std::ofstream(scratch.root / "file") << "";
  // A name that exists but is no folder is refused, and so is an empty path.
  EXPECT_FALSE(createPrivateDirectories((scratch.root / "file").string()));
  EXPECT_FALSE(createPrivateDirectories(""));
}

}  // namespace
}  // namespace tarvo::nodehost
