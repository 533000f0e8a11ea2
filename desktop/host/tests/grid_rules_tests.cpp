// The single-window grid's arithmetic: window size, titles, simulator entries and cell frames.

#include "tarvo/desktop/host/grid_rules.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using json = nlohmann::json;

// These tests feed literal values to the grid's rule functions and compare what comes back, so
// they need no window, page or main loop. Screen frames become window sizes, launch names and
// simulator ids become titles and list entries, and a page's JSON answer becomes one optional
// frame per cell. Missing, empty and malformed input sits beside the ordinary cases, because the
// rules must give a usable result for it too.
TEST(GridRules, WindowIsNinetyPercentOfTheVisibleFrameRoundedDownAndCapped) {
  struct Case {
    page::PageRect visible;
    int width;
    int height;
  };
  const Case cases[] = {
      {{0, 0, 1280, 800}, 1152, 720},
      {{0, 25, 1512, 944}, 1360, 849},     // 1360.8 and 849.6 round down
      {{0, 0, 1599, 1110}, 1439, 999},     // just under both caps
      {{100, 0, 2560, 1415}, 1440, 1000},  // both capped
      {{0, 0, 0, 0}, 0, 0},
  };
  for (const auto& c : cases) {
    // Width and height are capped separately, and the frame's origin plays no part: for 2560 by
    // 1415 the nine tenths are 2304 and 1273.5, cut to 1440 and 1000.
    auto [width, height] = gridWindowSize(c.visible);
    EXPECT_EQ(width, c.width) << c.visible.width;
    EXPECT_EQ(height, c.height) << c.visible.height;
  }
}

// A name counts as soon as it is present, an id only when it has text. A missing id and an empty
// one therefore both give the plain title, without a pair of empty brackets.
TEST(GridRules, CellTitleFromLaunchNameThenSimulatorId) {
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> id;
    const char* title;
  };
  const Case cases[] = {
      {"shop-app", "SIM-1", "shop-app"},
      {std::nullopt, "SIM-1", "[SIM-1] Tarvo"},
      {std::nullopt, "", "Tarvo"},
      {std::nullopt, std::nullopt, "Tarvo"},
      {"", "SIM-1", ""},  // a launch name, even an empty one, wins
  };
  for (const auto& c : cases) EXPECT_EQ(gridCellTitle(c.name, c.id), c.title);
  EXPECT_STREQ(gridPausedTitle, "Tarvo \u2014 Presentations Paused");
}

// Numbers count every entry from 1, named ones included, so the first unnamed entry here is
// already Simulator 2. An empty id is listed as null, just like a missing one.
TEST(GridRules, EntriesAreNumberedByPositionWithNullIds) {
  auto entries = gridSimulatorEntries({
      {"shop-app", "A", false, false},
      {std::nullopt, std::nullopt, true, false},
      {std::nullopt, "", false, true},
  });
  EXPECT_EQ(simulatorEntriesJSON(entries), json::parse(R"([
        {"label": "shop-app", "id": "A", "paused": false, "active": false},
        {"label": "Simulator 2", "id": null, "paused": true, "active": false},
        {"label": "Simulator 3", "id": null, "paused": false, "active": true}
    ])"));
}

// Answers and cells are matched by index. A bad entry leaves its own slot empty and does not shift
// the later ones: the third entry still reaches the third cell, with its width of -3 raised to 0.
TEST(GridRules, FramesApplyToTheFirstVisibleCellsOnly) {
  using Frames = std::vector<std::optional<page::PageRect>>;
  struct Case {
    const char* name;
    std::optional<json> answer;
    size_t cells;
    Frames frames;
  };
  const Case cases[] = {
      {"one frame per cell",
       json::parse(R"([{"x":16,"y":20,"width":300,"height":600},{"x":332,"y":20,"width":300,"height":600}])"),
       2,
       {page::PageRect{16, 20, 300, 600}, page::PageRect{332, 20, 300, 600}}},
      {"fewer frames: the rest stay",
       json::parse(R"([{"x":1,"y":2,"width":3,"height":4}])"),
       3,
       {page::PageRect{1, 2, 3, 4}, std::nullopt, std::nullopt}},
      {"extra frames ignored",
       json::parse(R"([{"x":1,"y":2,"width":3,"height":4},{"x":9,"y":9,"width":9,"height":9}])"),
       1,
       {page::PageRect{1, 2, 3, 4}}},
      {"unusable entries skipped",
       json::parse(R"([{"x":"1","y":2,"width":3,"height":4},7,{"x":5,"y":6,"width":-3,"height":8}])"),
       3,
       {std::nullopt, std::nullopt, page::PageRect{5, 6, 0, 8}}},
      {"no answer", std::nullopt, 2, {std::nullopt, std::nullopt}},
      {"not a list", json::object(), 1, {std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(gridCellFrames(c.answer, c.cells), c.frames) << c.name;
}

}  // namespace
}  // namespace tarvo
