/*
 * Composites a shape, given as cairo's current source and a draw callback, onto a canvas with the
 * state's operator, global alpha and shadow. A caller first takes a DrawPlan, which settles
 * whether a colour or gradient carries the global alpha itself, then sets the source, builds the
 * path and ends in paintShape. That picks one of five routes: straight drawing, a group for alpha,
 * a group for the shadow, and two that confine the operator to the shape's coverage. Plan, source
 * and the colourSource flag must agree, or the global alpha is applied twice or not at all.
 */
#include "realm/canvas/canvas_painter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "realm/canvas/shadow_blur.h"

namespace tarvo::realm::canvas {
namespace {

// Values that are not finite become 0, so an infinite alpha is transparent rather than opaque.
double unit(double value) { return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0; }
// Takes the 0 to 255 scale to cairo's 0 to 1, clamped: 51 gives 0.2 and 300 gives 1.
double channel(double value) { return unit(value / 255); }

// Blends the current source with `op` where `draw` covers, and keeps the destination
// elsewhere: result = dst + coverage × (op(source, dst) − dst), the source itself (not
// the source times coverage) being what the operator sees.
void paintWithinShape(cairo_t* cr, cairo_surface_t* target, cairo_operator_t op, double sourceAlpha,
                      const PixelBox& box, const std::function<void(cairo_t*)>& draw) {
  // Held by reference because the destination copy below replaces the current source, which must
  // come back for the blend.
  auto source = app::CairoPtr<cairo_pattern_t>::adopt(cairo_pattern_reference(cairo_get_source(cr)));
  cairo_matrix_t matrix;
  cairo_get_matrix(cr, &matrix);

  // Opaque black in an alpha-only group records just how far each pixel is covered, free of the
  // real source's colour and alpha.
  cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  draw(cr);
  auto coverage = app::CairoPtr<cairo_pattern_t>::adopt(cairo_pop_group(cr));

  // Nothing outside the shape's box changes, so the blend needs no more than it.
  cairo_save(cr);
  // The box is in device pixels, so it is clipped under the identity matrix. The new path drops
  // points that a callback which only masks would have left behind.
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
  cairo_clip(cr);
  cairo_set_matrix(cr, &matrix);
  // A group is as large as the current clip, so clipping to the box first also keeps this one
  // small.
  cairo_push_group(cr);
  if (op == CAIRO_OPERATOR_SOURCE) {
    // Copy is the source at its alpha, whatever lies under it; cairo's SOURCE would instead
    // move toward the destination by that alpha.
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  } else {
    // The group begins as a copy of the target, which gives `op` the real destination to blend
    // with. Identity lays each target pixel on itself.
    cairo_identity_matrix(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, target, 0, 0);
    cairo_paint(cr);
    cairo_set_matrix(cr, &matrix);
    cairo_set_operator(cr, op);
  }
  // cairo ties a source to the matrix in force when it is set, so the caller's matrix has to be
  // back by now or patterns and gradients would shift.
  cairo_set_source(cr, source.get());
  cairo_paint_with_alpha(cr, sourceAlpha);
  auto blended = app::CairoPtr<cairo_pattern_t>::adopt(cairo_pop_group(cr));

  // SOURCE under a mask interpolates between destination and source by the mask.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  // With a destination of 200, a blended value of 100 and coverage of 0.25, the pixel becomes 200
  // + 0.25 × (100 − 200) = 175.
  cairo_set_source(cr, blended.get());
  cairo_mask(cr, coverage.get());
  cairo_restore(cr);
}

// The repeat-x / repeat-y band: the tile's row (or column) in pattern space, as long as
// the clip reaches, mapped into user space.
void clipToTileBand(cairo_t* cr, const Affine& p, bool alongX, double tileWidth, double tileHeight) {
  double x0, y0, x1, y1;
  cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
  cairo_matrix_t inverse = p.toCairo();
  cairo_matrix_invert(&inverse);
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  // All four corners are mapped, since under a rotation or skew any of them can be the extreme one
  // in pattern space.
  for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}}) {
    cairo_matrix_transform_point(&inverse, &x, &y);
    minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
  }
  cairo_matrix_t saved;
  cairo_get_matrix(cr, &saved);
  const cairo_matrix_t pm = p.toCairo();
  cairo_transform(cr, &pm);
  // This discards the current path, so a shape must be built after its paint is set, as drawPath
  // does.
  cairo_new_path(cr);
  // One unit is added at each end of the repeating direction, while the other keeps exactly one
  // tile. The clip stays until the caller restores its context.
  if (alongX) cairo_rectangle(cr, minX - 1, 0, maxX - minX + 2, tileHeight);
  else cairo_rectangle(cr, 0, minY - 1, tileWidth, maxY - minY + 2);
  cairo_set_matrix(cr, &saved);
  cairo_clip(cr);
}

