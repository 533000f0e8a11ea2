/*
 * Places a window one step right of and below a reference window, kept on its screen.
 */
#include "tarvo/desktop/app/window_placement.h"

namespace tarvo {

WindowFrame cascadeFrame(const WindowFrame& reference, const WindowFrame& frame) {
  // y is the bottom edge: 300 + 500 - 24 - 400 = 376.
  return {
      reference.x + cascadeOffset,
      reference.y + reference.height - cascadeOffset - frame.height,
      frame.width,
      frame.height,
  };
}

void cascadeWindow(WindowController& window, const WindowController& reference) {
  window.placeBesideOthers(
      [referenceFrame = reference.frame(), screen = window.screenVisibleFrame()](const WindowFrame& sized) {
        return clampFrameToScreen(screen, cascadeFrame(referenceFrame, sized));
      });
}

}  // namespace tarvo
