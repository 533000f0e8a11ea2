/*
 * Moves a window rectangle into the visible area, working out each axis on its own.
 */
#include "tarvo/page/page_geometry.h"

namespace tarvo::page {
namespace {

double clampOrigin(double origin, double size, double visibleOrigin, double visibleSize) {
  if (size > visibleSize) return origin;
  // The largest origin that keeps the far edge visible: for a visible span of 0 to 1000 and a size
  // of 300 it is 700, so 900 becomes 700 and -50 becomes 0.
  const double maxOrigin = visibleOrigin + visibleSize - size;
  if (origin <= visibleOrigin) return visibleOrigin;
  if (origin >= maxOrigin) return maxOrigin;
  return origin;
}

}  // namespace

PageRect clampFrameToScreen(const PageRect& visible, const PageRect& frame) {
  return {clampOrigin(frame.x, frame.width, visible.x, visible.width),
          clampOrigin(frame.y, frame.height, visible.y, visible.height), frame.width, frame.height};
}

}  // namespace tarvo::page
