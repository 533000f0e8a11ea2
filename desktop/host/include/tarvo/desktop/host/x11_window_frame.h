#pragma once
// A window's frame in screen points as the application delegate reads and sets it: origin at the
// bottom left of the main screen (the first monitor), y growing upwards. The toolkit does not place
// windows itself, so this goes to the X11 window system; on other displays nothing is known.

#include "tarvo/page/page_geometry.h"

#include <gtk/gtk.h>

#include <optional>
#include <vector>

namespace tarvo {

// The frame of a realized window; none before it has a surface or off X11.
std::optional<page::PageRect> x11WindowFrame(GtkWindow* window);
// Moves and sizes the window and redraws it; the size takes effect at the window's next layout.
void setX11WindowFrame(GtkWindow* window, const page::PageRect& frame);
// The work area (the screen less panels and docks) of the window's monitor, or of the main screen
// when the window is on none; the whole monitor when the window manager publishes no work area.
std::optional<page::PageRect> x11ScreenVisibleFrame(GtkWindow* window);
// The visible frames of every monitor, the main screen first.
std::vector<page::PageRect> x11ScreenVisibleFrames();
// The window manager's size limits of the window (WM_NORMAL_HINTS); a maximum of 1e9 or more is
// none. The toolkit itself has no maximum window size.
void setX11SizeLimits(GtkWindow* window, double minWidth, double minHeight, double maxWidth, double maxHeight);

}  // namespace tarvo
