#pragma once
// A picture of a widget and everything inside it (device frame, web view, layer host), made by
// rendering the widget tree with its window's own GSK renderer to a texture. It needs no screen
// capture service, so it works on a virtual display. Main thread only.

#include <gtk/gtk.h>

#include "app/GObjectPtr.h"
#include "tarvo/capture/pixel_image.h"

namespace tarvo::capture {

// The widget rendered at `scale` device pixels a point; none when the widget is not on screen
// yet or has drawn nothing (a window that was just presented may not have).
app::GObjectPtr<GdkTexture> renderWidget(GtkWidget* widget, double scale);

// The widget's device pixels a point (its surface's scale factor).
double widgetScale(GtkWidget* widget);

// Copies the texture's pixels out (main thread: the texture may live on the GL context).
PixelImage downloadTexture(GdkTexture* texture);

}  // namespace tarvo::capture
