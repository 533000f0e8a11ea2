#include "realm/canvas/canvas_drawing.h"

#include <algorithm>
#include <cmath>

#include "realm/canvas/canvas_painter.h"
#include "realm/canvas/canvas_path.h"
#include "realm/canvas/channel_order.h"
#include "realm/canvas/direct_fill.h"

namespace tarvo::realm::canvas {
namespace {

// Antialiasing reaches about one pixel beyond the geometric extents.
constexpr double kEdgePad = 2;

// The boxes a drawing may touch need only hold it: a larger one costs a few more pixels put in
// cairo's order and back, nothing drawn. The path's own extents (its points and curve control
// points) hold its fill, without cairo tessellating it to find out.
PixelBox fillBox(cairo_t* cr) {
  double x0, y0, x1, y1;
  cairo_path_extents(cr, &x0, &y0, &x1, &y1);
  return deviceBox(cr, x0, y0, x1, y1, kEdgePad);
}

// A stroke reaches at most half its width times the larger of the miter limit and √2 (a square
// cap's corner) beyond the path, in user space. Where that reach is long, cairo's exact
// extents keep the box from growing with it.
PixelBox strokeBox(cairo_t* cr) {
  constexpr double kLongestReach = 64;
  double x0, y0, x1, y1;
  const double reach = cairo_get_line_width(cr) / 2 * std::max(cairo_get_miter_limit(cr), M_SQRT2);
  if (!(reach <= kLongestReach)) {
    cairo_stroke_extents(cr, &x0, &y0, &x1, &y1);
    return deviceBox(cr, x0, y0, x1, y1, kEdgePad);
  }
  cairo_path_extents(cr, &x0, &y0, &x1, &y1);
  return deviceBox(cr, x0 - reach, y0 - reach, x1 + reach, y1 + reach, kEdgePad);
}

void concat(cairo_t* cr, const Affine& m) {
  const cairo_matrix_t matrix = m.toCairo();
  cairo_transform(cr, &matrix);
}

}  // namespace

void applyLineStyle(cairo_t* cr, const DrawState& state) {
  if (std::isfinite(state.lineWidth) && state.lineWidth >= 0) cairo_set_line_width(cr, state.lineWidth);
  cairo_set_line_cap(cr, state.cap);
  cairo_set_line_join(cr, state.join);
  if (std::isfinite(state.miterLimit) && state.miterLimit >= 1) cairo_set_miter_limit(cr, state.miterLimit);
  bool usable = !state.dash.empty();
  double total = 0;
  for (double length : state.dash) {
    usable = usable && std::isfinite(length) && length >= 0;
    total += length;
  }
  if (usable && total > 0)
    cairo_set_dash(cr, state.dash.data(), int(state.dash.size()),
                   std::isfinite(state.dashOffset) ? state.dashOffset : 0);
  else cairo_set_dash(cr, nullptr, 0, 0);
}

void drawPath(CanvasSurface& canvas, PathOperation operation, std::span<const double> records, bool evenOdd,
              const DrawState& state) {
  if (operation == PathOperation::Fill && fillPixelRectangle(canvas, records, state)) return;
  if (operation == PathOperation::Clear && clearPixelRectangle(canvas, records)) return;
  const SavedContext saved(canvas);
  cairo_t* cr = saved.get();
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  if (operation == PathOperation::Clear) {
    buildCanvasPath(cr, records);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    const PixelBox box = fillBox(cr).intersect(canvas.clipBox());
    // A clear writes zeros, whatever the channel order.
    canvas.beginDrawing(box, true);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_fill(cr);
    canvas.finishDrawing();
    return;
  }
  DrawPlan plan = planDrawing(state);
  const Paint& paint = operation == PathOperation::Fill ? state.fill : state.stroke;
  // A path's coverage is one alpha per pixel.
  plan.scriptOrder = drawsInScriptOrder(state, paint, plan);
  cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  // The path arrives in device space; drawing under M makes line widths, dashes, patterns
  // and gradients follow the canvas transform while the path keeps its place.
  const bool needsMatrix = operation == PathOperation::Stroke || paint.gradient || paint.pattern;
  if (needsMatrix) {
    if (!state.m.invertible()) return;
    concat(cr, state.m);
  }
  bool drawable = true;
  if (paint.gradient) drawable = setGradientSource(cr, *paint.gradient, plan.sourceAlpha);
  else setCanvasPaint(cr, paint, plan.sourceAlpha, state.filter, plan.scriptOrder);
  if (!drawable) return;
  buildCanvasPath(cr, records);
  PixelBox box;
  if (operation == PathOperation::Stroke) {
    applyLineStyle(cr, state);
    box = strokeBox(cr);
  } else {
    box = fillBox(cr);
  }
  // Colours and gradient stops carry the global alpha themselves (setCanvasPaint,
  // setGradientSource); only a pattern needs it applied when composited.
  const bool carriesAlpha = !paint.pattern;
  paintShape(canvas, state, plan, carriesAlpha, box, [operation](cairo_t* target) {
    if (operation == PathOperation::Stroke) cairo_stroke(target);
    else cairo_fill(target);
  });
}

void clipPath(CanvasSurface& canvas, std::span<const double> records, bool evenOdd) {
  cairo_t* cr = canvas.context();
  buildCanvasPath(cr, records);
  cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  cairo_clip(cr);
  canvas.clipChanged();
}

app::CairoPtr<cairo_surface_t> imageOfPixels(std::span<const uint8_t> bytes, double width, double height) {
  const uint32_t w = std::isfinite(width) && width > 0 ? uint32_t(std::min(width, 32767.0)) : 0;
  const uint32_t h = std::isfinite(height) && height > 0 ? uint32_t(std::min(height, 32767.0)) : 0;
  if (w == 0 || h == 0 || uint64_t(w) * 4 * uint64_t(h) > bytes.size() || width > 32767 || height > 32767) return {};
  auto image = app::CairoPtr<cairo_surface_t>::adopt(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h)));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return {};
  uint8_t* data = cairo_image_surface_get_data(image.get());
  const size_t stride = size_t(cairo_image_surface_get_stride(image.get()));
  for (uint32_t y = 0; y < h; ++y) copySwappingRedBlue(bytes.data() + size_t(y) * w * 4, data + y * stride, w);
  cairo_surface_mark_dirty(image.get());
  return image;
}

