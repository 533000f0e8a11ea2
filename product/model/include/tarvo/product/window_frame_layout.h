#pragma once
// The custom window frame's arithmetic: the edge zone that reveals it, its action buttons and the
// positions of the lights, the action buttons and the device's name in its top strip. Points, with
// the origin at the window's top left (y grows downwards).

#include "tarvo/page/page_geometry.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace tarvo {

namespace window_frame {
inline constexpr double stripBand = 36;   // the strip takes clicks only in its top band
inline constexpr double edge = 14;        // zone on the left, right and bottom
inline constexpr double topEdge = 44;     // zone at the top
inline constexpr double centreLine = 18;  // below the strip's top
inline constexpr double lightStep = 17;
inline constexpr double actionSide = 24;
inline constexpr double actionsRightInset = 10;
inline constexpr double dwellSeconds = 0.25;
inline constexpr double fadeSeconds = 0.18;
inline constexpr double shadowSeconds = 0.23;
inline constexpr double backdropRadius = 26;
inline constexpr double buttonRadius = 6;
}  // namespace window_frame

struct FrameActionButton {
  std::string symbol;  // the symbol's name, as the Linux icon stands in for it
  std::string icon;    // Adwaita symbolic icon
  std::string toolTip;
  std::string identifier;
};

// The action buttons left to right: the three posture actions first for dual-screen devices (their
// identifier contains "duo").
std::vector<FrameActionButton> frameActionButtons(const std::string& device);

// The pointer (window coordinates) lies in the zone that reveals the frame: inside the window and
// within 14 points of its left, right or bottom edge or 44 of its top.
bool frameZoneContains(double x, double y, double width, double height);

// The zone as rectangles (for the window's input region while passthrough is on).
std::vector<page::PageRect> frameZoneRects(double width, double height);

struct FrameStripLayout {
  std::vector<page::PageRect> lights;
  std::vector<page::PageRect> actions;
  page::PageRect title;
};

// Lights of the given sizes at 14 + 17 × index, actions 24 × 24 ending 10 from the right edge,
// the title between them; each centred on the line 18 below the top (rounded to whole points).
FrameStripLayout layoutFrameStrip(double width, const std::vector<std::pair<double, double>>& lightSizes,
                                  size_t actionCount, double titleHeight);

// Every menu item with a text "action", walked depth first: action → its "checked" flag (a later
// item wins).
std::map<std::string, bool> collectCheckedActions(const nlohmann::json& menus);

// The device's name from the catalogue (the last entry whose "model" is the device), else the
// identifier itself; empty without a device.
std::string frameTitle(const nlohmann::json& device, const nlohmann::json& catalogue);

}  // namespace tarvo
