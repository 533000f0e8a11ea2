// Menu templates from the page become the menu bar: labels, accelerators, skipped entries, and the
// window's own extras in their places.

#include "tarvo/product/menu_tree.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Baseline for the tests: an open window on the default profile with one simulator. Tests change
// single fields on their copy, so a new value here shows up in the expected dumps.
MenuContext openWindow() {
  MenuContext context;
  context.simulatorId = "sim-1";
  // After label and id come the paused flag and the flag that marks the simulator as shown, as the
  // check marks in the Simulators dump further down bear out.
  context.simulators = {{"Simulator 1", "sim-1", false, true}};
  context.profiles = {"default", "work"};
  return context;
}

TEST(MenuTree, TemplatesBecomeItems) {
  // Four entries vanish: the one hidden in electron, open-devtools, the plain string and the one
  // without a label. A separator ignores its label and action, three dots become one ellipsis
  // character, Cmd and CmdOrCtrl both turn into Ctrl, and an accelerator that is not a string is
  // dropped while its item stays.
  auto items = menuItems(nlohmann::json::parse(R"([
        {"label": "Reload...", "action": "reload", "accelerator": "CmdOrCtrl+Shift+R"},
        {"type": "separator", "label": "ignored", "action": "quit"},
        {"label": "Hidden", "action": "x", "hiddenIn": "electron"},
        {"label": "Devtools", "action": "open-devtools"},
        "a plain string",
        {"action": "no-label"},
        {"label": "Copy", "action": "copy", "accelerator": "Cmd+C"},
        {"label": "Turn", "action": "turn", "actionPayload": {"side": "left"}, "accelerator": "Ctrl+Alt+Left",
         "checked": true, "enabled": false},
        {"label": "Sub", "items": [{"label": "Inner", "action": "inner", "accelerator": 3}]}
    ])"));
  // dumpMenu prints the children of the node it gets and not the node itself, so the items are
  // wrapped in a root whose title "Main" never shows.
  std::string dump = dumpMenu({false, "Main", {}, nullptr, false, {}, false, true, true, items});
  EXPECT_EQ(dump,
            "Reload\u2026 -> reload [Ctrl+Shift+r]\n"
            "---\n"
            "Copy -> copy (standard) [Ctrl+c]\n"
            "Turn -> turn {\"side\":\"left\"} [Ctrl+Alt+Left] [x] (disabled)\n"
            "Sub\n"
            "  Inner -> inner\n");
}

TEST(MenuTree, DefaultMenusOfAnOpenAndAClosedWindow) {
  // With no definitions from the page the built-in menus are used. The current profile carries the
  // check mark, and since it is default its delete item is disabled.
  EXPECT_EQ(dumpMenu(mainMenu(std::nullopt, openWindow())),
            "Tarvo\n"
            "  Copy Simulator ID -> copy-simulator-id\n"
            "  ---\n"
            "  ---\n"
            "  Install 'tarvo' Command in PATH -> install-tarvo-command\n"
            "  Preferences\u2026 -> preferences [Ctrl+,]\n"
            "  Quit -> quit [Ctrl+q]\n"
            "Profile\n"
            "  Current: default (disabled)\n"
            "  ---\n"
            "  New Profile -> profile-new\n"
            "  Open New Sim With Profile\n"
            "    default -> profile-open \"default\" [x]\n"
            "    work -> profile-open \"work\"\n"
            "  ---\n"
            "  Clear Current Profile Data\u2026 -> profile-clear\n"
            "  Delete Current Profile\u2026 -> profile-delete (disabled)\n"
            "  ---\n"
            "  Open Profiles Folder -> open-userdata\n"
            "File\n"
            "  New Window -> new-window [Ctrl+n]\n"
            "  Close Window -> close-window [Ctrl+w]\n");

  MenuContext closed = openWindow();
  // A closed window loses the Profile menu and the simulator and install items, and what needs a
  // window is disabled. New Window and Quit stay usable. The page's own menu is passed in but does
  // not appear.
  closed.open = false;
  EXPECT_EQ(
      dumpMenu(mainMenu(nlohmann::json::array({{{"label", "Page"}, {"items", nlohmann::json::array()}}}), closed)),
      "Tarvo\n"
      "  Preferences\u2026 -> preferences [Ctrl+,] (disabled)\n"
      "  Quit -> quit [Ctrl+q]\n"
      "File\n"
      "  New Window -> new-window [Ctrl+n]\n"
      "  Close Window -> close-window [Ctrl+w] (disabled)\n");
}

