/*
 * Computes plain values for a window holding several simulator cells: its size, its title, the
 * JSON list of its simulators and the rectangles read back from JSON. Nothing here keeps state or
 * touches a window. Entries and rectangles are matched to cells by index alone, so callers must
 * keep one cell order throughout.
 */
#include "tarvo/desktop/host/grid_rules.h"

#include <algorithm>
#include <cmath>

namespace tarvo {

std::pair<int, int> gridWindowSize(const page::PageRect& visibleFrame) {
  auto side = [](double visible, double cap) {
    // A 1920 by 1080 area gives 1440 by 972: 1728 meets the width cap, 972 stays under 1000.
    double size = std::floor(0.9 * std::max(0.0, visible));
    return int(std::min(size, cap));
  };
  return {side(visibleFrame.width, 1440), side(visibleFrame.height, 1000)};
}

std::string gridCellTitle(const std::optional<std::string>& launchIdentityName,
                          const std::optional<std::string>& simulatorId) {
  if (launchIdentityName) return *launchIdentityName;
  // An empty id counts as none, but an empty launch name would still be used.
  if (simulatorId && !simulatorId->empty()) return "[" + *simulatorId + "] Tarvo";
  return gridWindowTitle;
}

std::vector<SimulatorEntry> gridSimulatorEntries(const std::vector<GridCellFacts>& cells) {
  std::vector<SimulatorEntry> entries;
  entries.reserve(cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    const auto& cell = cells[i];
    SimulatorEntry entry;
    // Numbering follows position, so an unnamed cell after a named one is "Simulator 2".
    entry.label = cell.launchIdentityName ? *cell.launchIdentityName : "Simulator " + std::to_string(i + 1);
    entry.id = cell.simulatorId && !cell.simulatorId->empty() ? nlohmann::json(*cell.simulatorId) : nlohmann::json();
    entry.paused = cell.paused;
    entry.active = cell.active;
    entries.push_back(std::move(entry));
  }
  return entries;
}

nlohmann::json simulatorEntriesJSON(const std::vector<SimulatorEntry>& entries) {
  auto list = nlohmann::json::array();
  for (const auto& entry : entries)
    list.push_back({{"label", entry.label}, {"id", entry.id}, {"paused", entry.paused}, {"active", entry.active}});
  return list;
}

std::vector<std::optional<page::PageRect>> gridCellFrames(const std::optional<nlohmann::json>& frames,
                                                          size_t visibleCells) {
  // The result has visibleCells slots whatever the input; a missing or malformed frame leaves its
  // own slot empty.
  std::vector<std::optional<page::PageRect>> placed(visibleCells);
  if (!frames || !frames->is_array()) return placed;
  for (size_t i = 0; i < visibleCells && i < frames->size(); ++i) {
    const auto& frame = (*frames)[i];
    if (!frame.is_object()) continue;
    double values[4];
    bool usable = true;
    const char* names[] = {"x", "y", "width", "height"};
    for (int k = 0; k < 4; ++k) {
      auto member = frame.find(names[k]);
      // Once false, usable short-circuits the later checks, and member is not dereferenced when
      // absent.
      usable = usable && member != frame.end() && member->is_number() && std::isfinite(member->get<double>());
      if (usable) values[k] = member->get<double>();
    }
    if (usable) placed[i] = page::PageRect{values[0], values[1], std::max(0.0, values[2]), std::max(0.0, values[3])};
  }
  return placed;
}

}  // namespace tarvo
