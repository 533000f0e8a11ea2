/*
 * Reads frame geometry and masks from JSON and answers where a frame can be hit. A frame with a
 * missing or non-finite number is rejected whole, while a malformed mask stays in the list as a
 * default shape, so it is not mistaken for having no mask. appendMaskPath turns a shape into a
 * cairo outline, masksContain tests a point against that outline, and frameContains combines this
 * with the clip.
 */
#include "tarvo/product/webviews/webview_shapes.h"

#include "app/CairoPtr.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarvo::webviews {

// Accepts any JSON value: a non-object, a missing key, a wrong type and a non-finite number all
// give nullopt, so callers need no checks of their own.
std::optional<double> finiteNumber(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  double value = found->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// Negative sizes pass through here; readFrameGeometry deals with them for rect and clip.
std::optional<PageBox> readBox(const nlohmann::json& value) {
  auto x = finiteNumber(value, "x");
  auto y = finiteNumber(value, "y");
  auto width = finiteNumber(value, "width");
  auto height = finiteNumber(value, "height");
  if (!x || !y || !width || !height) return std::nullopt;
  return PageBox{*x, *y, *width, *height};
}

MaskShape readMask(const nlohmann::json& value) {
  MaskShape shape;
  if (!value.is_object()) return shape;
  // The presence of "polygons" decides the case: if it is not an array, "rect" is not tried
  // instead.
  if (auto polygons = value.find("polygons"); polygons != value.end()) {
    if (!polygons->is_array()) return shape;
    // Set before any point is read, so a list with no usable polygon still yields a polygon shape,
    // one without an outline.
    shape.kind = MaskShape::Kind::polygons;
    for (const auto& polygon : *polygons) {
      std::vector<PagePoint> points;
      if (polygon.is_array())
        for (const auto& point : polygon) {
          auto x = finiteNumber(point, "x");
          auto y = finiteNumber(point, "y");
          if (x && y) points.push_back({*x, *y});
        }
      // Empty polygons are never stored, because appendMaskPath calls front() on each one.
      if (!points.empty()) shape.polygons.push_back(std::move(points));
    }
    return shape;
  }
  auto rect = value.find("rect");
  auto radii = value.find("radii");
  if (rect == value.end() || radii == value.end() || !radii->is_array() || radii->empty()) return shape;
  auto box = readBox(*rect);
  if (!box) return shape;
  shape.kind = MaskShape::Kind::rounded;
  shape.rect = *box;
  // Half the shorter side, so neighbouring corners cannot overlap: a 100 by 40 box caps at 20, and
  // a radius of 30 becomes 20.
  double cap = std::max(0.0, std::min(std::abs(box->width), std::abs(box->height)) / 2);
  for (std::size_t corner = 0; corner < 4; ++corner) {
    // Short lists repeat: [8] gives four corners of 8, and [8, 4] gives 8, 4, 8, 4. Entries after
    // the fourth are ignored.
    const auto& radius = (*radii)[corner % radii->size()];
    double r = radius.is_number() && std::isfinite(radius.get<double>()) ? radius.get<double>() : 0;
    shape.radii[corner] = std::clamp(r, 0.0, cap);
  }
  return shape;
}

std::vector<MaskShape> readMasks(const nlohmann::json& value) {
  std::vector<MaskShape> masks;
  if (value.is_array())
    for (const auto& mask : value) masks.push_back(readMask(mask));
  return masks;
}

// Maps each coordinate as s * (value - origin): x 15 with ox 10 and s 2 lands at 10. It adds to
// the current path, so the caller starts a new one and does the filling.
void appendMaskPath(cairo_t* cr, const MaskShape& shape, double ox, double oy, double s) {
  if (shape.kind == MaskShape::Kind::polygons) {
    for (const auto& polygon : shape.polygons) {
      cairo_move_to(cr, s * (polygon.front().x - ox), s * (polygon.front().y - oy));
      for (std::size_t i = 1; i < polygon.size(); ++i)
        cairo_line_to(cr, s * (polygon[i].x - ox), s * (polygon[i].y - oy));
      cairo_close_path(cr);
    }
    return;
  }
  if (shape.kind != MaskShape::Kind::rounded) return;
  const double left = s * (shape.rect.x - ox);
  const double top = s * (shape.rect.y - oy);
  const double right = left + s * shape.rect.width;
  const double bottom = top + s * shape.rect.height;
  const double r0 = s * shape.radii[0], r1 = s * shape.radii[1], r2 = s * shape.radii[2], r3 = s * shape.radii[3];
  constexpr double quarter = std::numbers::pi / 2;
  cairo_new_sub_path(cr);
  cairo_move_to(cr, left + r0, top);
  // Cairo angles grow clockwise with y pointing down, so -quarter is the top and 0 the right.
  // cairo_arc draws a line from the current point to its start, which supplies the straight edges.
  cairo_arc(cr, right - r1, top + r1, r1, -quarter, 0);
  cairo_arc(cr, right - r2, bottom - r2, r2, 0, quarter);
  cairo_arc(cr, left + r3, bottom - r3, r3, quarter, 2 * quarter);
  cairo_arc(cr, left + r0, top + r0, r0, 2 * quarter, 3 * quarter);
  cairo_close_path(cr);
}

// No masks means no restriction. Otherwise the point must lie in every mask, so a single shape
// without an outline rejects all points.
bool masksContain(const std::vector<MaskShape>& masks, PagePoint point) {
  if (masks.empty()) return true;
  // The surface exists just to carry a context; cairo_in_fill ignores its size, so one pixel is
  // enough.
  auto surface = app::CairoPtr<cairo_surface_t>::adopt(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1));
  auto cr = app::CairoPtr<cairo_t>::adopt(cairo_create(surface.get()));
  cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_WINDING);
  for (const auto& mask : masks) {
    cairo_new_path(cr.get());
    appendMaskPath(cr.get(), mask, 0, 0, 1);
    if (!cairo_in_fill(cr.get(), point.x, point.y)) return false;
  }
  return true;
}

