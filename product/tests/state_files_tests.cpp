#include "tarvo/product/crash_log.h"
#include "tarvo/product/state_files.h"

#include "test_home.h"

#include <gtest/gtest.h>

#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <thread>

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::string readText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Sets the umask for one test and restores it after.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

// An object whose JSON text is a few megabytes, so writing it takes a while.
json largeObject(char fill) {
  json object = json::object();
  for (int i = 0; i < 200; ++i) object["key" + std::to_string(i)] = std::string(20000, fill);
  return object;
}

TEST(ReadJSONDictionary, AnythingButAnObjectReadsAsEmpty) {
  test::TemporaryHome home;
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    json expected;
  };
  const Case cases[] = {
      {"missing", std::nullopt, json::object()},
      {"empty", "", json::object()},
      {"malformed", "{\"a\": 1,", json::object()},
      {"array", "[1, 2]", json::object()},
      {"bare string", "\"text\"", json::object()},
      {"number", "42", json::object()},
      {"null", "null", json::object()},
      {"object", "{\"a\": {\"b\": [1, true]}}", json{{"a", {{"b", {1, true}}}}}},
  };
  for (const auto& c : cases) {
    auto path = home.path / (std::string(c.name) + ".json");
    if (c.text) home.write(path.filename(), *c.text);
    EXPECT_EQ(readJSONDictionary(path), c.expected) << c.name;
  }
  // A folder in place of the file cannot be read either.
  fs::create_directory(home.path / "folder.json");
  EXPECT_EQ(readJSONDictionary(home.path / "folder.json"), json::object());
}

// Reads must neither wait nor run away: a pipe (whose writer never comes), a device without end
// and a huge file all read as empty with the reason, at once.
TEST(ReadJSONDictionary, OnlyBoundedRegularFilesAreRead) {
  test::TemporaryHome home;
  const auto pipe = home.path / "pipe.json";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", home.path / "zero.json");
  const auto huge = home.path / "huge.json";
  { std::ofstream(huge) << "{}"; }
  fs::resize_file(huge, 100u << 20);  // sparse: no 100 MB written
  home.write("fine.json", R"({"a":1})");

  struct Case {
    const char* name;
    const char* error;
  };
  const Case cases[] = {
      {"pipe.json", "not a regular file"},
      {"zero.json", "not a regular file"},
      {"huge.json", "larger than 16777216 bytes"},
      {"missing.json", nullptr},
      {"fine.json", nullptr},
  };
  for (const auto& c : cases) {
    // Run aside so a read that waits fails the test instead of hanging it; a writer ends the wait.
    auto reading = std::async(std::launch::async, [&] { return readJSONDictionaryFile(home.path / c.name); });
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << c.name << ": the read waited";
      int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    auto read = reading.get();
    EXPECT_EQ(read.error, c.error ? std::optional<std::string>(c.error) : std::nullopt) << c.name;
    const json expected = std::string(c.name) == "fine.json" ? json{{"a", 1}} : json::object();
    EXPECT_EQ(read.value, expected) << c.name;
  }
}

// A broken file is read many times a run (every window, every menu): its user is told once for
// each reason, not at every read.
TEST(ReadJSONDictionary, ABrokenFileIsSaidOnceARunForEachReason) {
  test::TemporaryHome home;
  const auto path = home.path / "broken.json";
  home.write("broken.json", "{");
  auto said = [&] {
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(readJSONDictionary(path), json::object());
    return testing::internal::GetCapturedStderr();
  };
  const std::string first = said();
  EXPECT_EQ(first.find("[desktop] " + path.string() + ": "), 0u) << first;
  EXPECT_NE(first.find("; read as empty\n"), std::string::npos) << first;
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1) << first;
  EXPECT_EQ(said(), "");
  // Broken another way: that is news.
  home.write("broken.json", "[1]");
  EXPECT_EQ(said(), "[desktop] " + path.string() + ": not a JSON object; read as empty\n");
}

