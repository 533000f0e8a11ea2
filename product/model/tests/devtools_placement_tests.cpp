// The devtools panel beside the device, and the URL it loads.

#include "tarvo/product/devtools_placement.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using page::PageRect;

// The gap is 8: a device at 300 and 400 wide puts the panel at 708. At 900 the right side would
// end at 1908, past 1440, so it goes left to 900 - 8 - 600 = 292. Height is held between 100 and
// the screen's 835. Since y grows upward from 40 to 875, a panel 500 high can start no higher than
// 375.
TEST(DevtoolsPlacement, PanelGoesBesideTheDeviceOnItsScreen) {
  const PageRect visible{0, 40, 1440, 835};
  struct Case {
    const char* what;
    PageRect device;
    PageRect panel;
  };
  const Case cases[] = {
      {"right of the device, as tall as it", {300, 150, 400, 500}, {708, 150, 600, 500}},
      {"near the right edge: left of the device", {900, 150, 400, 500}, {292, 150, 600, 500}},
      {"no room either side: at the screen's left edge", {300, 150, 900, 500}, {0, 150, 600, 500}},
      {"a very short device: 100 high", {300, 150, 400, 30}, {708, 150, 600, 100}},
      {"taller than the screen: as tall as the screen", {300, -100, 400, 2000}, {708, 40, 600, 835}},
      {"bottom below the screen: lifted onto it", {300, 0, 400, 500}, {708, 40, 600, 500}},
      {"top above the screen: pulled down", {300, 700, 400, 500}, {708, 375, 600, 500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(devtoolsPanelFrame(c.device, visible, 600), c.panel);
  }
}

// The panel's own items are dropped whatever value they had and added again at the end, ahead of
// any fragment; other items keep their order. The scope is percent-encoded and left out when there
// is none.
TEST(DevtoolsPlacement, DevtoolsURLReplacesItsOwnItems) {
  struct Case {
    std::string page;
    std::optional<std::string> scope;
    std::string devtools;
  };
  const Case cases[] = {
      {"http://127.0.0.1:7668/?device=phone", std::nullopt,
       "http://127.0.0.1:7668/?device=phone&devtools-only=1&native-titlebar=1"},
      {"http://127.0.0.1:7668/?devtools-only=0&a=1&simScopeId=old&native-titlebar=0&b=2", "scope 7",
       "http://127.0.0.1:7668/?a=1&b=2&devtools-only=1&native-titlebar=1&simScopeId=scope%207"},
      {"http://127.0.0.1:7668/app#top", "s",
       "http://127.0.0.1:7668/app?devtools-only=1&native-titlebar=1&simScopeId=s#top"},
  };
  for (const auto& c : cases) EXPECT_EQ(devtoolsURL(c.page, c.scope), c.devtools) << c.page;
}

}  // namespace
}  // namespace tarvo
