// A small premultiplied BGRA drawing surface for painting tests.
#pragma once

#include <cairo.h>

#include <cstdint>

#include "cairo_handles.h"

namespace tarvo::frame::testing {

// Channels are raw bytes from 0 to 255 with alpha already multiplied in, so half-transparent white
// reads about 128 in all four.
struct Pixel {
  int b = 0, g = 0, r = 0, a = 0;
};

class Canvas {
 public:
  // width × height pixels; the context draws in points at `scale` pixels each.
  Canvas(int width, int height, double scale = 1)
      : surface_(SurfaceHandle::adopt(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height))),
        cr_(ContextHandle::adopt(cairo_create(surface_.get()))) {
    cairo_scale(cr_.get(), scale, scale);
  }
  explicit Canvas(SurfaceHandle surface)
      : surface_(std::move(surface)), cr_(ContextHandle::adopt(cairo_create(surface_.get()))) {}

  cairo_t* cr() { return cr_.get(); }
  cairo_surface_t* surface() { return surface_.get(); }
  int width() const { return cairo_image_surface_get_width(surface_.get()); }
  int height() const { return cairo_image_surface_get_height(surface_.get()); }

  // Coordinates are device pixels, not points: at scale 2 the point (5, 5) is pixel (10, 10).
  // Cairo may still hold drawing back, hence the flush before the bytes are read. The B, G, R, A
  // order is how ARGB32 words lie in little-endian memory.
  Pixel at(int x, int y) {
    cairo_surface_flush(surface_.get());
    const uint8_t* p =
        cairo_image_surface_get_data(surface_.get()) + y * cairo_image_surface_get_stride(surface_.get()) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
  }
  int alpha(int x, int y) { return at(x, y).a; }
  bool empty() {
    for (int y = 0; y < height(); ++y)
      for (int x = 0; x < width(); ++x)
        if (alpha(x, y) != 0) return false;
    return true;
  }

 private:
  // Must stay declared before cr_, whose initializer draws on this surface.
  SurfaceHandle surface_;
  ContextHandle cr_;
};

}  // namespace tarvo::frame::testing
