/*
 * Computes the panel's frame by plain arithmetic and derives its URL from the page's, without
 * keeping state or touching a window.
 */
#include "tarvo/product/devtools_placement.h"

#include "tarvo/desktop/launch_url.h"

#include <algorithm>

namespace tarvo {

page::PageRect devtoolsPanelFrame(const page::PageRect& device, const page::PageRect& visible, double panelWidth) {
  double x = device.x + device.width + devtoolsGap;
  // With the device at x 1000, 400 wide, and the screen ending at 1440, a 500-point panel would
  // span 1408 to 1908, so it goes to 1000 − 8 − 500 = 492.
  if (x + panelWidth > visible.x + visible.width) x = std::max(device.x - devtoolsGap - panelWidth, visible.x);
  double height = std::max(std::min(device.height, visible.height), 100.0);
  double y = std::min(std::max(device.y, visible.y), visible.y + visible.height - height);
  return {x, y, panelWidth, height};
}

std::string devtoolsURL(const std::string& pageURL, const std::optional<std::string>& scopeId) {
  std::vector<std::pair<std::string, std::string>> appended{{"devtools-only", "1"}, {"native-titlebar", "1"}};
  if (scopeId) appended.emplace_back("simScopeId", *scopeId);
  return urlWithItems(pageURL, {"devtools-only", "native-titlebar", "simScopeId"}, appended);
}

}  // namespace tarvo
