// The custom window frame's zone, buttons and strip layout.

#include "tarvo/product/window_frame_layout.h"

#include <gtest/gtest.h>

namespace tarvo::test {
namespace {

using page::PageRect;

struct ZoneCase {
  double x, y;
  bool inside;
};

TEST(WindowFrameLayout, EdgeZone) {
  // A 400 × 800 window; y from the top.
  const ZoneCase cases[] = {
      {14, 400, false},   {13.9, 400, true},  {386, 400, false},
      {386.1, 400, true}, {200, 44, false},   {200, 43, true},  // 44 below the top is outside, 43 inside
      {200, 786, false},  {200, 786.1, true},                   // 14 above the bottom
      {-1, 400, false},   {401, 400, false},  {200, 0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(frameZoneContains(c.x, c.y, 400, 800), c.inside) << c.x << "," << c.y;
  // The zone's rectangles: the top band and the three 14-point edges, nothing of the middle.
  EXPECT_EQ(frameZoneRects(400, 800),
            (std::vector<PageRect>{{0, 0, 400, 44}, {0, 0, 14, 800}, {386, 0, 14, 800}, {0, 786, 400, 14}}));
}

TEST(WindowFrameLayout, ButtonSetsAndStrip) {
  auto duo = frameActionButtons("duo-2");
  ASSERT_EQ(duo.size(), 9u);
  EXPECT_EQ(duo[0].identifier, "toggle-duo-posture");
  EXPECT_EQ(duo[2].toolTip, "Laptop");
  auto phone = frameActionButtons("phone");
  ASSERT_EQ(phone.size(), 6u);
  EXPECT_EQ(phone.front().identifier, "home");
  EXPECT_EQ(phone.back().identifier, "rotate-left");
  EXPECT_EQ(phone[4].toolTip, "Developer Tools");

  auto layout = layoutFrameStrip(400, {{12, 12}, {12, 13}}, 6, 15);
  EXPECT_EQ(layout.lights[0], (PageRect{14, 12, 12, 12}));
  EXPECT_EQ(layout.lights[1], (PageRect{31, 12, 12, 13}));       // 11.5 rounds away from zero
  EXPECT_EQ(layout.actions.back(), (PageRect{366, 6, 24, 24}));  // ends 10 from the right
  EXPECT_EQ(layout.actions.front().x, 246);
  EXPECT_EQ(layout.title.x, 56);
  EXPECT_EQ(layout.title.width, 246 - 48 - 16);
  EXPECT_EQ(layout.title.y, 11);  // 10.5 rounds to 11
  // Too narrow: the buttons reach the lights and the title has no room.
  EXPECT_EQ(layoutFrameStrip(150, {{12, 12}, {12, 12}}, 6, 15).title.width, 0);
}

TEST(WindowFrameLayout, CheckedActionsAndTitle) {
  nlohmann::json menus = {{{"label", "View"},
                           {"items",
                            {{{"action", "toggle-inspect"}, {"checked", true}},
                             {{"action", "home"}},
                             {{"items", {{{"action", "toggle-devtools"}, {"checked", true}}}}}}}},
                          {{"action", "toggle-inspect"}, {"checked", false}}};
  auto checked = collectCheckedActions(menus);
  EXPECT_EQ(checked,
            (std::map<std::string, bool>{{"toggle-inspect", false}, {"home", false}, {"toggle-devtools", true}}));

  nlohmann::json catalogue = {{{"model", "phone"}, {"name", "Phone"}}, {{"model", "phone"}, {"name", "Phone 2"}}};
  EXPECT_EQ(frameTitle("phone", catalogue), "Phone 2");
  EXPECT_EQ(frameTitle("toaster", catalogue), "toaster");
  EXPECT_EQ(frameTitle(nullptr, catalogue), "");
}

}  // namespace
}  // namespace tarvo::test
