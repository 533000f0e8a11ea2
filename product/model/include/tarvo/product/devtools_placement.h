#pragma once
// Where the devtools panel goes and what it loads: beside the simulated device, on the device's
// screen, showing the runtime page in its devtools mode.

#include "tarvo/page/page_geometry.h"

#include <optional>
#include <string>

namespace tarvo {

// The gap between the device and its devtools panel, in points.
inline constexpr double devtoolsGap = 8;

// The panel frame (screen points, bottom-left origin) for a device rectangle on a screen whose
// visible frame is `visible`, keeping the panel's width: right of the device, else left of it
// (not past the screen's left edge); as tall as the device but within the screen and at least
// 100 points; its bottom at the device's bottom, kept on the screen.
page::PageRect devtoolsPanelFrame(const page::PageRect& device, const page::PageRect& visible, double panelWidth);

// The devtools URL of a page URL: "devtools-only", "native-titlebar" and "simScopeId" items
// replaced by devtools-only=1, native-titlebar=1 and, with a scope id, simScopeId=<scope>.
std::string devtoolsURL(const std::string& pageURL, const std::optional<std::string>& scopeId);

}  // namespace tarvo
