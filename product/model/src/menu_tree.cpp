/*
 * Turns JSON menu templates into a tree of nodes, then searches that tree by title or prints it as
 * text. The page's templates and most of the built-in extras go through the same conversion, so
 * the same filtering and label rules apply to both. The main menu is assembled in steps: convert
 * the templates, extend the application and Window menus in place, insert the Profile menu, and
 * finally rename the first menu. The functions keep no state between calls; what varies with the
 * window comes in through the context.
 */
#include "tarvo/product/menu_tree.h"

#include "tarvo/desktop/json_values.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace tarvo {
namespace {

// The application's own commands the toolkit performs, by template action.
bool isStandardAction(const std::string& action) {
  static const char* const names[] = {"copy",       "cut",  "paste",       "undo",  "redo",
                                      "select-all", "hide", "hide-others", "unhide"};
  return std::any_of(std::begin(names), std::end(names), [&](const char* name) { return action == name; });
}

std::string withEllipsis(std::string label) {
  // The search resumes where the last replacement was made; the inserted character contains no
  // full stop, so the loop ends. Six dots become two ellipses, and four become an ellipsis and a
  // dot.
  for (size_t at = label.find("..."); at != std::string::npos; at = label.find("...", at))
    label.replace(at, 3, "\u2026");
  return label;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  // getline yields nothing after a final separator, so the empty last part is added by hand: "a+"
  // gives "a" and "". An empty text gives no parts at all.
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

std::string lowered(std::string text) {
  // The cast matters: tolower is undefined for negative values, which bytes of non-ASCII text can
  // be where char is signed.
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

MenuNode separatorNode() {
  MenuNode node;
  node.separator = true;
  return node;
}

MenuNode submenuNode(std::string title, std::vector<MenuNode> items) {
  MenuNode node;
  node.title = std::move(title);
  node.hasSubmenu = true;
  node.items = std::move(items);
  return node;
}

// Used when the page supplies no array of templates or the window is closed; in the latter case
// `open` is false and disables the items that need a window.
nlohmann::json defaultTemplates(bool open) {
  return nlohmann::json::array({
      {{"label", "Tarvo"},
       {"items",
        {
            {{"label", "Preferences..."}, {"action", "preferences"}, {"accelerator", "CmdOrCtrl+,"}, {"enabled", open}},
            {{"label", "Quit"}, {"action", "quit"}, {"accelerator", "CmdOrCtrl+Q"}},
        }}},
      {{"label", "File"},
       {"items",
        {
            {{"label", "New Window"}, {"action", "new-window"}, {"accelerator", "CmdOrCtrl+N"}},
            {{"label", "Close Window"}, {"action", "close-window"}, {"accelerator", "CmdOrCtrl+W"}, {"enabled", open}},
        }}},
  });
}

void insertAt(std::vector<MenuNode>& items, long index, MenuNode node) {
  // Clamping lets callers pass a position past the end of a short menu, which then means
  // appending.
  index = std::clamp(index, 0L, long(items.size()));
  items.insert(items.begin() + index, std::move(node));
}

void addAppMenuExtras(MenuNode& appMenu, const MenuContext& context) {
  auto& items = appMenu.items;
  nlohmann::json copy{
      {"label", "Copy Simulator ID"}, {"action", "copy-simulator-id"}, {"enabled", context.simulatorId.has_value()}};
  // front() is valid because this template has a string label and is not one of the skipped kinds,
  // so exactly one node comes back.
  insertAt(items, 0, menuItems(nlohmann::json::array({copy})).front());
  insertAt(items, 1, separatorNode());
  // The count is taken before the next two insertions, so both positions refer to the same list.
  // For a menu that ends in a separator and Quit, with a count of 7, the new separator goes to 5
  // and the install command to 6, leaving that command between two separators with Quit last.
  long count = long(items.size());
  insertAt(items, count - 2, separatorNode());
  nlohmann::json install{{"label", "Install 'tarvo' Command in PATH"}, {"action", "install-tarvo-command"}};
  insertAt(items, count - 1, menuItems(nlohmann::json::array({install})).front());
}

void addWindowMenuExtras(MenuNode& windowMenu, const MenuContext& context) {
  auto& items = windowMenu.items;
  // Built by hand because isStandardAction does not list this action, so menuItems would leave
  // `standard` false.
  MenuNode front;
  front.title = "Bring All to Front";
  front.action = "bring-all-to-front";
  front.standard = true;
  // The pair goes after the template's first two items, or at the end when there are fewer than
  // two.
  if (items.size() < 2) {
    items.push_back(separatorNode());
    items.push_back(std::move(front));
  } else {
    insertAt(items, 2, separatorNode());
    insertAt(items, 3, std::move(front));
  }
  auto extras = menuItems(nlohmann::json::array({
      {{"type", "separator"}},
      {{"label", "Single Window for New Simulators"},
       {"action", "toggle-single-window"},
       {"checked", context.singleWindow}},
      {{"label", "Pause Presentation"}, {"action", "toggle-presentation"}, {"checked", context.presentationPaused}},
  }));
  items.insert(items.end(), extras.begin(), extras.end());
  if (context.simulators.empty()) return;
  nlohmann::json simulators = nlohmann::json::array();
  for (size_t i = 0; i < context.simulators.size(); ++i) {
    const auto& entry = context.simulators[i];
    // The payload is the entry's position in context.simulators, not its id, so it has meaning
    // only against a list in that same order.
    nlohmann::json sub = nlohmann::json::array({
        {{"label", "Show and Focus"},
         {"action", "simulator-show"},
         {"actionPayload", i},
         {"checked", entry.active && !entry.paused}},
        {{"label", "Pause Presentation"},
         {"action", "simulator-pause"},
         {"actionPayload", i},
         {"checked", entry.paused}},
    });
    // An entry whose id is null gets no copy command, nor the separator before it.
    if (entry.id.is_string()) {
      sub.push_back({{"type", "separator"}});
      sub.push_back({{"label", "Copy Simulator ID"}, {"action", "simulator-copy-id"}, {"actionPayload", i}});
    }
    simulators.push_back({{"label", entry.label}, {"items", sub}});
  }
  items.push_back(submenuNode("Simulators", menuItems(simulators)));
}

MenuNode profileMenu(const MenuContext& context) {
  nlohmann::json profiles = nlohmann::json::array();
  for (const auto& name : context.profiles)
    profiles.push_back(
        {{"label", name}, {"action", "profile-open"}, {"actionPayload", name}, {"checked", name == context.profile}});
  nlohmann::json templates = nlohmann::json::array({
      {{"label", "Current: " + context.profile}, {"enabled", false}},
      {{"type", "separator"}},
      {{"label", "New Profile"}, {"action", "profile-new"}},
      {{"label", "Open New Sim With Profile"}, {"items", profiles}},
      {{"type", "separator"}},
      {{"label", "Clear Current Profile Data..."}, {"action", "profile-clear"}},
      {{"label", "Delete Current Profile..."},
       {"action", "profile-delete"},
       {"enabled", context.profile != "default" && !context.ephemeral}},
      {{"type", "separator"}},
      {{"label", "Open Profiles Folder"}, {"action", "open-userdata"}},
  });
  return submenuNode("Profile", menuItems(templates));
}

}  // namespace

std::string MenuAccelerator::text() const {
  std::string text;
  if (control) text += "Ctrl+";
  if (alt) text += "Alt+";
  if (shift) text += "Shift+";
  return text + key;
}

std::optional<MenuAccelerator> parseAccelerator(const nlohmann::json& accelerator) {
  if (!accelerator.is_string()) return std::nullopt;
  auto parts = split(accelerator.get<std::string>(), '+');
  MenuAccelerator result;
  // An empty text gives an accelerator without a key, not none.
  if (parts.empty()) return result;
  // The last part is the key and the parts before it are modifiers: "CmdOrCtrl+Shift+R" gives key
  // "r" with control and shift, which text() writes as "Ctrl+Shift+r".
  result.key = lowered(parts.back());
  if (result.key == "left") result.key = "Left";
  else if (result.key == "right") result.key = "Right";
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto& part = parts[i];
    // Command has no key of its own here: it is Control, as the desktop convention is.
    if (part == "CmdOrCtrl" || part == "Cmd" || part == "Ctrl") result.control = true;
    else if (part == "Shift") result.shift = true;
    else if (part == "Alt") result.alt = true;
  }
  return result;
}

std::vector<MenuNode> menuItems(const nlohmann::json& templates) {
  std::vector<MenuNode> items;
  if (!templates.is_array()) return items;
  for (const auto& entry : templates) {
    if (!entry.is_object()) continue;
    const auto& hiddenIn = jsonMember(entry, "hiddenIn");
    const auto& action = jsonMember(entry, "action");
    // This test comes before the separator and label checks, so a hidden separator disappears too.
    // Since submenus recurse through this function, it holds at every depth.
    if ((hiddenIn.is_string() && hiddenIn == "electron") || (action.is_string() && action == "open-devtools")) continue;
    const auto& type = jsonMember(entry, "type");
    if (type.is_string() && type == "separator") {
      items.push_back(separatorNode());
      continue;
    }
    const auto& label = jsonMember(entry, "label");
    if (!label.is_string()) continue;
    MenuNode node;
    node.title = withEllipsis(label.get<std::string>());
    if (action.is_string()) {
      node.action = action.get<std::string>();
      node.standard = isStandardAction(*node.action);
    }
    // A missing payload and an explicit null end up the same, as the payload starts out null.
    if (entry.contains("actionPayload")) node.payload = entry["actionPayload"];
    const auto& checked = jsonMember(entry, "checked");
    node.checked = checked.is_boolean() && checked.get<bool>();
    // Without an "enabled" member the item stays enabled, whereas a missing "checked" means
    // unchecked.
    if (entry.contains("enabled")) node.enabled = jsonBool(entry["enabled"]);
    node.accelerator = parseAccelerator(jsonMember(entry, "accelerator"));
    const auto& sub = jsonMember(entry, "items");
    // An array makes a submenu even when it is empty, or when all of its entries are skipped.
    if (sub.is_array()) {
      node.hasSubmenu = true;
      node.items = menuItems(sub);
    }
    items.push_back(std::move(node));
  }
  return items;
}

MenuNode mainMenu(const std::optional<nlohmann::json>& definitions, const MenuContext& context) {
  // A closed window ignores the page's templates and, because the later steps all require an open
  // one, shows just the two default menus.
  nlohmann::json templates =
      context.open && definitions && definitions->is_array() ? *definitions : defaultTemplates(context.open);
  MenuNode root = submenuNode("Main", menuItems(templates));
  auto& top = root.items;
  if (!top.empty() && context.open && top.front().hasSubmenu) addAppMenuExtras(top.front(), context);

  // Searching from the back picks the last menu titled "Window" when there are several.
  auto window = std::find_if(top.rbegin(), top.rend(),
                             [](const MenuNode& node) { return !node.separator && node.title == "Window"; });
  // Converts the reverse iterator to a forward index, −1 for no match: with three menus and Window
  // last, the distance is 3 and the index 2.
  long windowIndex = window == top.rend() ? -1 : long(top.rend() - window) - 1;
  if (windowIndex >= 0 && context.open && top[windowIndex].hasSubmenu) addWindowMenuExtras(top[windowIndex], context);

  if (!context.devtools && context.open) {
    // Profile goes just before Window, or else before the last menu; the two default menus thus
    // become application, Profile, File. Inserting shifts later positions, so the Window menu has
    // to be extended before this.
    long index = windowIndex >= 0 ? windowIndex : (top.size() >= 2 ? long(top.size()) - 1 : 1);
    insertAt(top, index, profileMenu(context));
  }
  if (!top.empty() && context.open) top.front().title = context.applicationName;
  return root;
}

const MenuNode* findMenuItem(const MenuNode& root, const std::vector<std::string>& path) {
  const MenuNode* node = &root;
  for (const auto& title : path) {
    // Titles are compared in their converted form, with "…" in place of three dots, and the first
    // match on a level wins. An empty path answers the root itself. The result points into the
    // given tree and is valid only while that tree is neither changed nor destroyed.
    auto found = std::find_if(node->items.begin(), node->items.end(),
                              [&](const MenuNode& item) { return !item.separator && item.title == title; });
    if (found == node->items.end()) return nullptr;
    node = &*found;
  }
  return node;
}

namespace {

void dumpInto(std::string& out, const MenuNode& node, int depth) {
  // Only the children are printed, so the root's own title never appears. A Copy item comes out as
  // "Copy -> copy (standard) [Ctrl+c]", indented two spaces per level.
  for (const auto& item : node.items) {
    out.append(size_t(depth) * 2, ' ');
    if (item.separator) {
      out += "---\n";
      continue;
    }
    out += item.title;
    if (item.action) out += " -> " + *item.action + (item.standard ? " (standard)" : "");
    // The payload is written as JSON, so a text payload keeps its quotation marks.
    if (!item.payload.is_null()) out += " " + item.payload.dump();
    if (item.accelerator) out += " [" + item.accelerator->text() + "]";
    if (item.checked) out += " [x]";
    if (!item.enabled) out += " (disabled)";
    out += "\n";
    if (item.hasSubmenu) dumpInto(out, item, depth + 1);
  }
}

}  // namespace

std::string dumpMenu(const MenuNode& root) {
  std::string out;
  dumpInto(out, root, 0);
  return out;
}

}  // namespace tarvo
