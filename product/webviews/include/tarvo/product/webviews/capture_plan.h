#pragma once
// The arithmetic of a "capture-browser-composite" request: which area of the page web view to
// snapshot (the asked rectangle grown by one point and aligned outward to device pixels), at what
// size, and where the asked rectangle starts in the picture. No display needed.

#include "tarvo/product/webviews/webview_shapes.h"

#include <string>
#include <variant>

namespace tarvo::webviews {

struct CapturePlan {
  PageBox area;         // snapshot area of the page web view (points)
  double k = 1;         // output pixels per point
  int outputWidth = 0;  // pixels of the picture
  int outputHeight = 0;
  int originX = 0;  // where the asked rectangle starts in it
  int originY = 0;
};

// `deviceScale` is the backing scale of the page web view's window (0 reads as 1). The plan, or
// the reply's error text.
std::variant<CapturePlan, std::string> planCapture(const nlohmann::json& value, double deviceScale);

}  // namespace tarvo::webviews