// The shadow's coverage: the blurred alpha of a drawn group, and the device position of its
// pixel (0, 0) with the shadow's offset applied.
struct ShadowCoverage {
  std::vector<float> plane;  // 0 to 255
  int width = 0, height = 0;
  // Can be fractional, since the shadow's offset is added unrounded.
  double x = 0, y = 0;
};

// Gives false if the group is not backed by an image surface; both shadow painters then skip the
// shadow, and the shape itself is still drawn.
bool shadowCoverage(cairo_pattern_t* group, const Shadow& shadow, ShadowCoverage& out) {
  cairo_surface_t* surface = nullptr;
  if (cairo_pattern_get_surface(group, &surface) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
    return false;
  cairo_surface_flush(surface);
  double offsetX = 0, offsetY = 0;
  cairo_surface_get_device_offset(surface, &offsetX, &offsetY);
  const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  // The plane grows by the blur's reach on every side so the blur can spread. With a reach of 6, a
  // 10 × 10 group becomes 22 × 22 and its pixel (0, 0) lands at (6, 6).
  const int reach = shadowBlurRadius(shadow.blur);
  out.width = width + 2 * reach, out.height = height + 2 * reach;
  out.plane.assign(size_t(out.width) * size_t(out.height), 0.f);
  // Only alpha is copied, the fourth byte of a four-byte pixel; the group's colours play no part
  // in its shadow.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      out.plane[size_t(y + reach) * size_t(out.width) + size_t(x + reach)] =
          data[size_t(y) * size_t(stride) + size_t(x) * 4 + 3];
  gaussianBlur(out.plane, out.width, out.height, shadow.blur);
  // The group's pixel (0, 0) sits at device (-offsetX, -offsetY).
  out.x = -offsetX - reach + shadow.offsetX;
  // A group starting at device row 40 has an offsetY of −40; with a reach of 6 and a shadow offset
  // of 5, the plane starts at 40 − 6 + 5 = 39.
  out.y = -offsetY - reach + shadow.offsetY;
  return true;
}

// x and y must lie inside the plane, as nothing checks them. The clamp keeps the byte conversions
// in both painters within 0 to 255.
double coverageAt(const ShadowCoverage& coverage, int x, int y) {
  return std::clamp(double(coverage.plane[size_t(y) * size_t(coverage.width) + size_t(x)]) / 255, 0.0, 1.0);
}

// Paints the blurred, coloured alpha of `group` at the shadow's offset.
void paintShadow(cairo_t* cr, cairo_pattern_t* group, const Shadow& shadow, double alpha) {
  ShadowCoverage coverage;
  if (!shadowCoverage(group, shadow, coverage)) return;
  auto out = app::CairoPtr<cairo_surface_t>::adopt(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, coverage.width, coverage.height));
  if (cairo_surface_status(out.get()) != CAIRO_STATUS_SUCCESS) return;
  uint8_t* pixels = cairo_image_surface_get_data(out.get());
  const int outStride = cairo_image_surface_get_stride(out.get());
  const double a = unit(shadow.a);
  // ARGB32 holds premultiplied colour, so alpha is multiplied in here. Red 255 at alpha 0.5 gives
  // 0.5, and under coverage 0.5 it is stored as 64, the same as the alpha byte.
  const double r = channel(shadow.r) * a, g = channel(shadow.g) * a, b = channel(shadow.b) * a;
  for (int y = 0; y < coverage.height; ++y) {
    for (int x = 0; x < coverage.width; ++x) {
      const double covered = coverageAt(coverage, x, y);
      uint8_t* px = pixels + size_t(y) * size_t(outStride) + size_t(x) * 4;
      px[0] = uint8_t(std::lround(b * covered * 255));
      px[1] = uint8_t(std::lround(g * covered * 255));
      px[2] = uint8_t(std::lround(r * covered * 255));
      px[3] = uint8_t(std::lround(a * covered * 255));
    }
  }
  cairo_surface_mark_dirty(out.get());
  cairo_save(cr);
  // The coverage position is in device pixels, so the canvas transform must not apply to it. The
  // operator is left as the caller set it.
  cairo_identity_matrix(cr);
  cairo_set_source_surface(cr, out.get(), coverage.x, coverage.y);
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
}