TEST(WriteJSONDictionary, CreatesMissingFoldersOwnerOnlyAndLeavesExistingOnes) {
  test::TemporaryHome home;
  ScopedUmask mask(022);
  fs::create_directory(home.path / "shared");
  ::chmod((home.path / "shared").c_str(), 0755);

  auto path = home.path / "shared" / "a" / "b" / "state.json";
  json value = {{"device", "phone"}, {"bounds", {{"x", 1.5}}}};
  ASSERT_TRUE(writeJSONDictionary(path, value));

  EXPECT_EQ(modeOf(home.path / "shared"), 0755u);
  EXPECT_EQ(modeOf(home.path / "shared" / "a"), 0700u);
  EXPECT_EQ(modeOf(home.path / "shared" / "a" / "b"), 0700u);
  EXPECT_EQ(modeOf(path), 0644u);
  EXPECT_EQ(readJSONDictionary(path), value);
  // Pretty-printed, and nothing left behind but the file.
  EXPECT_NE(readText(path).find("\n  \""), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST(WriteJSONDictionary, ReportsFailure) {
  test::TemporaryHome home;
  home.write("plain-file", "x");
  EXPECT_FALSE(writeJSONDictionary(home.path / "plain-file" / "state.json", json::object()));
  // Invalid UTF-8 cannot be serialised: nothing is written.
  EXPECT_FALSE(writeJSONDictionary(home.path / "bad.json", json{{"a", std::string("\xff\xfe")}}));
  EXPECT_FALSE(fs::exists(home.path / "bad.json"));
  // The target is a folder: the rename fails and the temporary file is removed.
  fs::create_directory(home.path / "taken.json");
  fs::create_directory(home.path / "taken.json" / "inside");
  EXPECT_FALSE(writeJSONDictionary(home.path / "taken.json", json::object()));
  EXPECT_EQ(std::distance(fs::directory_iterator(home.path), fs::directory_iterator()), 2);
}

TEST(WriteJSONDictionary, PrivateFileIsOwnerOnlyFromItsCreation) {
  test::TemporaryHome home;
  ScopedUmask mask(0);  // the most open umask: nothing but the writer keeps the file private
  auto folder = home.path / "userData";
  fs::create_directory(folder);
  auto path = folder / "desktop-auth.json";

  // Watch every file that appears in the folder and look at its mode at once.
  int watcher = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watcher, 0);
  ASSERT_GE(inotify_add_watch(watcher, folder.c_str(), IN_CREATE | IN_MODIFY), 0);
  std::atomic<bool> done = false;
  std::mutex seenMutex;
  std::vector<std::pair<std::string, mode_t>> seen;
  std::atomic<int> created = 0;
  std::thread observer([&] {
    alignas(inotify_event) char buffer[4096];
    while (!done) {
      ssize_t length = ::read(watcher, buffer, sizeof buffer);
      for (ssize_t offset = 0; offset < length;) {
        auto* event = reinterpret_cast<inotify_event*>(buffer + offset);
        struct stat info {};
        if (event->len && std::string(event->name) != "wake" && (event->mask & IN_CREATE)) ++created;
        if (event->len && std::string(event->name) != "wake" && ::stat((folder / event->name).c_str(), &info) == 0) {
          std::lock_guard lock(seenMutex);
          seen.emplace_back(event->name, info.st_mode & 07777);
        }
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  });

  auto secret = largeObject('s');
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(writeJSONDictionary(path, secret, true));
    EXPECT_EQ(modeOf(path), 0600u);
  }
  done = true;
  home.write("userData/wake", "");  // one last event to let the observer leave its read
  observer.join();
  ::close(watcher);

  std::lock_guard lock(seenMutex);
  // A file is named only once it is whole, and renamed at once: it may be gone before it is seen.
  ASSERT_GT(created, 0);
  for (const auto& [name, mode] : seen) EXPECT_EQ(mode, 0600u) << name;
  EXPECT_EQ(readJSONDictionary(path), secret);
}

TEST(WriteJSONDictionary, ReaderNeverSeesAPartialFile) {
  test::TemporaryHome home;
  auto path = home.path / "desktop" / "window-state.json";
  const json versions[] = {largeObject('a'), largeObject('b')};
  ASSERT_TRUE(writeJSONDictionary(path, versions[0]));

  std::atomic<bool> done = false;
  std::atomic<int> reads = 0;
  std::atomic<int> partial = 0;
  std::thread reader([&] {
    while (!done) {
      auto value = json::parse(readText(path), nullptr, false);
      if (value.is_discarded() || (value != versions[0] && value != versions[1])) ++partial;
      ++reads;
    }
  });
  for (int round = 0; round < 20; ++round) ASSERT_TRUE(writeJSONDictionary(path, versions[round % 2]));
  while (reads < 5) std::this_thread::yield();
  done = true;
  reader.join();
  EXPECT_EQ(partial, 0);
}

// A file nested deeper than the program ever writes reads as unreadable, however deep, without
// taking its reader down; the file is left as it was.
TEST(ReadJSONDictionary, DeeplyNestedFilesReadAsUnreadable) {
  test::TemporaryHome home;
  for (std::size_t depth : {300u, 5000u, 50000u}) {
    const std::string deep = "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    home.write("config.json", deep);
    auto read = readJSONDictionaryFile(home.path / "config.json");
    EXPECT_EQ(read.error, std::optional<std::string>("nested deeper than 256 levels")) << depth;
    EXPECT_EQ(read.value, json::object()) << depth;
    EXPECT_EQ(readText(home.path / "config.json"), deep) << depth;
  }
  home.write("config.json", "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}");
  EXPECT_FALSE(readJSONDictionaryFile(home.path / "config.json").error) << "a deep but bounded file reads";
}

// A NUL byte anywhere makes the whole file unreadable: nothing after it is dropped unsaid, and
// the file stays on disk byte for byte.
TEST(ReadJSONDictionary, AFileWithANulByteReadsAsUnreadable) {
  test::TemporaryHome home;
  using namespace std::string_literals;
  const std::string cases[] = {
      "{\"a\":1}\0{\"b\":2}"s,             // after the object: a reader stopping there drops "b"
      "{\"a\":1}\0"s,                      // trailing
      "{\"settings\":{\"scale\":\0 2}}"s,  // inside the object
      "{\"name\":\"x\0y\"}"s,              // inside a string
      "\0{}"s,                             // leading
  };
  for (const auto& bytes : cases) {
    home.write("config.json", bytes);
    auto read = readJSONDictionaryFile(home.path / "config.json");
    EXPECT_EQ(read.error, std::optional<std::string>("contains a NUL byte")) << testing::PrintToString(bytes);
    EXPECT_EQ(read.value, json::object()) << testing::PrintToString(bytes);
    EXPECT_EQ(readText(home.path / "config.json"), bytes) << "left as it was";
  }
}

// Every write that fails says so once on standard error, with the file and the reason.
TEST(WriteJSONDictionary, AFailedWriteIsReportedOnceWithItsReason) {
  test::TemporaryHome home;
  fs::create_directories(home.path / "config.json" / "inside");  // a rename over it fails
  home.write("plain-file", "x");
  struct Case {
    const char* name;
    fs::path path;
    const char* reason;
  };
  const Case cases[] = {
      {"target is a folder", home.path / "config.json", "cannot replace"},
      {"folder is a file", home.path / "plain-file" / "state.json", "cannot create its folder"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writeJSONDictionary(c.path, json{{"a", 1}})) << c.name;
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string line = "[desktop] could not write " + c.path.string() + ": ";
    EXPECT_EQ(said.rfind(line, 0), 0u) << c.name << ": " << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << c.name << ": " << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.name << ": " << said;
  }
  testing::internal::CaptureStderr();
  EXPECT_TRUE(writeJSONDictionary(home.path / "fine.json", json::object()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a write that works says nothing";

  // An immutable file (chattr +i), which even root cannot replace, where the file system and
  // the user may mark one.
  const fs::path immutable = home.path / "immutable.json";
  home.write("immutable.json", "{}");
  int fd = ::open(immutable.c_str(), O_RDONLY);
  int flags = 0;
  bool marked = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (marked) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writeJSONDictionary(immutable, json{{"a", 1}}));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("[desktop] could not write " + immutable.string() + ": cannot replace", 0), 0u) << said;
    EXPECT_EQ(readText(immutable), "{}");
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);  // so the home can be removed
  }
  if (fd >= 0) ::close(fd);
}

