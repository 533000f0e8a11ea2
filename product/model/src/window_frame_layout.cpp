/*
 * Computes the geometry and contents of the window's frame strip: its buttons, the zone around the
 * page, the places of lights, actions and title, and the texts and check marks shown. The
 * functions keep no state and work only from their arguments and the window_frame constants.
 * Coordinates start at the top left, with y growing downwards.
 */
#include "tarvo/product/window_frame_layout.h"

#include <algorithm>
#include <cmath>

namespace tarvo {

using namespace window_frame;

// A device whose name contains "duo" gets three fold buttons ahead of the six common ones. The
// last string of each button is its action name, such as "screenshot".
std::vector<FrameActionButton> frameActionButtons(const std::string& device) {
  std::vector<FrameActionButton> buttons;
  if (device.find("duo") != std::string::npos) {
    buttons.push_back(
        {"rectangle.portrait.on.rectangle.portrait", "view-dual-symbolic", "Fold or Open", "toggle-duo-posture"});
    buttons.push_back({"book", "accessories-dictionary-symbolic", "Book", "fold-duo-book"});
    buttons.push_back({"laptopcomputer", "computer-symbolic", "Laptop", "fold-duo-laptop"});
  }
  buttons.push_back({"house", "go-home-symbolic", "Home", "home"});
  buttons.push_back({"camera.viewfinder", "camera-photo-symbolic", "Screenshot", "screenshot"});
  buttons.push_back({"record.circle", "media-record-symbolic", "Record", "toggle-recording"});
  buttons.push_back({"cursorarrow.click", "input-mouse-symbolic", "Inspect", "toggle-inspect"});
  buttons.push_back({"curlybraces", "utilities-terminal-symbolic", "Developer Tools", "toggle-devtools"});
  buttons.push_back({"rotate.left", "object-rotate-left-symbolic", "Rotate Left", "rotate-left"});
  return buttons;
}

// The zone is the ring between the window's outline and an inner rectangle. The outline itself
// belongs to it, the inner rectangle's border does not.
bool frameZoneContains(double x, double y, double width, double height) {
  if (x < 0 || y < 0 || x > width || y > height) return false;
  // From the bottom, as the zone is defined: 14 at the bottom, 44 at the top.
  double fromBottom = height - y;
  // With edge 14 and topEdge 44, a window of 400 by 800 has its inner part from x 14 to 386 and y
  // 44 to 786. So (200, 43) is in the zone and (200, 44) is not.
  bool inner = x >= edge && x <= width - edge && fromBottom >= edge && fromBottom <= height - topEdge;
  return !inner;
}

std::vector<page::PageRect> frameZoneRects(double width, double height) {
  // Written as a negated test so that NaN is refused as well.
  if (!(width > 0) || !(height > 0)) return {};
  // Top, left, right and bottom strips, which overlap at the corners. The limits keep them inside
  // a small window: at width 10 with edge 14, the left and right strips both cover x 0 to 10.
  return {{0, 0, width, std::min(height, topEdge)},
          {0, 0, std::min(width, edge), height},
          {std::max(0.0, width - edge), 0, std::min(width, edge), height},
          {0, std::max(0.0, height - edge), width, std::min(height, edge)}};
}

FrameStripLayout layoutFrameStrip(double width, const std::vector<std::pair<double, double>>& lightSizes,
                                  size_t actionCount, double titleHeight) {
  // Gives the top of an item centred on the strip's line, rounded to a whole number.
  auto centred = [](double height) { return std::round(centreLine - height / 2); };
  FrameStripLayout layout;
  for (size_t i = 0; i < lightSizes.size(); ++i)
    layout.lights.push_back(
        {edge + lightStep * double(i), centred(lightSizes[i].second), lightSizes[i].first, lightSizes[i].second});
  // Actions are placed from the right, so the last one ends actionsRightInset before the window's
  // edge however many there are.
  double first = width - actionsRightInset - actionSide * double(actionCount);
  for (size_t i = 0; i < actionCount; ++i)
    layout.actions.push_back({first + actionSide * double(i), centred(actionSide), actionSide, actionSide});
  double lightsEnd = edge + lightStep * double(lightSizes.size());
  double firstAction = actionCount ? first : width - actionsRightInset;
  // Leaves a gap of 8 on both sides: with the lights ending at 80 and the first action at 300, the
  // title starts at 88 and is 204 wide. When there is no room its width is 0.
  layout.title = {lightsEnd + 8, centred(titleHeight), std::max(0.0, firstAction - lightsEnd - 16), titleHeight};
  return layout;
}

namespace {

// Walks arrays and nested "items" and adds to the same map. If an action occurs more than once,
// the last one visited decides.
void collect(const nlohmann::json& node, std::map<std::string, bool>& checked) {
  if (node.is_array()) {
    for (const auto& item : node) collect(item, checked);
    return;
  }
  if (!node.is_object()) return;
  if (auto action = node.find("action"); action != node.end() && action->is_string()) {
    auto flag = node.find("checked");
    // A missing or non-boolean "checked" counts as false, so the action is still listed.
    checked[action->get<std::string>()] = flag != node.end() && flag->is_boolean() && flag->get<bool>();
  }
  if (auto items = node.find("items"); items != node.end() && items->is_array()) collect(*items, checked);
}

}  // namespace

std::map<std::string, bool> collectCheckedActions(const nlohmann::json& menus) {
  std::map<std::string, bool> checked;
  collect(menus, checked);
  return checked;
}

// Falls back to the device's own string when the catalogue has no named entry for that model. If
// several entries match, the last one gives the title; a device that is not a string gives an
// empty title.
std::string frameTitle(const nlohmann::json& device, const nlohmann::json& catalogue) {
  if (!device.is_string()) return {};
  std::string name = device.get<std::string>();
  if (catalogue.is_array())
    for (const auto& entry : catalogue)
      if (entry.is_object() && entry.value("model", nlohmann::json()) == device && entry.contains("name") &&
          entry["name"].is_string())
        name = entry["name"].get<std::string>();
  return name;
}

}  // namespace tarvo
