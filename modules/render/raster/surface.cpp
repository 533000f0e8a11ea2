/*
 * Holds pixels either in a zeroed buffer of its own or in borrowed memory, behind one pointer and
 * stride, so reading and snapshots run the same code for both.
 */
#include "surface.h"

#include <cstring>

namespace tarvo::raster {

namespace {
bool validSize(int w, int h) { return w > 0 && h > 0 && w <= 32767 && h <= 32767; }
}  // namespace

std::unique_ptr<Surface> Surface::make(int width, int height, PixelFormat format) {
  if (!validSize(width, height)) return nullptr;
  size_t rowBytes = size_t(width) * bytesPerPixel(format);
  // Exactly 1 GiB still passes: 16384 by 16384 at four bytes a pixel.
  if (rowBytes * height > (size_t(1) << 30)) return nullptr;
  auto s = std::unique_ptr<Surface>(new Surface(width, height, format));
  s->rowBytes_ = rowBytes;
  s->storage_.assign(rowBytes * height, 0);
  // Points into storage_, so resizing that vector later would leave pixels_ dangling.
  s->pixels_ = s->storage_.data();
  return s;
}

std::unique_ptr<Surface> Surface::wrap(uint8_t* pixels, int width, int height, size_t rowBytes, PixelFormat format) {
  if (!pixels || !validSize(width, height) || rowBytes < size_t(width) * bytesPerPixel(format)) return nullptr;
  auto s = std::unique_ptr<Surface>(new Surface(width, height, format));
  s->rowBytes_ = rowBytes;
  // storage_ stays empty, so destroying the surface leaves the borrowed memory alone.
  s->pixels_ = pixels;
  return s;
}

bool Surface::readPixels(const gfx::IRect& area, PixelFormat format, uint8_t* dst, size_t dstRowBytes) const {
  gfx::IRect r = area;
  if (!dst || !r.intersect(bounds())) return false;
  // Measured on the unclipped width, because clipped pixels keep their place within area.
  if (dstRowBytes < size_t(area.width()) * bytesPerPixel(format)) return false;
  int bppIn = bytesPerPixel(format_), bppOut = bytesPerPixel(format);
  for (int y = r.top; y < r.bottom; ++y) {
    const uint8_t* in = row(y) + size_t(r.left) * bppIn;
    // With area.left at -3, r.left is 0 and writing starts three pixels in; dst outside the
    // overlap stays untouched.
    uint8_t* out = dst + size_t(y - area.top) * dstRowBytes + size_t(r.left - area.left) * bppOut;
    if (format == format_) {
      std::memcpy(out, in, size_t(r.width()) * bppIn);
      continue;
    }
    for (int x = 0; x < r.width(); ++x) storePixel(format, out + x * bppOut, loadPixel(format_, in + x * bppIn));
  }
  return true;
}

std::shared_ptr<RasterImage> Surface::snapshot(const gfx::IRect& area) const {
  gfx::IRect r = area;
  if (!r.intersect(bounds())) return nullptr;
  // The stride remains the whole surface's, stepping from the clipped corner to the same column
  // one row down.
  return RasterImage::makeFromPixels(r.width(), r.height(), format_,
                                     row(r.top) + size_t(r.left) * bytesPerPixel(format_), rowBytes_);
}

}  // namespace tarvo::raster
