#pragma once
// Window placement the toolkit leaves to the window system on X11: centring a window on its
// monitor, and keeping a window above others on every workspace. Nothing happens on displays
// that are not X11.

#include "tarvo/page/page_geometry.h"

#include <gtk/gtk.h>

namespace tarvo {

// Centres the window on its monitor once it is shown.
void centreWhenShown(GtkWindow* window);

// The window belongs at this frame (saved bounds, screen points from the bottom left): a window
// not laid out yet goes there at its first layout instead of being centred.
void keepPlacement(GtkWindow* window, const page::PageRect& frame);

// Asks the window manager to keep the window above all others and on every workspace.
void keepAboveOnAllWorkspaces(GtkWindow* window);

}  // namespace tarvo
