#include "tarvo/product/webviews/native_pointer.h"

#include "app/X11ScreenPoint.h"

#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tarvo::webviews {
namespace {

// One wheel step scrolls about this many points in a web view.
constexpr double pointsPerWheelStep = 40;

// The point on the screen, when the server can take test input there.
std::optional<app::X11ScreenPoint> screenPoint(GtkWidget* widget, double x, double y) {
  auto point = app::x11ScreenPoint(widget, x, y);
  int event = 0, error = 0, major = 0, minor = 0;
  if (!point || !XTestQueryExtension(point->display, &event, &error, &major, &minor)) return std::nullopt;
  return point;
}

}  // namespace

bool nativePointer(GtkWidget* widget, double x, double y, NativePointerAction action) {
  auto at = screenPoint(widget, x, y);
  if (!at) return false;
  XTestFakeMotionEvent(at->display, -1, at->x, at->y, CurrentTime);
  if (action != NativePointerAction::move)
    XTestFakeButtonEvent(at->display, Button1, action == NativePointerAction::press, CurrentTime);
  XFlush(at->display);
  return true;
}

bool nativeWheel(GtkWidget* widget, double x, double y, double dx, double dy) {
  auto at = screenPoint(widget, x, y);
  if (!at) return false;
  XTestFakeMotionEvent(at->display, -1, at->x, at->y, CurrentTime);
  auto turn = [&](double delta, unsigned towardStart, unsigned towardEnd) {
    // The content follows the finger: a finger moving down shows what is above.
    const long steps = std::lround(std::abs(delta) / pointsPerWheelStep);
    const unsigned button = delta > 0 ? towardStart : towardEnd;
    for (long i = 0; i < std::max(steps, delta != 0 ? 1L : 0L); ++i) {
      XTestFakeButtonEvent(at->display, button, True, CurrentTime);
      XTestFakeButtonEvent(at->display, button, False, CurrentTime);
    }
  };
  turn(dy, Button4, Button5);
  turn(dx, 6, 7);
  XFlush(at->display);
  return true;
}

}  // namespace tarvo::webviews
