// What the display shows of the programs a test started: their top-level windows and the
// windows' pixels, read back from the X server.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvo::test {

// A window can be destroyed between being listed and being read (a program closing a window while
// a test looks). Xlib's default handler ends the process on that BadWindow; while a trap is alive
// a request on a window that is gone just fails (XGetWindowAttributes answers 0, XGetImage null).
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;
  ~XErrorTrap();

 private:
  Display* display_;
  XErrorHandler previous_ = nullptr;
};

struct ShownWindow {
  ::Window id = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

// The top-level windows that are mapped and viewable, not override-redirect (menus, tooltips)
// and larger than a pixel, in stacking order (topmost last).
std::vector<ShownWindow> shownWindows(Display* display);

struct WindowPixels {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row; empty when the window could not be read
  std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

// The window's pixels as the display shows them.
WindowPixels windowPixels(Display* display, const ShownWindow& window);
// The same pixels written to a PNG and decoded again, as a saved capture reads.
WindowPixels windowPixelsThroughPng(Display* display, const ShownWindow& window);

}  // namespace tarvo::test
