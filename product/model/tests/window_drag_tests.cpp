// Which presses start a window drag.
#include "tarvo/product/window_drag_monitor.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Feeds startsWindowDrag a table of modifier masks and checks that a drag starts for shift and
// control together, but not in a window that has a parent.
TEST(WindowDragTest, OnlyShiftAndControlExactlyStartADragOutsideDevtools) {
  struct Case {
    const char* label;
    int modifiers;
    bool hasParent;
    bool starts;
  };
  // Caps lock and mouse button bits are ignored, while alt or super added to the same pair stops
  // the drag.
  const Case cases[] = {
      {"shift and control", GDK_SHIFT_MASK | GDK_CONTROL_MASK, false, true},
      {"caps lock and mouse buttons do not count", GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_LOCK_MASK | GDK_BUTTON1_MASK,
       false, true},
      {"alt as well", GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_ALT_MASK, false, false},
      {"super as well", GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_SUPER_MASK, false, false},
      {"shift alone", GDK_SHIFT_MASK, false, false},
      {"control alone", GDK_CONTROL_MASK, false, false},
      {"no modifiers", 0, false, false},
      {"devtools product", GDK_SHIFT_MASK | GDK_CONTROL_MASK, true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(startsWindowDrag(GdkModifierType(c.modifiers), c.hasParent), c.starts) << c.label;
}

}  // namespace
}  // namespace tarvo