TEST(MenuTree, WindowExtrasGoToTheLastWindowMenuAndTheProfileMenuBeforeIt) {
  // Two menus are called Window so the test can tell which one gets the extras, and the item after
  // Zoom shows that Bring All to Front goes right behind Zoom rather than at the end.
  auto definitions = nlohmann::json::parse(R"([
        {"label": "App", "items": [{"label": "About", "action": "about"}]},
        {"label": "Window", "items": [{"label": "First", "action": "first"}]},
        {"label": "Window", "items": [{"label": "Minimize", "action": "minimize"}, {"label": "Zoom", "action": "zoom"},
                                      {"label": "Last", "action": "last"}]},
        {"label": "Help", "items": []}
    ])");
  MenuContext context = openWindow();
  context.profile = "work";
  // The second simulator has no id. Its menu actions still work because they carry the position in
  // this list, 0 or 1, instead of the id.
  context.simulators = {{"One", "sim-1", false, true}, {"Two", nullptr, true, false}};
  MenuNode root = mainMenu(definitions, context);
  std::vector<std::string> titles;
  for (const auto& item : root.items) titles.push_back(item.title);
  // The page's first menu, App, takes the title Tarvo, and Profile lands before the second Window
  // menu.
  EXPECT_EQ(titles, std::vector<std::string>({"Tarvo", "Window", "Profile", "Window", "Help"}));
  EXPECT_EQ(dumpMenu(root.items[3]),
            "Minimize -> minimize\n"
            "Zoom -> zoom\n"
            "---\n"
            "Bring All to Front -> bring-all-to-front (standard)\n"
            "Last -> last\n"
            "---\n"
            "Single Window for New Simulators -> toggle-single-window\n"
            "Pause Presentation -> toggle-presentation\n"
            "Simulators\n"
            "  One\n"
            "    Show and Focus -> simulator-show 0 [x]\n"
            "    Pause Presentation -> simulator-pause 0\n"
            "    ---\n"
            "    Copy Simulator ID -> simulator-copy-id 0\n"
            "  Two\n"
            "    Show and Focus -> simulator-show 1\n"
            "    Pause Presentation -> simulator-pause 1 [x]\n");
  EXPECT_EQ(root.items[1].items.size(), 1u) << "the first Window menu gets nothing";
  // Looks an item up by its titles from the top and gives null when a step is not found. The
  // result points into root, which must stay alive while it is used.
  const MenuNode* remove = findMenuItem(root, {"Profile", "Delete Current Profile\u2026"});
  ASSERT_TRUE(remove);
  EXPECT_TRUE(remove->enabled) << "a profile other than default can be deleted";
  EXPECT_FALSE(findMenuItem(root, {"Profile", "No such item"}));
}

TEST(MenuTree, ProfileMenuPlacement) {
  struct Case {
    const char* what;
    nlohmann::json definitions;
    std::vector<std::string> titles;
  };
  // The first menu becomes Tarvo and must stay in front. With A, B and C the last menu is at index
  // 2, so Profile goes there and pushes C back. With A alone that rule would give index 0, ahead
  // of Tarvo, so index 1 is used.
  const Case cases[] = {
      {"no Window menu: in front of the last menu",
       nlohmann::json::parse(R"([{"label":"A","items":[]},{"label":"B","items":[]},{"label":"C","items":[]}])"),
       {"Tarvo", "B", "Profile", "C"}},
      {"one menu only: at index 1", nlohmann::json::parse(R"([{"label":"A","items":[]}])"), {"Tarvo", "Profile"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> titles;
    // Binding the loop to the items member keeps the whole returned menu alive until the loop
    // ends.
    for (const auto& item : mainMenu(c.definitions, openWindow()).items) titles.push_back(item.title);
    EXPECT_EQ(titles, c.titles);
  }
  MenuContext devtools = openWindow();
  // Everything else matches the open window that does get a Profile menu, so this flag alone takes
  // it away.
  devtools.devtools = true;
  EXPECT_FALSE(findMenuItem(mainMenu(std::nullopt, devtools), {"Profile"})) << "a devtools panel has no profile menu";
}

}  // namespace
}  // namespace tarvo
