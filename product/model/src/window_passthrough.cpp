// Mouse passthrough of the window model: outside the page's interactive rectangles and the custom
// frame's edge zone, clicks and moves go to whatever lies behind the window. On X11 the window's
// input region does this by itself, so no pointer watch is needed to give the mouse back.

#include "tarvo/product/desktop_product.h"

#include "tarvo/desktop/json_values.h"

#include <cmath>

namespace tarvo {

std::vector<page::PageRect> hitRects(const nlohmann::json& value) {
  std::vector<page::PageRect> rects;
  if (!value.is_array()) return rects;
  for (const auto& entry : value) {
    if (!entry.is_object()) continue;
    double n[4] = {};
    bool usable = true;
    int index = 0;
    for (const char* name : {"x", "y", "width", "height"}) {
      const auto& side = jsonMember(entry, name);
      usable = usable && side.is_number() && std::isfinite(side.get<double>());
      n[index++] = usable ? side.get<double>() : 0;
    }
    if (usable && n[2] > 0 && n[3] > 0) rects.push_back({n[0], n[1], n[2], n[3]});
  }
  return rects;
}

bool pointInRect(const page::PageRect& rect, double x, double y) {
  // The right and bottom edges lie outside.
  return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

void DesktopProduct::applyPassthrough() {
  bool key = links.windowIsKey && links.windowIsKey();
  if (passthroughWanted && !key) return;
  endMousePassthrough();
  if (!passthroughWanted || !motion.setInputRegion) return;
  auto region = hitRects(jsonMember(state_, "hit-rects"));
  if (motion.frameEdgeZone)
    for (const auto& zone : motion.frameEdgeZone()) region.push_back(zone);
  motion.setInputRegion(region);
  passingThrough = true;
}

void DesktopProduct::endMousePassthrough() {
  if (!passingThrough) return;
  passingThrough = false;
  if (motion.setInputRegion) motion.setInputRegion(std::nullopt);
}

}  // namespace tarvo