// A settings file kept elsewhere and linked into the home is written through the link: the link
// stays, its target gets the new content atomically, and the temporary file lives beside the
// target (the link's folder sees nothing).
TEST(WriteJSONDictionary, ASymbolicLinkIsWrittenThroughToItsTarget) {
  test::TemporaryHome home;
  fs::create_directories(home.path / "dotfiles");
  fs::create_directories(home.path / "home");
  home.write("dotfiles/config.json", R"({"old":true})");
  const fs::path link = home.path / "home" / "config.json";
  fs::create_symlink("../dotfiles/config.json", link);  // relative, as users link dotfiles
  const fs::path chained = home.path / "home" / "chained.json";
  fs::create_symlink(link, chained);

  ASSERT_TRUE(writeJSONDictionary(link, json{{"new", 1}}));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readJSONDictionary(home.path / "dotfiles" / "config.json"), (json{{"new", 1}}));
  ASSERT_TRUE(writeJSONDictionary(chained, json{{"new", 2}}, true));
  EXPECT_TRUE(fs::is_symlink(chained));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readJSONDictionary(link), (json{{"new", 2}}));
  EXPECT_EQ(modeOf(home.path / "dotfiles" / "config.json"), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(home.path / "dotfiles"), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(home.path / "home"), fs::directory_iterator()), 2);

  // A link to a file that does not exist yet makes that file.
  fs::create_symlink("../dotfiles/later.json", home.path / "home" / "later.json");
  ASSERT_TRUE(writeJSONDictionary(home.path / "home" / "later.json", json{{"made", true}}));
  EXPECT_EQ(readJSONDictionary(home.path / "dotfiles" / "later.json"), (json{{"made", true}}));
}