void drawImage(CanvasSurface& canvas, cairo_surface_t* image, const ImageRects& r, const DrawState& state) {
  if (!state.m.invertible()) return;
  for (double v : {r.sx, r.sy, r.sw, r.sh, r.dx, r.dy, r.dw, r.dh})
    if (!std::isfinite(v)) return;
  const SavedContext saved(canvas);
  cairo_t* cr = saved.get();
  const double width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
  concat(cr, state.m);
  app::CairoPtr<cairo_pattern_t> pattern;
  cairo_matrix_t toImage;
  const bool whole =
      std::trunc(r.sx) == r.sx && std::trunc(r.sy) == r.sy && std::trunc(r.sw) == r.sw && std::trunc(r.sh) == r.sh;
  if (whole) {
    // The image cut to the source rectangle (its part inside the image), stretched over
    // the destination; its edges do not bleed in pixels from outside the cut.
    const double x0 = std::max(r.sx, 0.0), y0 = std::max(r.sy, 0.0);
    const double x1 = std::min(r.sx + r.sw, width), y1 = std::min(r.sy + r.sh, height);
    if (x1 <= x0 || y1 <= y0 || r.dw == 0 || r.dh == 0) return;
    auto cut =
        app::CairoPtr<cairo_surface_t>::adopt(cairo_surface_create_for_rectangle(image, x0, y0, x1 - x0, y1 - y0));
    pattern = app::CairoPtr<cairo_pattern_t>::adopt(cairo_pattern_create_for_surface(cut.get()));
    cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
    cairo_matrix_init(&toImage, (x1 - x0) / r.dw, 0, 0, (y1 - y0) / r.dh, -r.dx * (x1 - x0) / r.dw,
                      -r.dy * (y1 - y0) / r.dh);
  } else {
    // A fractional source rectangle: the whole image scaled so that the rectangle lands
    // on the destination, the rest cut off by the destination clip.
    const double kx = r.dw / r.sw, ky = r.dh / r.sh;
    if (!std::isfinite(kx) || !std::isfinite(ky) || kx == 0 || ky == 0) return;
    pattern = app::CairoPtr<cairo_pattern_t>::adopt(cairo_pattern_create_for_surface(image));
    cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_NONE);
    cairo_matrix_init(&toImage, 1 / kx, 0, 0, 1 / ky, -(r.dx - r.sx * kx) / kx, -(r.dy - r.sy * ky) / ky);
  }
  cairo_pattern_set_matrix(pattern.get(), &toImage);
  cairo_pattern_set_filter(pattern.get(), state.filter);
  const DrawPlan plan = planDrawing(state);
  cairo_set_source(cr, pattern.get());
  cairo_rectangle(cr, r.dx, r.dy, r.dw, r.dh);
  const PixelBox box = fillBox(cr);
  paintShape(canvas, state, plan, false, box, [](cairo_t* target) { cairo_fill(target); });
}

}  // namespace tarvo::realm::canvas
