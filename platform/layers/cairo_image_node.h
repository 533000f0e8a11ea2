// Pictures for the cairo renderer. GTK's cairo renderer turns a texture node's texture into a
// new cairo image on every draw of the window, whatever part of the window is drawn: each frame
// of a small animation would convert every texture in the window once more. A cairo node keeps
// its cairo image, which the renderer paints as it is, only where the window is drawn.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

namespace tarvo::layers {

// A cairo node at (0, 0) of width × height holding a copy of the pixels (premultiplied B, G, R,
// A in memory, rows `stride` bytes apart); null for an empty size. The caller owns it.
GskRenderNode* cairoImageNode(const uint8_t* pixels, int width, int height, int stride);

// A node showing `image` (a node at (0, 0) of width × height pixels) stretched over `area`;
// `image` is not taken. The caller owns the result.
GskRenderNode* placedImageNode(GskRenderNode* image, int width, int height, const graphene_rect_t& area);

// Whether `widget` is drawn by GTK's cairo renderer (false before it has a window).
bool drawnWithCairo(GtkWidget* widget);

}  // namespace tarvo::layers
