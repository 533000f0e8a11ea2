#pragma once
// The window model's sizing acting on a simulator window on X11: frames in screen points from the
// bottom left of the main screen, the window's screen with its work area, scale and density.

#include "tarvo/product/window_sizing.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>

namespace tarvo {

// `floating` answers whether the window is kept on top; `frameSet` hears every frame the model
// gives the window (so those are not taken for the user's resizes).
std::unique_ptr<SizingWindow> makeX11SizingWindow(GtkWindow* window, std::function<bool()> floating,
                                                  std::function<void(const page::PageRect&)> frameSet = {});

}  // namespace tarvo