// The shadow under an operator bounded to what is drawn: the shadow colour (at the global
// alpha) blends with `op` only where the shadow covers, as the shape blends only where it is
// drawn, and the destination elsewhere stays.
void paintShadowWithinCoverage(cairo_t* cr, cairo_surface_t* target, cairo_operator_t op, cairo_pattern_t* group,
                               const Shadow& shadow, double alpha, const PixelBox& box) {
  ShadowCoverage coverage;
  if (!shadowCoverage(group, shadow, coverage)) return;
  auto mask = app::CairoPtr<cairo_surface_t>::adopt(
      cairo_image_surface_create(CAIRO_FORMAT_A8, coverage.width, coverage.height));
  if (cairo_surface_status(mask.get()) != CAIRO_STATUS_SUCCESS) return;
  uint8_t* bytes = cairo_image_surface_get_data(mask.get());
  const int stride = cairo_image_surface_get_stride(mask.get());
  for (int y = 0; y < coverage.height; ++y)
    for (int x = 0; x < coverage.width; ++x)
      bytes[size_t(y) * size_t(stride) + size_t(x)] = uint8_t(std::lround(coverageAt(coverage, x, y) * 255));
  cairo_surface_mark_dirty(mask.get());
  cairo_save(cr);
  // Set before paintWithinShape, which takes over the current matrix and runs the mask callback
  // under it, at a device position.
  cairo_identity_matrix(cr);
  // The shadow's own alpha goes into the colour, and the global alpha is passed separately for the
  // blend to apply once.
  cairo_set_source_rgba(cr, channel(shadow.r), channel(shadow.g), channel(shadow.b), unit(shadow.a));
  paintWithinShape(cr, target, op, alpha, box,
                   [&mask, &coverage](cairo_t* c) { cairo_mask_surface(c, mask.get(), coverage.x, coverage.y); });
  cairo_restore(cr);
}

}  // namespace

// A canvas blends these only where the shape is drawn, so they go through paintWithinShape.
bool reachesBeyondShape(cairo_operator_t op) {
  // IN, OUT, DEST_IN and DEST_ATOP clear the destination wherever the source is empty, so drawn
  // directly they would wipe the canvas around the shape. SOURCE is here for the special handling
  // of copy in paintWithinShape.
  switch (op) {
    case CAIRO_OPERATOR_SOURCE:
    case CAIRO_OPERATOR_IN:
    case CAIRO_OPERATOR_OUT:
    case CAIRO_OPERATOR_DEST_IN:
    case CAIRO_OPERATOR_DEST_ATOP: return true;
    default: return false;
  }
}

DrawPlan planDrawing(const DrawState& state) {
  DrawPlan plan;
  // A true plan.shadow also means that state.shadow is present, which paintShape relies on when it
  // dereferences it.
  plan.shadow = state.shadow && unit(state.shadow->a) > 0 && std::isfinite(state.shadow->offsetX) &&
                std::isfinite(state.shadow->offsetY);
  // Under a shadow the shape is drawn at full strength and the global alpha is applied on
  // compositing. Were it in the source as well, an alpha of 0.5 would come out as 0.25.
  plan.sourceAlpha = plan.shadow ? 1 : unit(state.alpha);
  return plan;
}

