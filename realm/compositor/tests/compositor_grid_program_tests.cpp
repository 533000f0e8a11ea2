// Fifty simulator windows in one grid, each a runtime page whose realm animates the home screen:
// the desktop keeps up with fifty realm processes' frames, so every cell shows its whole screen
// soon after the last one was added, no cell loses its page's web process, and a SIGTERM ends the program
// at once.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shown_windows.h"
#include "spawned_program.h"

namespace {

using namespace std::chrono_literals;
using tarvo::test::freeLoopbackPort;
using tarvo::test::Program;

class TemporaryHome {
 public:
  TemporaryHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-grid-home-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TemporaryHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

using Shot = tarvo::test::WindowPixels;

// The one top-level window that is shown, as its pixels.
std::optional<Shot> shootWindow(Display* display) {
  const auto windows = tarvo::test::shownWindows(display);
  if (windows.empty()) return std::nullopt;
  Shot shot = tarvo::test::windowPixels(display, windows.back());
  if (shot.pixels.empty()) return std::nullopt;
  return shot;
}

bool near(uint32_t pixel, uint32_t colour) {
  for (int shift : {16, 8, 0})
    if (std::abs(int(pixel >> shift & 0xFF) - int(colour >> shift & 0xFF)) > 6) return false;
  return true;
}

constexpr uint32_t kGridBackground = 0x141416;  // the grid window's own background
constexpr uint32_t kWallpaper = 0x1F2654;       // the home screen's wallpaper
constexpr uint32_t kFirstTile = 0xFA5C54;       // the colour of the screen's first tile

// The cells of the grid: the runs of columns and of rows holding anything but the grid's background.
struct Box {
  int left, top, right, bottom;  // inclusive
};
std::vector<Box> cellsOf(const Shot& shot) {
  auto runs = [&](bool columns) {
    std::vector<std::pair<int, int>> found;
    const int length = columns ? shot.width : shot.height, across = columns ? shot.height : shot.width;
    int start = -1;
    for (int i = 0; i <= length; ++i) {
      bool used = false;
      for (int j = 0; i < length && j < across && !used; ++j)
        used = !near(columns ? shot.at(i, j) : shot.at(j, i), kGridBackground);
      if (used && start < 0) start = i;
      if (!used && start >= 0) {
        if (i - start > 12) found.emplace_back(start, i - 1);
        start = -1;
      }
    }
    return found;
  };
  std::vector<Box> cells;
  for (const auto& [left, right] : runs(true))
    for (const auto& [top, bottom] : runs(false)) cells.push_back({left, top, right, bottom});
  return cells;
}

// A cell shows its screen when the wallpaper and the first tile's colour are both in it.
bool showsItsScreen(const Shot& shot, const Box& cell) {
  bool wallpaper = false, tile = false;
  for (int y = cell.top; y <= cell.bottom && !(wallpaper && tile); ++y) {
    for (int x = cell.left; x <= cell.right; ++x) {
      wallpaper = wallpaper || near(shot.at(x, y), kWallpaper);
      tile = tile || near(shot.at(x, y), kFirstTile);
    }
  }
  return wallpaper && tile;
}

int cellsShowingTheirScreen(const Shot& shot) {
  int showing = 0;
  for (const Box& cell : cellsOf(shot))
    if (showsItsScreen(shot, cell)) ++showing;
  return showing;
}

// A cell shows its screen whole when the wallpaper spans a screen's shape (the phone's screen is
// 390 by 844 points) and the device's body shows on all four sides of it: a screen cut by the
// cell's edges reaches them and is too wide or too short for its shape.
constexpr double kScreenAspect = 390.0 / 844.0;
bool showsItsWholeScreen(const Shot& shot, const Box& cell) {
  Box wallpaper{cell.right + 1, cell.bottom + 1, cell.left - 1, cell.top - 1};
  for (int y = cell.top; y <= cell.bottom; ++y) {
    for (int x = cell.left; x <= cell.right; ++x) {
      if (!near(shot.at(x, y), kWallpaper)) continue;
      wallpaper = {std::min(wallpaper.left, x), std::min(wallpaper.top, y), std::max(wallpaper.right, x),
                   std::max(wallpaper.bottom, y)};
    }
  }
  if (wallpaper.right < wallpaper.left) return false;
  const double width = wallpaper.right - wallpaper.left + 1, height = wallpaper.bottom - wallpaper.top + 1;
  const bool framed = wallpaper.left > cell.left && wallpaper.top > cell.top && wallpaper.right < cell.right &&
                      wallpaper.bottom < cell.bottom;
  return framed && std::abs(width / height - kScreenAspect) < 0.15 * kScreenAspect;
}

std::string describeCells(const Shot& shot) {
  std::string text;
  for (const Box& cell : cellsOf(shot)) {
    if (showsItsWholeScreen(shot, cell)) continue;
    text += " (" + std::to_string(cell.left) + "," + std::to_string(cell.top) + " " +
            std::to_string(cell.right - cell.left + 1) + "x" + std::to_string(cell.bottom - cell.top + 1) + ")";
  }
  return text;
}

int countOf(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// One run: fifty cells open and show their whole screens, no web process is lost, and a SIGTERM
// ends the program.
void fiftyAnimatedCellsOnce() {
  TemporaryHome home;
  { std::ofstream(home.path / "config.json") << R"({"settings":{"singleWindow":true}})"; }
  const int port = freeLoopbackPort();
  std::vector<std::string> env = {"TARVO_HOME=" + home.path.string(), "TARVO_RUNTIME_PORT=" + std::to_string(port)};
  Program daemon(TARVO_DAEMON_PROGRAM, {"serve", "--quiet", "--port", std::to_string(port)}, env);
  for (int i = 0; i < 250 && !std::filesystem::exists(home.path / "daemon.json"); ++i)
    std::this_thread::sleep_for(20ms);

  const std::string launch = "tarvo://dev?url=http://127.0.0.1:" + std::to_string(port) + "/index.html%23home";
  Program desktop(TARVO_DESKTOP_PROGRAM, {launch}, env);
  const std::string shownLine = "[page] log home screen shown";
  ASSERT_NE(desktop.readUntil(shownLine, 60s).find(shownLine), std::string::npos);
  constexpr int kCells = 50;
  for (int cell = 1; cell < kCells; ++cell) {
    // A later launch of this home hands its window to the running program, which adds a cell.
    Program handOver(TARVO_DESKTOP_PROGRAM, {launch + "&new=1"}, env);
    ASSERT_TRUE(tarvo::test::waitForExit(handOver.pid, 20s)) << "hand-over " << cell;
    handOver.pid = -1;
  }
  // Every cell's page says so once its realm drew the home screen.
  std::string text;
  for (int second = 0; second < 120 && countOf(text, shownLine) < kCells; ++second)
    text = desktop.readUntil("\n[never printed]", 1s);
  ASSERT_EQ(countOf(text, shownLine), kCells) << text;

  // With every realm animating, the window still lays out and draws all of its cells.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  int showing = 0;
  std::optional<Shot> shot;
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (showing < kCells && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(500ms);
    if ((shot = shootWindow(display))) showing = cellsShowingTheirScreen(*shot);
  }
  EXPECT_EQ(showing, kCells) << "cells showing their home screen";

  // However small the cells, each shows the whole of its screen, not the part of it that a
  // device at a window's least scale leaves inside the cell.
  int whole = 0;
  std::string cut;
  const auto wholeUntil = std::chrono::steady_clock::now() + 10s;
  while (shot && std::chrono::steady_clock::now() < wholeUntil) {
    whole = 0;
    for (const Box& cell : cellsOf(*shot))
      if (showsItsScreen(*shot, cell) && showsItsWholeScreen(*shot, cell)) ++whole;
    cut = describeCells(*shot);
    if (whole == kCells) break;
    std::this_thread::sleep_for(500ms);
    shot = shootWindow(display);
  }
  XCloseDisplay(display);
  EXPECT_EQ(whole, kCells) << "cells showing their whole screen; cut:" << cut;

  // No cell lost its page's web process on the way (each would have been reloaded, and said so).
  text = desktop.readUntil("\n[never printed]", 0ms);
  EXPECT_EQ(countOf(text, "[host] web content process terminated"), 0) << text;

  // A SIGTERM ends the program promptly, frames still arriving from every realm.
  ASSERT_EQ(kill(desktop.pid, SIGTERM), 0);
  const auto status = tarvo::test::waitForExit(desktop.pid, 10s);
  ASSERT_TRUE(status) << "the program still runs 10 s after SIGTERM";
  desktop.pid = -1;
  EXPECT_TRUE(WIFEXITED(*status)) << *status;
}

// Runs of the whole grid: TARVO_GRID_RUNS of them (1 to 100), else a few. Losing a web process is
// rare (a software GL driver's fault was once lost in about one cell load of ninety), so the
// more runs, the more the test says.
int gridRuns() {
  const char* text = std::getenv("TARVO_GRID_RUNS");
  int runs = text ? std::atoi(text) : 0;
  return runs >= 1 && runs <= 100 ? runs : 3;
}

TEST(CompositorGridProgram, FiftyAnimatedCellsAllShowWholeLoseNoWebProcessAndTheProgramEndsPromptlyOnTerm) {
  const int runs = gridRuns();
  for (int run = 1; run <= runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + " of " + std::to_string(runs));
    fiftyAnimatedCellsOnce();
    if (HasFatalFailure() || HasNonfatalFailure()) return;
    std::printf("[grid] run %d of %d: every cell shown, no web process lost\n", run, runs);
    std::fflush(stdout);
  }
}

}  // namespace
