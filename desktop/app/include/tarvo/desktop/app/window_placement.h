#pragma once
// Placing windows on the screen.

#include "tarvo/desktop/app/window_controller.h"

namespace tarvo {

// Keeping a frame on its screen is the page chrome's rule, shared by every window.
using page::clampFrameToScreen;

// Distance of a cascaded window from its reference window, rightwards and downwards.
inline constexpr double cascadeOffset = 24;

// The new window keeps its size; its left edge is 24 points right of the reference's and its
// top edge 24 points below the reference's top edge.
WindowFrame cascadeFrame(const WindowFrame& reference, const WindowFrame& frame);

// Cascades `window` against `reference`, clamped to the window's screen, and applies it.
void cascadeWindow(WindowController& window, const WindowController& reference);

}  // namespace tarvo