bool drawsInScriptOrder(const DrawState& state, const Paint& paint, const DrawPlan& plan) {
  // Only a solid colour can be swapped to match the script's channel order, as setCanvasPaint
  // does. The other sources and shadows produce pixels in cairo's own order.
  if (paint.gradient || paint.pattern || plan.shadow) return false;
  switch (state.op) {
    // The non-separable blends weigh red, green and blue differently (luminosity).
    case CAIRO_OPERATOR_HSL_HUE:
    case CAIRO_OPERATOR_HSL_SATURATION:
    case CAIRO_OPERATOR_HSL_COLOR:
    case CAIRO_OPERATOR_HSL_LUMINOSITY: return false;
    default: return true;
  }
}

void setCanvasPaint(cairo_t* cr, const Paint& paint, double sourceAlpha, cairo_filter_t filter, bool scriptOrder) {
  // sourceAlpha is not used on this route; the caller passes colourSource as false so that
  // paintShape applies the global alpha.
  if (paint.pattern) {
    const Affine& p = paint.patternMatrix;
    if (!p.invertible()) return cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_surface_t* image = paint.pattern->image.get();
    const double tileWidth = cairo_image_surface_get_width(image), tileHeight = cairo_image_surface_get_height(image);
    const std::string& repetition = paint.pattern->repetition;
    const bool repeatX = repetition == "repeat" || repetition == "repeat-x";
    const bool repeatY = repetition == "repeat" || repetition == "repeat-y";
    // cairo's repeat tiles in both directions, so repeating along one axis is done by clipping to
    // a single row or column of tiles.
    if (repeatX != repeatY) clipToTileBand(cr, p, repeatX, tileWidth, tileHeight);
    auto pattern = app::CairoPtr<cairo_pattern_t>::adopt(cairo_pattern_create_for_surface(image));
    cairo_matrix_t toPattern = p.toCairo();
    // A cairo pattern matrix leads from user space to the pattern, the opposite way to
    // patternMatrix, hence the inverse.
    cairo_matrix_invert(&toPattern);
    cairo_pattern_set_matrix(pattern.get(), &toPattern);
    cairo_pattern_set_extend(pattern.get(), repeatX || repeatY ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_NONE);
    cairo_pattern_set_filter(pattern.get(), filter);
    cairo_set_source(cr, pattern.get());
    return;
  }
  const auto& c = paint.color;
  const double red = channel(c[0]), blue = channel(c[2]);
  // In script order red and blue trade places, so pure red is handed to cairo as pure blue and
  // lands in the byte where the script expects red.
  cairo_set_source_rgba(cr, scriptOrder ? blue : red, channel(c[1]), scriptOrder ? red : blue,
                        unit(c[3]) * sourceAlpha);
}

// Returns false without touching the source when the gradient cannot be painted, and drawPath then
// draws nothing.
bool setGradientSource(cairo_t* cr, const Gradient& gradient, double sourceAlpha) {
  const auto& k = gradient.coords;
  for (double v : k)
    if (!std::isfinite(v)) return false;
  app::CairoPtr<cairo_pattern_t> pattern;
  if (gradient.linear) {
    // The count is tested first so that the indexing is valid. Equal end points leave a linear
    // gradient without a direction, so it paints nothing.
    if (k.size() < 4 || (k[0] == k[2] && k[1] == k[3])) return false;
    pattern = app::CairoPtr<cairo_pattern_t>::adopt(cairo_pattern_create_linear(k[0], k[1], k[2], k[3]));
  } else {
    if (k.size() < 6 || k[2] < 0 || k[5] < 0) return false;
    pattern = app::CairoPtr<cairo_pattern_t>::adopt(cairo_pattern_create_radial(k[0], k[1], k[2], k[3], k[4], k[5]));
  }
  // Each stop takes the global alpha: a stop of 0.8 under 0.5 becomes 0.4.
  for (const GradientStop& stop : gradient.stops)
    cairo_pattern_add_color_stop_rgba(pattern.get(), unit(stop.offset), channel(stop.r), channel(stop.g),
                                      channel(stop.b), unit(stop.a) * sourceAlpha);
  cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
  cairo_set_source(cr, pattern.get());
  return true;
}

