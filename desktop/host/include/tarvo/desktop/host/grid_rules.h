#pragma once
// The single-window grid's arithmetic, apart from any window: the window size, the window title
// of a cell, the simulator entries the page and the Window menu list, and where the window-size
// script's frames put the visible cells.

#include "tarvo/page/page_geometry.h"
#include "tarvo/product/menu_tree.h"  // SimulatorEntry

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace tarvo {

inline constexpr const char* gridWindowTitle = "Tarvo";
inline constexpr const char* gridPausedTitle = "Tarvo \u2014 Presentations Paused";

// 90 % of the screen's visible frame, each side rounded down and capped at 1440 by 1000 points.
std::pair<int, int> gridWindowSize(const page::PageRect& visibleFrame);

// The launch name when set; else "[<simulator id>] Tarvo" when the id is not empty; else "Tarvo".
std::string gridCellTitle(const std::optional<std::string>& launchIdentityName,
                          const std::optional<std::string>& simulatorId);

// What the grid knows of one cell when it lists its simulators.
struct GridCellFacts {
  std::optional<std::string> launchIdentityName;
  std::optional<std::string> simulatorId;
  bool paused = false;
  bool active = false;
};

// One entry per cell in cell order: the launch name or "Simulator <1-based position>", the id
// (null when empty or none), paused and active.
std::vector<SimulatorEntry> gridSimulatorEntries(const std::vector<GridCellFacts>& cells);
nlohmann::json simulatorEntriesJSON(const std::vector<SimulatorEntry>& entries);

// The frames of the script's answer for the first `visibleCells` cells (top-left origin, content
// points): one slot per visible cell, none for a cell the answer has no usable frame for (fewer
// frames than cells, or an entry without finite numbers), which then stays where it was. Frames
// beyond the cells are ignored.
std::vector<std::optional<page::PageRect>> gridCellFrames(const std::optional<nlohmann::json>& frames,
                                                          size_t visibleCells);

}  // namespace tarvo