std::optional<PageBox> maskBounds(const MaskShape& shape) {
  if (shape.kind == MaskShape::Kind::rounded) return shape.rect;
  if (shape.kind != MaskShape::Kind::polygons || shape.polygons.empty()) return std::nullopt;
  // Starting from infinities lets the first point set all four edges: (10, 5) and (30, 25) give a
  // box at 10, 5 of size 20 by 20.
  double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
  for (const auto& polygon : shape.polygons)
    for (const auto& point : polygon) {
      left = std::min(left, point.x);
      top = std::min(top, point.y);
      right = std::max(right, point.x);
      bottom = std::max(bottom, point.y);
    }
  return PageBox{left, top, right - left, bottom - top};
}

std::optional<FrameGeometry> readFrameGeometry(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto rect = readBox(entry.value("rect", nlohmann::json()));
  auto clip = readBox(entry.value("clip", nlohmann::json()));
  auto width = finiteNumber(entry, "width");
  auto height = finiteNumber(entry, "height");
  auto opacity = finiteNumber(entry, "opacity");
  if (!rect || !clip || !width || !height || !opacity) return std::nullopt;
  // The frame itself must have an area, but the clip may be empty; a negative clip size is raised
  // to 0 below.
  if (!(rect->width > 0 && rect->height > 0 && *width > 0 && *height > 0)) return std::nullopt;
  FrameGeometry geometry;
  geometry.rect = *rect;
  geometry.clip = *clip;
  geometry.clip.width = std::max(0.0, clip->width);
  geometry.clip.height = std::max(0.0, clip->height);
  geometry.frameWidth = *width;
  geometry.frameHeight = *height;
  geometry.opacity = *opacity;
  auto visible = entry.find("visible");
  // Anything but a literal true, including a missing key, counts as not visible.
  geometry.visible = visible != entry.end() && visible->is_boolean() && visible->get<bool>();
  geometry.masks = readMasks(entry.value("masks", nlohmann::json()));
  return geometry;
}

bool frameContains(const FrameGeometry& geometry, PagePoint point) {
  return geometry.clip.contains(point) && masksContain(geometry.masks, point);
}

}  // namespace tarvo::webviews
