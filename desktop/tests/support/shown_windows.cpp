/*
 * Lists a display's top-level windows and reads their pixels through Xlib. The ids and sizes from
 * shownWindows are what windowPixels asks the server for, and windowPixelsThroughPng sends that
 * same reading through cairo's PNG encoder and decoder in memory. Both readings come out as
 * 0xRRGGBB values row by row, so a test can compare them directly. Listing and reading each hold
 * an XErrorTrap, so a window that goes away in between is left out or gives empty pixels.
 */
#include "shown_windows.h"

#include <X11/Xutil.h>
#include <cairo.h>

#include <cstring>
#include <string>

namespace tarvo::test {

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
  // Xlib reports errors late, so this lets errors of earlier requests reach the handler they
  // belong to before it is replaced.
  XSync(display_, False);
  previous_ = XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
}

XErrorTrap::~XErrorTrap() {
  // Errors of requests made under the trap must arrive while its handler is still installed. The
  // handler is process-wide, so nested traps have to end in reverse order.
  XSync(display_, False);
  XSetErrorHandler(previous_);
}

std::vector<ShownWindow> shownWindows(Display* display) {
  XErrorTrap trapped(display);
  std::vector<ShownWindow> shown;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  // If this fails, count stays 0 and children null, and the list comes out empty.
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
        !attributes.override_redirect && attributes.width > 1 && attributes.height > 1)
      shown.push_back({children[i], attributes.x, attributes.y, attributes.width, attributes.height});
  }
  if (children) XFree(children);
  return shown;
}

WindowPixels windowPixels(Display* display, const ShownWindow& window) {
  WindowPixels read;
  XErrorTrap trapped(display);
  // The size is the one from the listing; if the window has shrunk or been unmapped since, the
  // server refuses the request and the result is empty.
  XImage* image = XGetImage(display, window.id, 0, 0, window.width, window.height, AllPlanes, ZPixmap);
  if (!image) return read;
  read.width = window.width;
  read.height = window.height;
  read.pixels.reserve(std::size_t(window.width) * std::size_t(window.height));
  for (int y = 0; y < window.height; ++y)
    for (int x = 0; x < window.width; ++x)
      read.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
  XDestroyImage(image);
  return read;
}

WindowPixels windowPixelsThroughPng(Display* display, const ShownWindow& window) {
  const WindowPixels shown = windowPixels(display, window);
  if (shown.pixels.empty()) return shown;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, shown.width, shown.height);
  for (int y = 0; y < shown.height; ++y) {
    // Cairo places rows by its own stride while the source is packed, so rows are copied singly:
    // at width 100, row 2 starts at source pixel 200 and takes 400 bytes.
    auto* row = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                                 y * cairo_image_surface_get_stride(surface));
    std::memcpy(row, &shown.pixels[std::size_t(y) * std::size_t(shown.width)], std::size_t(shown.width) * 4);
  }
  // Cairo has to be told that its pixels were changed directly, not by drawing.
  cairo_surface_mark_dirty(surface);
  std::string png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* out, const unsigned char* data, unsigned length) {
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);

  struct Reader {
    const std::string& bytes;
    std::size_t at = 0;
  } reader{png};
  cairo_surface_t* decoded = cairo_image_surface_create_from_png_stream(
      [](void* in, unsigned char* data, unsigned length) {
        auto* r = static_cast<Reader*>(in);
        // A read past the end is an error, not a short read, so a truncated PNG leaves an error
        // surface and an empty result.
        if (r->at + length > r->bytes.size()) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r->bytes.data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  WindowPixels read;
  // Cairo reports failure through the surface's status and not by a null pointer.
  if (cairo_surface_status(decoded) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(decoded);
    read.width = cairo_image_surface_get_width(decoded);
    read.height = cairo_image_surface_get_height(decoded);
    read.pixels.reserve(std::size_t(read.width) * std::size_t(read.height));
    for (int y = 0; y < read.height; ++y) {
      auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(decoded) +
                                                         y * cairo_image_surface_get_stride(decoded));
      // The top byte carries no colour and is cleared, so 0xFF336699 becomes 0x336699 as in
      // windowPixels.
      for (int x = 0; x < read.width; ++x) read.pixels.push_back(row[x] & 0xFFFFFF);
    }
  }
  cairo_surface_destroy(decoded);
  return read;
}

}  // namespace tarvo::test
