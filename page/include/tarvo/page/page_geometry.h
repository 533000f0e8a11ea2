#pragma once
// Window rectangles in screen points and keeping windows on their screen.

namespace tarvo::page {

struct PageRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const PageRect&) const = default;
};

// Moves the frame inside the screen's visible frame on each axis where it fits; an axis on which
// the frame is larger than the visible frame keeps its origin. The size never changes.
PageRect clampFrameToScreen(const PageRect& visibleFrame, const PageRect& frame);

}  // namespace tarvo::page
