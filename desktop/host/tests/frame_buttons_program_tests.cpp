// The built program's device window on the runtime page: every action of the window frame's strip
// that the desktop leaves to the page does what its button says. The page gets them as the frame's
// buttons send them (tarvoDesktop.action with the button's identifier and no payload) and carries
// them out through the desktop bridge.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "harness_client.h"
#include "settles.h"
#include "shown_windows.h"
#include "spawned_program.h"
#include "tarvo/product/window_frame_layout.h"

using namespace std::chrono_literals;
using json = nlohmann::json;
using tarvo::test::call;
using tarvo::test::freeLoopbackPort;
using tarvo::test::HarnessAddress;
using tarvo::test::harnessSecretIn;
using tarvo::test::Program;
using tarvo::test::settlesWithin;
using tarvo::test::ShownWindow;
using tarvo::test::shownWindows;
namespace fs = std::filesystem;

namespace {

class FrameButtonsProgram : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "tarvo-frame-buttons-XXXXXX").string();
        root = mkdtemp(pattern.data());
        fs::create_directories(root / "user" / "config");
        display = XOpenDisplay(nullptr);
        ASSERT_TRUE(display);
    }
    void TearDown() override
    {
        if (display)
            XCloseDisplay(display);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::vector<std::string> env() const
    {
        return {"TARVO_HOME=" + (root / "tarvo").string(), "TARVO_RUNTIME_PORT=" + std::to_string(runtimePort),
            "HOME=" + (root / "user").string(), "XDG_CONFIG_HOME=" + (root / "user" / "config").string(),
            "XDG_RUNTIME_DIR"};
    }
    // The served window's page state as the runtime page keeps it.
    json pageState() const
    {
        return call(port, "/js", {{"code", "return window.tarvoDeviceActions ? window.tarvoDeviceActions.state() : null"}})["value"];
    }
    // The device window: the first one shown, found again by its X window as it changes size.
    std::optional<ShownWindow> deviceWindow()
    {
        auto windows = shownWindows(display);
        if (!deviceWindowId && windows.size() == 1)
            deviceWindowId = windows.front().id;
        for (const auto& window : windows)
            if (window.id == deviceWindowId)
                return window;
        return std::nullopt;
    }
    int deviceWidth() { auto w = deviceWindow(); return w ? w->width : 0; }
    std::size_t shownWindowCount() const
    {
        std::size_t count = 0;
        const json reply = call(port, "/windows");
        for (const auto& window : reply["windows"])
            count += window["visible"] == true;
        return count;
    }

    // What a press of the strip's button gives the page.
    void press(const std::string& identifier)
    {
        auto reply = call(port, "/js", {{"code", "tarvoDesktop.action(" + json(identifier).dump() + ", null); return true"}});
        ASSERT_EQ(reply["ok"], true) << reply.dump();
    }

    fs::path root;
    Display* display = nullptr;
    ::Window deviceWindowId = 0;
    int runtimePort = freeLoopbackPort();
    HarnessAddress port;
};

TEST_F(FrameButtonsProgram, EveryButtonOfTheDuosStripDoesWhatItSays)
{
    Program daemon(TARVO_DAEMON_PROGRAM, {"serve", "--quiet", "--port", std::to_string(runtimePort)}, env());
    ASSERT_TRUE(settlesWithin(60s, [&] { return fs::exists(root / "tarvo" / "daemon.json"); }));
    Program desktop(TARVO_DESKTOP_PROGRAM,
        {"--serve", "0", "--product", "--device", "duo", "--url", "http://127.0.0.1:" + std::to_string(runtimePort) + "/"},
        env(), true);
    std::string output = desktop.readUntil("harness ready on ", 60s);
    std::smatch ready;
    ASSERT_TRUE(std::regex_search(output, ready, std::regex("harness ready on (\\d+)\n"))) << output;
    // Without XDG_RUNTIME_DIR the per-user runtime folder is <TARVO_HOME>/run.
    port = HarnessAddress {std::stoi(ready[1]), harnessSecretIn(root / "tarvo" / "run")};
    ASSERT_TRUE(settlesWithin(30s, [&] { return pageState().is_object(); })) << desktop.readUntil("", 0ms);
    ASSERT_TRUE(settlesWithin(30s, [&] { return deviceWindow().has_value(); }));

    const int closedWidth = deviceWidth();
    auto wide = [&] { auto w = deviceWindow(); return w && w->width > w->height; };

    struct Step {
        const char* button;
        std::function<bool()> done;
    };
    const Step steps[] = {
        // The duo opens: the window widens for both halves.
        {"toggle-duo-posture", [&] { return pageState()["posture"] == "open" && deviceWidth() > closedWidth + 100; }},
        {"toggle-duo-posture", [&] { return pageState()["posture"] == "closed" && deviceWidth() < closedWidth + 50; }},
        // Book: open, the halves side by side; laptop: open, one above the other.
        {"fold-duo-book", [&] { return pageState()["posture"] == "open" && deviceWidth() > closedWidth + 100 && !wide(); }},
        {"fold-duo-laptop", [&] { return pageState()["orientation"] == "landscape" && wide(); }},
        {"rotate-left", [&] { return pageState()["orientation"] == "portrait" && !wide(); }},
        {"home", [&] { return pageState()["homes"] == 1; }},
        {"toggle-recording", [&] {
             return pageState()["recording"] == true
                 && call(port, "/js", {{"code", "return getComputedStyle(document.getElementById('recording')).display"}})["value"] == "block";
         }},
        {"toggle-recording", [&] { return pageState()["recording"] == false; }},
        {"toggle-inspect", [&] { return pageState()["inspecting"] == true; }},
        {"toggle-inspect", [&] { return pageState()["inspecting"] == false; }},
        // The developer tools open in a window of their own, and close again.
        {"toggle-devtools", [&] { return pageState()["devtools"] == true && shownWindowCount() == 2; }},
        {"toggle-devtools", [&] { return pageState()["devtools"] == false && shownWindowCount() == 1; }},
    };
    // Every button of the duo's strip but the screenshot, which the desktop takes itself.
    std::set<std::string> pressed;
    for (const auto& step : steps)
        pressed.insert(step.button);
    for (const auto& button : tarvo::frameActionButtons("duo"))
        EXPECT_EQ(pressed.count(button.identifier), button.identifier == "screenshot" ? 0u : 1u) << button.identifier;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.button);
        ASSERT_NO_FATAL_FAILURE(press(step.button));
        EXPECT_TRUE(settlesWithin(20s, step.done)) << pageState().dump() << "\n" << call(port, "/windows").dump();
    }
    EXPECT_EQ(call(port, "/quit"), json({{"ok", true}}));
    EXPECT_TRUE(tarvo::test::waitForExit(desktop.pid, 30s));
    desktop.pid = -1;
}

} // namespace
