#include "tarvo/desktop/app/window_placement.h"

namespace tarvo {

WindowFrame cascadeFrame(const WindowFrame& reference, const WindowFrame& frame)
{
    return {
        reference.x + cascadeOffset,
        reference.y + reference.height - cascadeOffset - frame.height,
        frame.width,
        frame.height,
    };
}

void cascadeWindow(WindowController& window, const WindowController& reference)
{
    auto cascaded = cascadeFrame(reference.frame(), window.frame());
    window.setFrame(clampFrameToScreen(window.screenVisibleFrame(), cascaded));
}

} // namespace tarvo
