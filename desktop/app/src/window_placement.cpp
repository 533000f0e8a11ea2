#include "tarvo/desktop/app/window_placement.h"

namespace tarvo {
namespace {

double clampAxis(double origin, double size, double visibleOrigin, double visibleSize)
{
    if (size > visibleSize)
        return origin;
    double maxOrigin = visibleOrigin + visibleSize - size;
    if (origin <= visibleOrigin)
        return visibleOrigin;
    if (origin >= maxOrigin)
        return maxOrigin;
    return origin;
}

} // namespace

WindowFrame clampFrameToScreen(const WindowFrame& visible, const WindowFrame& frame)
{
    return {
        clampAxis(frame.x, frame.width, visible.x, visible.width),
        clampAxis(frame.y, frame.height, visible.y, visible.height),
        frame.width,
        frame.height,
    };
}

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
