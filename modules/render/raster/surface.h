#pragma once

#include "pixel_format.h"
#include "raster_image.h"
#include "surface_properties.h"

#include "gfx/geometry.h"

#include <memory>
#include <string>
#include <vector>

namespace tarvo::raster {

// Pixels to draw into: owned, or borrowed from memory someone else keeps alive (a realm
// surface buffer the window shows).
class Surface {
 public:
  // Null for sizes outside 1…32767 or allocation beyond 1 GiB.
  static std::unique_ptr<Surface> make(int width, int height, PixelFormat format);
  // Borrows pixels; they must stay valid and unmoved while the surface is used.
  static std::unique_ptr<Surface> wrap(uint8_t* pixels, int width, int height, size_t rowBytes, PixelFormat format);

  int width() const { return width_; }
  int height() const { return height_; }
  PixelFormat format() const { return format_; }
  size_t rowBytes() const { return rowBytes_; }
  uint8_t* pixels() { return pixels_; }
  const uint8_t* pixels() const { return pixels_; }
  uint8_t* row(int y) { return pixels_ + size_t(y) * rowBytes_; }
  const uint8_t* row(int y) const { return pixels_ + size_t(y) * rowBytes_; }
  gfx::IRect bounds() const { return gfx::IRect::makeWH(width_, height_); }
  // The surface property set it was made with; none (glyph masks used as rasterised) unless
  // the maker chose one.
  const SurfacePropertySet& properties() const { return properties_; }
  void setProperties(const SurfacePropertySet& properties) { properties_ = properties; }

  // Copies the part of area inside the surface into dst (area's top-left at dst[0]),
  // converting to format. False when area misses the surface or dst is too small.
  bool readPixels(const gfx::IRect& area, PixelFormat format, uint8_t* dst, size_t dstRowBytes) const;
  // An image of area (clipped to the surface); null when nothing is left.
  std::shared_ptr<RasterImage> snapshot(const gfx::IRect& area) const;
  std::shared_ptr<RasterImage> snapshot() const { return snapshot(bounds()); }

 private:
  Surface(int w, int h, PixelFormat f) : width_(w), height_(h), format_(f) {}
  int width_, height_;
  PixelFormat format_;
  SurfacePropertySet properties_{0, 1.0f, 0.0f};
  size_t rowBytes_ = 0;
  std::vector<uint8_t> storage_;
  uint8_t* pixels_ = nullptr;
};

}  // namespace tarvo::raster
