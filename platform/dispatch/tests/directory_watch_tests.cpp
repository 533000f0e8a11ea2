/*
 * Tests DirectoryWatch on real files in temporary folders. Each test changes files on its own
 * thread, and those expecting events then run the main context until the awaited one arrives, for
 * at most five seconds. Handlers mostly collect events in a vector that saw() searches, so
 * unrelated events in between do no harm.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tarvo/dispatch/file_watch.h"
#include "tarvo/dispatch/queue.h"

using namespace std::chrono_literals;
using namespace tarvo::dispatch;
namespace fs = std::filesystem;

namespace {

// mkdtemp writes the final name over the X characters, hence the writable string. Tests declare
// this before their watch, so the watch is destroyed before the folder is removed.
struct TempDir {
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "dispatch-watch-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

void writeFile(const fs::path& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the file is complete when the
  // function returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Rewrites the existing file in place: same inode, no directory entry changes.
void rewriteInPlace(const fs::path& path, const std::string& text) {
  // Without O_CREAT a missing file fails the assertion instead of being created. A failed ASSERT
  // here leaves only this helper, not the calling test.
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

bool saw(const std::vector<FileEvent>& events, const std::string& name, FileChange change) {
  for (const auto& e : events)
    if (e.name == name && e.change == change) return true;
  return false;
}

}  // namespace

TEST(DirectoryWatch, SeesAFileCreatedAndAFileRewrittenInPlace) {
  TempDir dir;
  // Written before the watch exists, so its creation must not show up among the events.
  writeFile(dir.path / "existing.json", "{}");
  std::vector<FileEvent> events;
  DirectoryWatch watch(dir.path, [&](const FileEvent& e) { events.push_back(e); });
  ASSERT_TRUE(watch.valid());

  writeFile(dir.path / "new.json", "{\"a\":1}");
  ASSERT_TRUE(runMainUntil([&] { return saw(events, "new.json", FileChange::created); }, 5s));

  struct stat before {};
  ASSERT_EQ(stat((dir.path / "existing.json").c_str(), &before), 0);
  rewriteInPlace(dir.path / "existing.json", "{\"b\":2}");
  ASSERT_TRUE(runMainUntil([&] { return saw(events, "existing.json", FileChange::written); }, 5s));
  struct stat after {};
  ASSERT_EQ(stat((dir.path / "existing.json").c_str(), &after), 0);
  // The same inode shows that the file was rewritten and not replaced, which the absence of a
  // `created` event below relies on.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_FALSE(saw(events, "existing.json", FileChange::created));
}

TEST(DirectoryWatch, SeesRenamesAndRemovalsAndReportsAWriteOnce) {
  TempDir dir;
  std::vector<FileEvent> events;
  DirectoryWatch watch(dir.path, {"state.json"}, [&](const FileEvent& e) { events.push_back(e); });
  ASSERT_TRUE(watch.valid());

  // The atomic-replace pattern: a temporary file renamed over the name.
  writeFile(dir.path / "state.json.tmp", "1");
  fs::rename(dir.path / "state.json.tmp", dir.path / "state.json");
  ASSERT_TRUE(runMainUntil([&] { return saw(events, "state.json", FileChange::created); }, 5s));

  // Drops the events of the rename, so the count at the end covers only the rewrite.
  events.clear();
  rewriteInPlace(dir.path / "state.json", "2");
  // The removal's event comes after every event of the write: a second report of the write
  // would be in by then.
  fs::remove(dir.path / "state.json");
  ASSERT_TRUE(runMainUntil([&] { return saw(events, "state.json", FileChange::removed); }, 5s));
  // Truncating and writing are separate changes to the file, yet they must come out as one
  // `written` event.
  EXPECT_EQ(
      std::count_if(events.begin(), events.end(), [](const FileEvent& e) { return e.change == FileChange::written; }),
      1);
}

TEST(DirectoryWatch, SeesWritesMadeThroughAnotherLinkToAFileThatMatters) {
  TempDir dir;
  TempDir elsewhere;
  writeFile(dir.path / "state.json", "1");
  // Both names lead to one inode. The write goes through the other folder, so a watch on the
  // directory alone would not hear of it.
  fs::create_hard_link(dir.path / "state.json", elsewhere.path / "alias.json");
  std::vector<FileEvent> events;
  DirectoryWatch watch(dir.path, {"state.json"}, [&](const FileEvent& e) { events.push_back(e); });
  rewriteInPlace(elsewhere.path / "alias.json", "2");
  ASSERT_TRUE(runMainUntil([&] { return saw(events, "state.json", FileChange::written); }, 5s));
}

TEST(DirectoryWatch, ReportsAMissingDirectoryAsInvalid) {
  TempDir dir;
  bool called = false;
  DirectoryWatch watch(dir.path / "absent", [&](const FileEvent&) { called = true; });
  EXPECT_FALSE(watch.valid());
  // The system's error code must be kept for the caller.
  EXPECT_EQ(watch.error(), ENOENT);
}

TEST(DirectoryWatch, StopsReportingOnceCancelledFromItsHandler) {
  TempDir dir;
  int calls = 0;
  // Declared empty first so that the handler can capture the variable that the assignment then
  // fills.
  DirectoryWatch watch;
  watch = DirectoryWatch(dir.path, [&](const FileEvent&) {
    ++calls;
    watch.cancel();
  });
  // A second watch of the folder hears the same changes: once it has heard of the last one,
  // the first watch would have been told of both.
  std::vector<FileEvent> witnessed;
  DirectoryWatch witness(dir.path, [&](const FileEvent& e) { witnessed.push_back(e); });
  writeFile(dir.path / "a", "1");
  writeFile(dir.path / "b", "2");
  ASSERT_TRUE(runMainUntil([&] { return saw(witnessed, "b", FileChange::written); }, 5s));
  // Two files bring several events, but the first one cancels the watch, so none of the later ones
  // may reach the handler.
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(watch.valid());
}