void paintShape(CanvasSurface& canvas, const DrawState& state, const DrawPlan& plan, bool colourSource,
                PixelBox shapeBox, const std::function<void(cairo_t*)>& draw) {
  cairo_t* cr = canvas.context();
  PixelBox box = shapeBox;
  if (plan.shadow) {
    // The box must hold shape and shadow. A shape from 10 to 20 with an offset of 5 and a blur
    // radius of 6 has a reach of 8, so its shadow spans 7 to 33.
    const int reach = shadowBlurRadius(state.shadow->blur) + 2;
    // Clamped before the cast, because converting a double outside int's range is undefined.
    const int dx = int(std::clamp(std::round(state.shadow->offsetX), -1e9, 1e9));
    const int dy = int(std::clamp(std::round(state.shadow->offsetY), -1e9, 1e9));
    box = box.unite(
        {shapeBox.x0 + dx - reach, shapeBox.y0 + dy - reach, shapeBox.x1 + dx + reach, shapeBox.y1 + dy + reach});
  }
  const PixelBox clip = canvas.clipBox();
  const bool withinShape = reachesBeyondShape(state.op);
  box = box.intersect(clip);
  // Every branch below must run on to finishDrawing, which closes what this call opens, so none
  // may return early.
  canvas.beginDrawing(box, plan.scriptOrder);
  const double alpha = unit(state.alpha);
  if (withinShape && plan.shadow) {
    // The shape's source carries no global alpha under a shadow (planDrawing): the blends
    // apply it.
    // The shape is drawn twice (its group for the shadow, then its coverage): keep its path.
    auto source = app::CairoPtr<cairo_pattern_t>::adopt(cairo_pattern_reference(cairo_get_source(cr)));
    const app::CairoPath path(cairo_copy_path(cr));
    cairo_push_group(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    draw(cr);
    auto group = app::CairoPtr<cairo_pattern_t>::adopt(cairo_pop_group(cr));
    // The shadow goes first. The shape's own blend then copies the target afresh and sees the
    // shadow as part of its destination.
    paintShadowWithinCoverage(cr, canvas.target(), state.op, group.get(), *state.shadow, alpha, box);
    cairo_set_source(cr, source.get());
    cairo_new_path(cr);
    // If the copy failed, the path stays empty and the shape covers nothing.
    if (path.get()->status == CAIRO_STATUS_SUCCESS) cairo_append_path(cr, path.get());
    paintWithinShape(cr, canvas.target(), state.op, alpha, box, draw);
  } else if (withinShape) {
    // A colour or gradient already holds the global alpha, so the blend gets 1; a pattern or image
    // gets it here.
    paintWithinShape(cr, canvas.target(), state.op, colourSource ? 1 : alpha, box, draw);
  } else if (plan.shadow) {
    cairo_push_group(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    draw(cr);
    auto group = app::CairoPtr<cairo_pattern_t>::adopt(cairo_pop_group(cr));
    // Set once for both: paintShadow blends with this operator, and so does the group painted over
    // the shadow.
    cairo_set_operator(cr, state.op);
    paintShadow(cr, group.get(), *state.shadow, alpha);
    cairo_set_source(cr, group.get());
    cairo_paint_with_alpha(cr, alpha);
  } else if (colourSource || alpha >= 1) {
    cairo_set_operator(cr, state.op);
    draw(cr);
  } else {
    // A pattern or image below full alpha is drawn opaque into a group first, so that the alpha
    // applies to the finished shape as it is composited.
    cairo_push_group(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    draw(cr);
    cairo_pop_group_to_source(cr);
    cairo_set_operator(cr, state.op);
    cairo_paint_with_alpha(cr, alpha);
  }
  canvas.finishDrawing();
}

}  // namespace tarvo::realm::canvas
