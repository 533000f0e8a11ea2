#pragma once
// The application menu bar as data: built from the page's menu templates (and the window's own
// extras) into a tree that the platform layer shows (GMenuModel + GAction on Linux) and that the
// automation harness reaches by the titles on the path to an item.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tarvo {

// A key equivalent. Command and Control both map to Control here.
struct MenuAccelerator {
  bool control = false;
  bool shift = false;
  bool alt = false;
  std::string key;  // lower-case, or "Left" / "Right" for the arrow keys
  // "Ctrl+Shift+r"-style text.
  std::string text() const;
  bool operator==(const MenuAccelerator&) const = default;
};

// Reads an accelerator text ("CmdOrCtrl+Shift+R"); none for a non-string.
std::optional<MenuAccelerator> parseAccelerator(const nlohmann::json& accelerator);

struct MenuNode {
  bool separator = false;
  std::string title;
  // The action name and its payload (null when absent); `standard` names an editing or
  // application command the toolkit performs itself ("copy", "paste", "hide", …).
  std::optional<std::string> action;
  nlohmann::json payload;
  bool standard = false;
  std::optional<MenuAccelerator> accelerator;
  bool checked = false;
  bool enabled = true;
  bool hasSubmenu = false;
  std::vector<MenuNode> items;
};

// One menu level from templates: non-objects, "hiddenIn" "electron" and "open-devtools" items are
// skipped; separators; items without a string label are skipped; "..." becomes "…".
std::vector<MenuNode> menuItems(const nlohmann::json& templates);

// A simulator window in the Window menu's "Simulators" list.
struct SimulatorEntry {
  std::string label;
  nlohmann::json id;  // text or null
  bool paused = false;
  bool active = false;
};

// What the menu bar shows of the window it belongs to.
struct MenuContext {
  bool open = true;       // the window model is still open
  bool devtools = false;  // the model of a devtools panel
  std::string profile = "default";
  bool ephemeral = false;
  std::optional<std::string> simulatorId;
  bool singleWindow = false;
  bool presentationPaused = false;
  std::vector<SimulatorEntry> simulators;
  std::vector<std::string> profiles;  // sorted
  std::string applicationName = "Tarvo";
};

// The main menu ("Main") from the page's templates (none: the default two menus) with the app
// menu, Window menu and Profile menu extras.
MenuNode mainMenu(const std::optional<nlohmann::json>& definitions, const MenuContext& context);

// The item at the path of titles below the root; none when there is no such item.
const MenuNode* findMenuItem(const MenuNode& root, const std::vector<std::string>& path);

// An indented text dump: one line per item, "---" for separators, then the action, payload,
// accelerator, "[x]" for checked and "(disabled)".
std::string dumpMenu(const MenuNode& root);

}  // namespace tarvo
