// Pictures for the cairo renderer. GTK's cairo renderer turns a texture node's texture into a
// new cairo image on every draw of the window, whatever part of the window is drawn: each frame
// of a small animation would convert every texture in the window once more. A cairo node that
// paints a cairo image of our own is replayed as it is, only where the window is drawn.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

namespace tarvo::layers {

// A cairo image with the node that paints it at (0, 0), sampled at its edges as a texture node
// samples its texture. Owns both; movable, not copyable.
class CairoImage {
 public:
  CairoImage() = default;
  // A copy of `pixels` (width × height, premultiplied B, G, R, A in memory, rows `stride` bytes
  // apart); empty for an empty size.
  CairoImage(const uint8_t* pixels, int width, int height, int stride);
  ~CairoImage();
  CairoImage(CairoImage&& other) noexcept;
  CairoImage& operator=(CairoImage&& other) noexcept;
  CairoImage(const CairoImage&) = delete;
  CairoImage& operator=(const CairoImage&) = delete;

  explicit operator bool() const { return node_ != nullptr; }
  GskRenderNode* node() const { return node_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // Writes the pixels of `pixels` (this image's size, rows width × 4 bytes apart) where they
  // differ and answers the rectangle that changed (pixels), empty when none did. The cairo
  // renderer paints the image at once when it draws, so the image may change between two frames
  // of the window; what changed must then be drawn again, which a node over that rectangle
  // (changeMarkerNode) tells the window's damage.
  graphene_rect_t update(const uint8_t* pixels);

 private:
  cairo_surface_t* surface_ = nullptr;
  GskRenderNode* node_ = nullptr;
  int width_ = 0, height_ = 0;
};

// A node that draws nothing over `changed`: new with each frame, it makes the window draw that
// rectangle again. The caller owns it.
GskRenderNode* changeMarkerNode(const graphene_rect_t& changed);

// A node showing `image` (width × height pixels at (0, 0)) stretched over `area`, with `marker`
// (may be null) over it in the same pixels; neither is taken. The caller owns the result.
GskRenderNode* placedImageNode(GskRenderNode* image, int width, int height, const graphene_rect_t& area,
                               GskRenderNode* marker = nullptr);

// Whether `widget` is drawn by GTK's cairo renderer (false before it has a window).
bool drawnWithCairo(GtkWidget* widget);

}  // namespace tarvo::layers