// Temporary files of writes cut short (a kill during the write) are removed at start: only
// those named like ours, beside the state files, and old enough that no running write owns them.
TEST(StateFiles, StaleTemporaryFilesOfInterruptedWritesAreRemoved) {
  test::TemporaryHome home;
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  struct Case {
    const char* name;
    bool aged;
    bool removed;
  };
  const Case cases[] = {
      {"config.json.Ab12Cd", true, true},
      {"desktop/window-state.json.q9W8e7", true, true},
      {"desktop/profiles.json.ZZZZZZ", true, true},
      {"electron/userData/desktop-auth.json.x1y2z3", true, true},
      {"config.json.Fresh1", false, false},  // a write of another running program
      {"config.json.bak", true, false},      // not a name of ours
      {"config.json.Ab12Cd7", true, false},
      {"other.json.Ab12Cd", true, false},
      {"config.json", true, false},
  };
  for (const auto& c : cases) {
    home.write(c.name, R"({"token":"t"})");
    if (c.aged) fs::last_write_time(home.path / c.name, old);
  }
  // Through a linked file too: beside the file the link leads to.
  fs::create_directories(home.path / "elsewhere");
  home.write("elsewhere/window-state.json", "{}");
  home.write("elsewhere/window-state.json.Qq11Ww", "{}");
  fs::last_write_time(home.path / "elsewhere" / "window-state.json.Qq11Ww", old);
  fs::remove(home.path / "desktop" / "window-state.json");
  fs::create_symlink(home.path / "elsewhere" / "window-state.json", home.path / "desktop" / "window-state.json");

  auto removed = removeStaleStateTemporaries({"electron/userData/desktop-auth.json"});
  EXPECT_EQ(removed.size(), 5u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(home.path / c.name), !c.removed) << c.name;
  EXPECT_FALSE(fs::exists(home.path / "elsewhere" / "window-state.json.Qq11Ww"));
}

