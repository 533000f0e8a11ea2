#include "tarvo/desktop/tray/start_at_login.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarvo::tray {
namespace {

namespace fs = std::filesystem;

TEST(StartAtLogin, ExecValuesQuoteAndEscapeTheReservedCharacters)
{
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
    for (const auto& c : cases)
        EXPECT_EQ(desktopEntryExec(c.path), c.exec) << c.path;
}

TEST(StartAtLogin, TheAutostartEntryIsWrittenAndRemoved)
{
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
    EXPECT_FALSE(startAtLoginEnabled());

    EXPECT_EQ(setStartAtLogin(false, "/unused"), std::nullopt);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(setStartAtLogin(false, "/unused"), std::nullopt) << "removing a missing entry is not an error";

    // A folder that cannot be made reports its error.
    std::ofstream(config / "blocked") << "file";
    setenv("XDG_CONFIG_HOME", (config / "blocked").c_str(), 1);
    EXPECT_NE(setStartAtLogin(true, "/t"), std::nullopt);
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(config);
}

} // namespace
} // namespace tarvo::tray
