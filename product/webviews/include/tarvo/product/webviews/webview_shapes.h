#pragma once
// What the runtime page tells the embedded web-view host about its frames: numbers, rectangles,
// the clip shapes ("masks") and the geometry of one frame, read from the page's JSON; the mask
// shapes as cairo paths and their containment test. No display needed.

#include <cairo.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace tarvo::webviews {

// Page coordinates: points, origin at the top left.
struct PagePoint {
  double x = 0;
  double y = 0;
};

struct PageBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool contains(PagePoint point) const {
    return point.x >= x && point.y >= y && point.x < x + width && point.y < y + height;
  }
  bool empty() const { return !(width > 0 && height > 0); }
};

// `object[key]` when it is a number that is neither infinite nor NaN.
std::optional<double> finiteNumber(const nlohmann::json& object, std::string_view key);
// {x, y, width, height}, all finite numbers.
std::optional<PageBox> readBox(const nlohmann::json& value);

// One clip shape. Polygons: one or more closed polygons (non-zero winding). Rounded: a rectangle
// with corner radii top left, top right, bottom right, bottom left (already clamped). Empty: a
// shape that hides everything.
struct MaskShape {
  enum class Kind { empty, polygons, rounded };
  Kind kind = Kind::empty;
  std::vector<std::vector<PagePoint>> polygons;
  PageBox rect;
  double radii[4] = {0, 0, 0, 0};
};

// A mask object of the page: {"polygons": [[{x, y}, ...], ...]} or {"rect": {...}, "radii": [...]}.
MaskShape readMask(const nlohmann::json& value);
std::vector<MaskShape> readMasks(const nlohmann::json& value);

// Adds the shape's path to `cr`, mapping a page point p to (s·(p.x − ox), s·(p.y − oy)).
void appendMaskPath(cairo_t* cr, const MaskShape& shape, double ox, double oy, double s);
// Whether every shape contains `point` (non-zero winding); true without shapes.
bool masksContain(const std::vector<MaskShape>& masks, PagePoint point);
// The part of the page a shape can show (its bounds); none for the empty shape.
std::optional<PageBox> maskBounds(const MaskShape& shape);

// One entry of a "webview-geometry" request whose numbers are all usable.
struct FrameGeometry {
  PageBox rect;
  PageBox clip;  // a negative clip width or height reads as 0
  double frameWidth = 0;
  double frameHeight = 0;
  double opacity = 1;
  bool visible = false;
  std::vector<MaskShape> masks;
  // The document's page zoom: the drawn width over the frame's own width.
  double zoom() const { return rect.width / frameWidth; }
  // Shown only when the page wants it and some of it is in the clip.
  bool shown() const { return visible && clip.width > 0 && clip.height > 0; }
};

// None when a number is missing or not finite, or a size that must be positive is not.
std::optional<FrameGeometry> readFrameGeometry(const nlohmann::json& entry);

// Whether the frame shows `point`: inside the clip and inside every mask.
bool frameContains(const FrameGeometry& geometry, PagePoint point);

}  // namespace tarvo::webviews