// A write killed at any moment leaves no temporary file holding the content: it is unnamed until
// it is whole, and named only for the instant before the rename.
TEST(WriteJSONDictionary, NoTemporaryFileIsSeenWhileTheContentIsWritten) {
  test::TemporaryHome home;
  auto folder = home.path / "userData";
  fs::create_directory(folder);
  int watcher = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watcher, 0);
  ASSERT_GE(inotify_add_watch(watcher, folder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE), 0);
  ASSERT_TRUE(writeJSONDictionary(folder / "desktop-auth.json", largeObject('s'), true));
  alignas(inotify_event) char buffer[4096];
  ssize_t length = ::read(watcher, buffer, sizeof buffer);
  ::close(watcher);
  std::vector<std::string> events;
  for (ssize_t offset = 0; offset < length;) {
    auto* event = reinterpret_cast<inotify_event*>(buffer + offset);
    events.push_back(std::string(event->mask & IN_CREATE   ? "create "
                                 : event->mask & IN_MODIFY ? "modify "
                                                           : "close ") +
                     (event->len ? event->name : ""));
    offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  // The only name that appears is made for a file already written in full. (The kernel tells
  // of writes to an unnamed file under "#<inode>", a name that is in no folder.)
  for (const auto& event : events)
    if (event.rfind("modify #", 0) != 0)
      EXPECT_EQ(event.rfind("modify ", 0), std::string::npos) << "bytes written under a name: " << event;
  EXPECT_TRUE(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.rfind("create ", 0) == 0; }) <= 1);
}

TEST(JsonText, SerialisesAnyValue) {
  struct Case {
    std::optional<json> value;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "null"},
      {json(nullptr), "null"},
      {json("say \"hi\"\n</script>"), "\"say \\\"hi\\\"\\n</script>\""},
      {json(12.5), "12.5"},
      {json(true), "true"},
      {json{{"a", json::array({1, "b"})}}, "{\"a\":[1,\"b\"]}"},
      {json(std::string("\xff")), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonText(c.value), c.expected) << c.expected;
}

TEST(StateFiles, SingleWindowSettingAndSavedDevice) {
  // A member of the wrong type is said once, with its key: the user wrote it meaning something.
  struct SettingCase {
    std::optional<std::string> config;
    bool expected;
    std::string said = {};
  };
  const SettingCase settings[] = {
      {std::nullopt, false},
      {"{\"settings\": {\"singleWindow\": true}}", true},
      {"{\"settings\": {\"singleWindow\": 1}}", false,
       "\"settings.singleWindow\" is a number, not a boolean; it reads as false"},
      {"{\"settings\": {\"singleWindow\": \"true\"}}", false,
       "\"settings.singleWindow\" is a string, not a boolean; it reads as false"},
      {"{\"settings\": [true]}", false, "\"settings\" is an array, not an object; every setting is its default"},
      {"{\"singleWindow\": true}", false},
  };
  for (const auto& c : settings) {
    test::TemporaryHome home;
    if (c.config) home.write("config.json", *c.config);
    testing::internal::CaptureStderr();
    EXPECT_EQ(singleWindowSetting(), c.expected) << c.config.value_or("(none)");
    EXPECT_EQ(singleWindowSetting(), c.expected);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              c.said.empty() ? "" : "[desktop] " + (home.path / "config.json").string() + ": " + c.said + "\n");
  }

  struct DeviceCase {
    std::string state;
    std::string profile;
    std::optional<std::string> expected;
  };
  const DeviceCase devices[] = {
      {"{\"default\": {\"device\": \"tablet\"}, \"work\": {\"device\": \"duo\"}}", "work", "duo"},
      {"{\"default\": {\"device\": \"tablet\"}}", "work", std::nullopt},
      {"{\"default\": {\"device\": 3}}", "default", std::nullopt},
      {"{\"default\": \"tablet\"}", "default", std::nullopt},
      {"[{\"device\": \"tablet\"}]", "default", std::nullopt},
  };
  for (const auto& c : devices) {
    test::TemporaryHome home;
    home.write("desktop/window-state.json", c.state);
    EXPECT_EQ(savedDevice(c.profile), c.expected) << c.state;
  }
}

TEST(CrashLog, AppendsDatedLinesCreatingTheFolder) {
  test::TemporaryHome home;
  appendCrashLog("first failure");
  appendCrashLog("second failure");
  auto text = readText(home.path / "desktop" / "crash.log");
  std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4} first failure\n)"
                  R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4} second failure\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

}  // namespace
}  // namespace tarvo
