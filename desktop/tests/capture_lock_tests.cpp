#include <gtest/gtest.h>

#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tarvo/desktop/capture_lock.h"
#include "tarvo/desktop/desktop_home.h"
#include "test_home.h"

using namespace std::chrono_literals;
using namespace tarvo;

TEST(CaptureLock, RunsTakeTurnsAndTheSecondSaysItIsWaiting) {
  test::TemporaryHome dir;
  auto path = (dir.path / "capture.lock").string();

  // Another capture run holds the lock until this one says it is waiting (flock locks belong
  // to the open file, so a separate process stands in for the other run).
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t other = fork();
  if (other == 0) {
    close(ready[0]);
    close(release[1]);
    bool locked = acquireCaptureLock(path, [] {});
    (void)!write(ready[1], locked ? "1" : "0", 1);
    pollfd go{release[0], POLLIN, 0};
    poll(&go, 1, 10000);  // lets go after 10 s all the same, so a broken wait cannot hang the test
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, '1');
  close(ready[0]);

  // The lock is taken only once the other run lets go, which it does only after this one
  // said it waits.
  bool waited = false;
  EXPECT_TRUE(acquireCaptureLock(path, [&] {
    waited = true;
    (void)!write(release[1], "x", 1);
  }));
  EXPECT_TRUE(waited);
  close(release[1]);
  int status = 0;
  waitpid(other, &status, 0);

  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST(CaptureLock, RefusesToFollowASymbolicLink) {
  test::TemporaryHome dir;
  auto target = dir.path / "victim";
  auto link = dir.path / "capture.lock";
  std::filesystem::create_symlink(target, link);
  EXPECT_FALSE(acquireCaptureLock(link.string(), [] {}));
  EXPECT_FALSE(std::filesystem::exists(target)) << "the link's target must not be created";
}

// Scratch folders (the node host's profile in capture and serve runs) are new private folders in
// the runtime folder, never one planted under a name that can be guessed; and folders the
// program makes get their own mode whatever the umask.
TEST(CaptureLock, ScratchAndMadeFoldersArePrivate) {
  test::TemporaryHome dir;
  const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = savedRuntime ? savedRuntime : "";
  setenv("XDG_RUNTIME_DIR", (dir.path / "xdg").c_str(), 1);
  // What an old run's name would have been, planted as a link to a folder of someone else's choosing.
  std::filesystem::create_directory(dir.path / "planted");
  std::filesystem::create_directory_symlink(
      dir.path / "planted", std::filesystem::temp_directory_path() / ("tarvo-node-host-" + std::to_string(getpid())));

  auto first = makePrivateTemporaryFolder("tarvo-node-host-");
  auto second = makePrivateTemporaryFolder("tarvo-node-host-");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->parent_path(), runtimeFolder());
  struct stat info {};
  ASSERT_EQ(lstat(first->c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_uid, geteuid());
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::filesystem::remove(std::filesystem::temp_directory_path() / ("tarvo-node-host-" + std::to_string(getpid())));

  mode_t previous = umask(0);
  EXPECT_EQ(makeFolders(dir.path / "made" / "deeper", 0700), std::nullopt);
  umask(previous);
  for (const auto& folder : {dir.path / "made", dir.path / "made" / "deeper"}) {
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
  EXPECT_EQ(makeFolders(dir.path / "made", 0700), std::nullopt) << "an existing folder is fine";
  std::ofstream(dir.path / "file") << "";
  EXPECT_NE(makeFolders(dir.path / "file" / "x", 0700), std::nullopt) << "a file in the way";

  if (savedRuntime) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
}

// The lock and default outputs live in this user's own folder: XDG_RUNTIME_DIR, else the home.
TEST(CaptureLock, LivesInThePrivateRuntimeFolder) {
  test::TemporaryHome dir;
  const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = savedRuntime ? savedRuntime : "";
  const char* savedHome = std::getenv("TARVO_HOME");
  std::string home = savedHome ? savedHome : "";

  setenv("TARVO_HOME", (dir.path / "home").c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(runtimeFolder(), dir.path / "home" / "run");
  setenv("XDG_RUNTIME_DIR", "relative/run", 1);
  EXPECT_EQ(runtimeFolder(), dir.path / "home" / "run") << "a relative runtime folder is not trusted";
  setenv("XDG_RUNTIME_DIR", (dir.path / "xdg").c_str(), 1);
  EXPECT_EQ(runtimeFolder(), dir.path / "xdg" / "tarvo");
  EXPECT_EQ(captureLockPath(), (dir.path / "xdg" / "tarvo" / "tarvo-desktop-capture.lock").string());

  ASSERT_EQ(ensureRuntimeFolder(), std::nullopt);
  struct stat info {};
  ASSERT_EQ(stat(runtimeFolder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_TRUE(acquireCaptureLock(captureLockPath(), [] {}));
  ASSERT_EQ(stat(captureLockPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A folder that is wider open is made private again.
  chmod(runtimeFolder().c_str(), 0755);
  ASSERT_EQ(ensureRuntimeFolder(), std::nullopt);
  ASSERT_EQ(stat(runtimeFolder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  if (savedRuntime) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
  if (savedHome) setenv("TARVO_HOME", home.c_str(), 1);
  else unsetenv("TARVO_HOME");
}
