/*
 * Checks how a program path becomes the Exec value of a desktop entry, and how the autostart file
 * is written, read back and removed. The tests that touch files point XDG_CONFIG_HOME at a fresh
 * temporary folder, keeping them out of the user's own settings, and unset it at the end. An empty
 * optional means refusal from desktopEntryExec but success from setStartAtLogin.
 */
#include "tarvo/desktop/tray/start_at_login.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

namespace tarvo::tray {
namespace {

namespace fs = std::filesystem;

// Two layers of escaping add up: quoting turns a backslash into two, and the string value doubles
// each again, giving four. A quote becomes \" and then \\". A percent sign is doubled because a
// single one starts a field code.
TEST(StartAtLogin, ExecValuesQuoteAndEscapeTheReservedCharacters) {
  struct Case {
    const char* path;
    const char* exec;
  };
  const Case cases[] = {
      {"/opt/tarvo/bin/tarvo-desktop", R"("/opt/tarvo/bin/tarvo-desktop")"},
      {"/home/a b/tarvo", R"("/home/a b/tarvo")"},
      {"/x/\"q\"/$HOME/`t`", R"("/x/\\"q\\"/\\$HOME/\\`t\\`")"},
      {"/x\\y", R"("/x\\\\y")"},
      {"/100%/t", R"("/100%%/t")"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktopEntryExec(c.path), c.exec) << c.path;
}

TEST(StartAtLogin, PathsWithControlCharactersAreRefusedAndFoldersArePrivateWhateverTheUmask) {
  // A line break would end the Exec line and let the rest of the path add a key of its own.
  for (const char* path : {"/opt/t\nX-Injected=1", "/opt/t\rx", "/opt/\tt", "/opt/t\x7f", "/opt/t\x1b[0m"})
    EXPECT_EQ(desktopEntryExec(path), std::nullopt) << path;

  std::string pattern = (fs::temp_directory_path() / "tarvo-autostart-XXXXXX").string();
  const fs::path root = mkdtemp(pattern.data());
  const fs::path config = root / "config";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // With no mask set, the folders get exactly the mode the code asks for, so owner-only access
  // can't come from the environment.
  mode_t previous = umask(0);
  EXPECT_NE(setStartAtLogin(true, "/opt/tarvo/bin/tarvo-desktop\nExec=/tmp/evil"), std::nullopt);
  EXPECT_FALSE(fs::exists(autostartFilePath())) << "nothing is written for such a path";
  EXPECT_EQ(setStartAtLogin(true, "/opt/tarvo/bin/tarvo-desktop"), std::nullopt);
  umask(previous);
  for (const auto& folder : {config, config / "autostart"})
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
  std::ifstream file(autostartFilePath());
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("evil"), std::string::npos) << text;
  unsetenv("XDG_CONFIG_HOME");
  fs::remove_all(root);
}

TEST(StartAtLogin, TheAutostartEntryIsWrittenAndRemoved) {
  std::string pattern = (fs::temp_directory_path() / "tarvo-autostart-XXXXXX").string();
  const fs::path config = mkdtemp(pattern.data());
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const fs::path entry = config / "autostart" / "tarvo-desktop.desktop";
  EXPECT_EQ(autostartFilePath(), entry);
  EXPECT_FALSE(startAtLoginEnabled());

  EXPECT_EQ(setStartAtLogin(true, "/opt/tarvo/bin/tarvo-desktop"), std::nullopt);
  EXPECT_TRUE(startAtLoginEnabled());
  std::ifstream file(entry);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Tarvo\nExec=\"/opt/tarvo/bin/tarvo-desktop\"\n"),
            std::string::npos)
      << text;
  // Nothing but the entry is left in the folder (the temporary file was renamed over it).
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

  // An entry the user hid counts as off.
  std::ofstream(entry, std::ios::app) << "Hidden=true\n";
  // The stream above is a temporary that closes at the end of its statement, so the added line is
  // in the file before this reads it.
  EXPECT_FALSE(startAtLoginEnabled());

  EXPECT_EQ(setStartAtLogin(false, "/unused"), std::nullopt);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(setStartAtLogin(false, "/unused"), std::nullopt) << "removing a missing entry is not an error";

  // A folder that cannot be made reports its error.
  std::ofstream(config / "blocked") << "file";
  // The configuration home is now a plain file, so no folder can be made inside it, whatever
  // rights the test runs with.
  setenv("XDG_CONFIG_HOME", (config / "blocked").c_str(), 1);
  EXPECT_NE(setStartAtLogin(true, "/t"), std::nullopt);
  unsetenv("XDG_CONFIG_HOME");
  fs::remove_all(config);
}

}  // namespace
}  // namespace tarvo::tray
