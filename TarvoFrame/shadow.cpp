/*
 * Draws CSS-style box shadows with cairo, sharp or blurred, outside or inside a rounded shape.
 * Both list painters walk the shadows backwards, clip to the area a shadow may touch, and place
 * the real caster to the right of that clip so that only its displaced shadow shows. Sharp shadows
 * are a displaced copy of the path. Blurred ones come from a small tinted template, whose corners
 * are placed and whose one-pixel edges are stretched around a middle rect. Clips, offsets and
 * shapes are snapped to the same pixel grid, so they must keep using the same scale s.
 */
#include "shadow.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "blur.h"
#include "cairo_handles.h"
#include "path.h"

namespace tarvo::frame {
namespace {

constexpr Rgba kOpaqueBlack{0, 0, 0, 1};

void fillPath(cairo_t* cr, const Path& path, const Rgba& color, cairo_fill_rule_t rule) {
  path.applyTo(cr);
  cairo_set_fill_rule(cr, rule);
  setSource(cr, color);
  cairo_fill(cr);
}

// A platform shadow without blur: a copy of the filled path, displaced in user space,
// drawn beneath the fill in the shadow colour.
struct HardShadow {
  double dx = 0, dy = 0;
  Rgba color;
};

void fillWithShadow(cairo_t* cr, const Path& path, const Rgba& color, cairo_fill_rule_t rule,
                    const std::optional<HardShadow>& shadow) {
  // The translation is undone before the second fill, so only the shadow copy is displaced.
  // Without a shadow just the path itself is filled.
  if (shadow) {
    SavedState saved(cr);
    cairo_translate(cr, shadow->dx, shadow->dy);
    fillPath(cr, path, shadow->color, rule);
  }
  fillPath(cr, path, color, rule);
}

// The clip only ever narrows the one in force, so callers hold a SavedState to get the old one
// back.
void clipToPath(cairo_t* cr, const Path& path, cairo_fill_rule_t rule) {
  path.applyTo(cr);
  cairo_set_fill_rule(cr, rule);
  cairo_clip(cr);
}

void clipToRect(cairo_t* cr, const Rect& r) {
  Path path;
  path.addRect(r);
  clipToPath(cr, path, CAIRO_FILL_RULE_WINDING);
}

bool isPlainTranslation(cairo_t* cr) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  // The comparison is exact and lets y be mirrored but not x. A context zoomed by 1.5 returns
  // false.
  return m.xx == 1 && m.yx == 0 && m.xy == 0 && std::fabs(m.yy) == 1;
}

// The shadow template: the shape's corners and one pixel of each straight side,
// blurred, then tinted with the shadow colour (premultiplied).
struct Template {
  SurfaceHandle image;
  int width = 0, height = 0;
  Margins margins;
};

// With blur 10 and corners of 12 the gap is 10 and every margin 32, so the image is 65 by 65 and
// the shape in it 45 by 45. Returns nullopt when the surface can't be used, and the callers then
// draw nothing.
std::optional<Template> makeTemplate(const Corners& corners, const Rgba& color, float blur, bool hole) {
  const int g = templateGap(blur);
  const Margins m = shadowMargins(corners, blur);
  const int w = m.left + m.right + 1, h = m.top + m.bottom + 1;
  auto surface = SurfaceHandle::adopt(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  // blurAlpha gets the pixels as one span of 4 * w * h bytes, which holds only if rows have no
  // padding.
  if (cairo_image_surface_get_stride(surface.get()) != 4 * w) return std::nullopt;
  {
    auto cr = ContextHandle::adopt(cairo_create(surface.get()));
    Path path;
    // Under the even-odd rule the full rectangle plus the shape leaves the shape empty and its
    // surroundings solid.
    if (hole) path.addRect({0, 0, static_cast<double>(w), static_cast<double>(h)});
    path.append(shapePath({{double(g), double(g), double(w - 2 * g), double(h - 2 * g)}, corners}));
    fillPath(cr.get(), path, kOpaqueBlack, hole ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    // Cairo needs a flush before its pixels are accessed directly and mark_dirty after they
    // change; otherwise it may work with stale content.
    cairo_surface_flush(surface.get());
    std::span<uint8_t> bytes(cairo_image_surface_get_data(surface.get()), size_t(4) * w * h);
    blurAlpha(bytes, w, h, blur);
    cairo_surface_mark_dirty(surface.get());
    // IN keeps the source colour in proportion to the alpha already there: a colour alpha of 0.5
    // over a blurred alpha of 0.5 leaves 0.25.
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_IN);
    setSource(cr.get(), color);
    cairo_paint(cr.get());
  }
  cairo_surface_flush(surface.get());
  return Template{std::move(surface), w, h, m};
}

// A copy of one source rect of the template, so stretching it samples nothing outside.
SurfaceHandle cutImage(const Template& t, const Rect& source) {
  int x = int(source.minX()), y = int(source.minY()), w = int(source.w()), h = int(source.h());
  auto cut = SurfaceHandle::adopt(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
  // A failed surface is returned as it is; drawSlice checks its status before use.
  if (cairo_surface_status(cut.get()) != CAIRO_STATUS_SUCCESS) return cut;
  cairo_surface_flush(cut.get());
  const uint8_t* from = cairo_image_surface_get_data(t.image.get());
  uint8_t* to = cairo_image_surface_get_data(cut.get());
  const int fromStride = cairo_image_surface_get_stride(t.image.get());
  const int toStride = cairo_image_surface_get_stride(cut.get());
  // Copied row by row because the strides of the two surfaces may differ. The source rect must lie
  // inside the template.
  for (int row = 0; row < h; ++row)
    std::memcpy(to + row * toStride, from + (y + row) * fromStride + 4 * x, size_t(4) * w);
  cairo_surface_mark_dirty(cut.get());
  return cut;
}

// Draws `image` stretched over `into`, filling only `visible`.
void drawImage(cairo_t* cr, cairo_surface_t* image, double imageW, double imageH, const Rect& into,
               const Rect& visible) {
  // Also keeps the divisions by into.w() and into.h() below away from zero.
  if (into.w() <= 0 || into.h() <= 0 || visible.w() <= 0 || visible.h() <= 0) return;
  auto pattern = PatternHandle::adopt(cairo_pattern_create_for_surface(image));
  cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
  cairo_matrix_t m;
  // A pattern matrix maps user space to image space, the inverse of placing the image. For an
  // image 32 wide drawn 16 wide at x 100, x 108 samples column (108 - 100) * 2 = 16.
  cairo_matrix_init_scale(&m, imageW / into.w(), imageH / into.h());
  cairo_matrix_translate(&m, -into.minX(), -into.minY());
  cairo_pattern_set_matrix(pattern.get(), &m);
  cairo_set_source(cr, pattern.get());
  cairo_rectangle(cr, visible.minX(), visible.minY(), visible.w(), visible.h());
  cairo_fill(cr);
}

void drawSlice(cairo_t* cr, const Template& t, const Rect& source, const Rect& dst, double sx, double sy) {
  if (source.w() <= 0 || source.h() <= 0 || dst.w() <= 0 || dst.h() <= 0) return;
  // Device pixels per template pixel on each axis. An edge pixel stretched over 200 units gives
  // 200 and takes the cut copy; a corner drawn at its own size gives 1 on both axes and uses the
  // whole template.
  const double mx = sx * dst.w() / source.w(), my = sy * dst.h() / source.h();
  if (mx > 1 || std::fabs(mx - my) > std::max(std::fabs(mx), std::fabs(my)) * 0x1p-23) {
    SurfaceHandle cut = cutImage(t, source);
    if (cairo_surface_status(cut.get()) != CAIRO_STATUS_SUCCESS) return;
    drawImage(cr, cut.get(), source.w(), source.h(), dst, dst);
    return;
  }
  // Small, uniform scale: draw the whole template so neighbouring slices blend alike.
  const double kx = dst.w() / source.w(), ky = dst.h() / source.h();
  // Places the template so that source falls exactly on dst: with source x 33, dst x 300 and kx 1
  // it starts at 267. Only dst is painted.
  Rect whole{dst.minX() - kx * source.minX(), dst.minY() - ky * source.minY(), kx * t.width, ky * t.height};
  drawImage(cr, t.image.get(), t.width, t.height, whole, dst);
}

// The eight slices around the middle rect M, in drawing order.
void drawSlices(cairo_t* cr, const Template& t, const Rect& mid) {
  cairo_matrix_t ctm;
  cairo_get_matrix(cr, &ctm);
  // The lengths of the transformed unit vectors, so rotation or mirroring doesn't affect the
  // scales.
  const double sx = std::hypot(ctm.xx, ctm.yx), sy = std::hypot(ctm.xy, ctm.yy);
  const double L = t.margins.left, R = t.margins.right, T = t.margins.top, B = t.margins.bottom;
  const double W = t.width, H = t.height;
  const Rect m = mid.standardized();
  // The middle is left to the callers: an outer shadow fills it, an inset one leaves it open. With
  // margins of 32 the top slice takes column 32 alone and stretches it over the width of m.
  const struct {
    Rect dst, src;
  } slices[] = {
      {{m.minX(), m.minY() - T, m.w(), T}, {L, 0, 1, T}}, {{m.minX(), m.maxY(), m.w(), B}, {L, H - B, 1, B}},
      {{m.minX() - L, m.minY(), L, m.h()}, {0, T, L, 1}}, {{m.maxX(), m.minY(), R, m.h()}, {W - R, T, R, 1}},
      {{m.minX() - L, m.minY() - T, L, T}, {0, 0, L, T}}, {{m.maxX(), m.minY() - T, R, T}, {W - R, 0, R, T}},
      {{m.maxX(), m.maxY(), R, B}, {W - R, H - B, R, B}}, {{m.minX() - L, m.maxY(), L, B}, {0, H - B, L, B}},
  };
  for (const auto& slice : slices) drawSlice(cr, t, slice.src, slice.dst, sx, sy);
}

// What the middle has left after both margins, in whole units: 120.7 - 32 - 32 gives 56. It is
// negative when the margins don't fit.
int truncatedSide(double length, int a, int b) {
  return static_cast<int>(std::trunc(static_cast<float>(length - a - b)));
}

}  // namespace

Rgba srgb(const Color& color) {
  // Missing components become 0, alpha included, so a colour with three entries is fully
  // transparent.
  auto c = [&](size_t i) { return i < color.size() ? std::clamp(color[i], 0.0, 1.0) : 0.0; };
  return {c(0), c(1), c(2), c(3)};
}

void setSource(cairo_t* cr, const Rgba& color) { cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a); }

std::vector<CSSShadow> cssShadows(std::span<const Shadow> shadows) {
  std::vector<CSSShadow> out;
  out.reserve(shadows.size());
  for (const Shadow& s : shadows) out.push_back({s.inset, s.x, s.y, s.blur, s.spread, srgb(s.color)});
  return out;
}

// Whole pixels, rounded up: blur 10.2 gives 11, and anything up to 2 gives 2.
int templateGap(float blur) { return std::max(static_cast<int>(std::ceil(blur)), 2); }

Margins shadowMargins(const Corners& c, float blur) {
  // One gap lies outside the shape and one inside it, past the larger corner on that side. Blur 10
  // with left corners 12 and 8 gives 20 + 12 = 32.
  const float gap2 = 2.0f * static_cast<float>(templateGap(blur));
  auto side = [&](double a, double b) {
    return static_cast<int>(std::trunc(gap2 + static_cast<float>(std::max(a, b))));
  };
  return {side(c.topLeft.width, c.bottomLeft.width), side(c.topRight.width, c.bottomRight.width),
          side(c.topLeft.height, c.topRight.height), side(c.bottomLeft.height, c.bottomRight.height)};
}

void drawOuterShadows(const RoundedShape& shape, std::span<const CSSShadow> shadows, bool shrinkHole, cairo_t* cr,
                      double s) {
  // Backwards, so the first entry ends up on top, as in CSS.
  for (auto it = shadows.rbegin(); it != shadows.rend(); ++it) {
    const CSSShadow& sh = *it;
    if (sh.inset) continue;
    const double x = trunc64(sh.x), y = trunc64(sh.y), spread = trunc64(sh.spread), blur = sh.blur;
    // Such a shadow would coincide with the shape and be hidden entirely.
    if (x == 0 && y == 0 && blur == 0 && spread == 0) continue;

    RoundedShape caster = shape;
    if (spread != 0) {
      caster.rect = {shape.rect.minX() - spread, shape.rect.minY() - spread, shape.rect.w() + 2 * spread,
                     shape.rect.h() + 2 * spread};
      // Rounded corners follow the spread but square ones stay square: with spread 4, 12 becomes
      // 16 and 0 stays 0; with spread -20, 12 stops at 0.
      for (CornerSize* k : caster.corners.all())
        if (k->width > 0 && k->height > 0) *k = {std::max(k->width + spread, 0.0), std::max(k->height + spread, 0.0)};
    }
    RoundedShape hole = shape;
    if (shrinkHole && !isPlainTranslation(cr)) hole = spreadShape(shape, -1);
    const double reach = std::ceil(static_cast<float>(blur) * 1.4f);

    SavedState saved(cr);
    clipToRect(cr, snapRect(shape.rect.grownBy(spread + reach, spread + reach).offsetBy(x, y), s));

    // Draw the caster far to the right of the clip; only its shadow lands back.
    const double t = std::ceil(std::max(x, 0.0) + shape.rect.w() + reach + 2 * spread + 1);
    // For x 4, width 100, blur 10 and spread 2, t is 123: the clip ends 120 right of the shape's
    // left edge and the moved caster starts at 121, just outside.
    RoundedShape moved = caster;
    moved.rect = caster.rect.offsetBy(t, 0);
    const Rect snappedMoved = snapRect(moved.rect, s);
    // Distance from the snapped caster back to the snapped place of its shadow, so the shadow
    // lands on whole pixels whatever t is.
    const double offsetX = static_cast<float>(pixelSnap(moved.rect.minX() - t + x, s) - snappedMoved.minX());
    const double offsetY = static_cast<float>(pixelSnap(caster.rect.minY() + y, s) - snappedMoved.minY());

    double cx0, cy0, cx1, cy1;
    // Read after the clip above, so the outer rect covers just the area still drawable; even-odd
    // then cuts the shape out of it.
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    Path outside;
    outside.addRect({cx0, cy0, cx1 - cx0, cy1 - cy0});
    outside.append(shapePath(snapShape(hole, s)));
    clipToPath(cr, outside, CAIRO_FILL_RULE_EVEN_ODD);

    const RoundedShape snappedCaster = snapShape(moved, s);
    std::optional<HardShadow> hard;
    if (blur > 0) drawBlurredOuterShadow(cr, snappedCaster, sh.color, static_cast<float>(blur), offsetX, offsetY);
    else hard = HardShadow{offsetX, offsetY, sh.color};
    // With blur, hard is empty and this draws only the caster, which the clip hides.
    fillWithShadow(cr, shapePath(snappedCaster), kOpaqueBlack, CAIRO_FILL_RULE_WINDING, hard);
  }
}

void drawInsetShadows(const RoundedShape& shape, std::span<const CSSShadow> shadows, cairo_t* cr, double s) {
  for (auto it = shadows.rbegin(); it != shadows.rend(); ++it) {
    const CSSShadow& sh = *it;
    if (!sh.inset) continue;
    const double x = trunc64(sh.x), y = trunc64(sh.y), spread = trunc64(sh.spread), blur = sh.blur;
    if (x == 0 && y == 0 && blur == 0 && spread == 0) continue;
    const Rgba opaque{sh.color.r, sh.color.g, sh.color.b, 1};

    const RoundedShape hole = insetShape(shape, spread);
    const Rect snappedHoleRect = snapRect(hole.rect, s);
    if (!(snappedHoleRect.w() > 0 && snappedHoleRect.h() > 0)) {
      // The spread leaves no hole: the whole shape takes the colour.
      SavedState saved(cr);
      fillPath(cr, shapePath(snapShape(shape, s)), opaque, CAIRO_FILL_RULE_WINDING);
      continue;
    }
    const double reach = std::ceil(static_cast<float>(blur) * 1.4f);
    Rect d = shape.rect.grownBy(reach, reach);
    if (spread < 0) d = d.grownBy(-spread, -spread);
    // Joined with its copy moved back by the offset, so the displaced frame still covers the
    // shape. With width 100, blur 10, x 6 and no spread, the frame spans -20 to 114 and its shadow
    // -14 to 120.
    const Rect frame = d.unitedWith(d.offsetBy(-x, -y));

    SavedState saved(cr);
    // Set before the translation below, so the clip stays on the shape while the ring moves away.
    // offsetX subtracts t again to bring the shadow back.
    clipToPath(cr, shapePath(snapShape(shape, s)), CAIRO_FILL_RULE_WINDING);
    // The frame around the hole is drawn right of the clip; only its shadow lands inside.
    const double t = std::ceil(std::max(x, 0.0) + 2 * shape.rect.w() + reach - 2 * spread + 1);
    cairo_translate(cr, t, 0);
    const double offsetX = pixelSnap(x, s) - t, offsetY = pixelSnap(y, s);
    const RoundedShape snappedHole = snapShape(hole, s);
    const Rect snappedFrame = snapRect(frame, s);
    std::optional<HardShadow> hard;
    if (blur > 0)
      drawBlurredInsetShadow(cr, snappedHole, sh.color, snappedFrame, static_cast<float>(blur), offsetX, offsetY);
    else hard = HardShadow{offsetX, offsetY, sh.color};
    Path ring;
    ring.addRect(snappedFrame);
    ring.append(shapePath(snappedHole));
    fillWithShadow(cr, ring, opaque, CAIRO_FILL_RULE_EVEN_ODD, hard);
  }
}

void drawBlurredOuterShadow(cairo_t* cr, const RoundedShape& caster, const Rgba& color, float blur, double offsetX,
                            double offsetY) {
  const int g = templateGap(blur);
  std::optional<Template> t = makeTemplate(caster.corners, color, blur, false);
  if (!t) return;
  const Margins& m = t->margins;
  // Growing by the gap makes this rect match the full extent of the template, whose shape sits one
  // gap in from each edge.
  const Rect o = caster.rect.offsetBy(offsetX, offsetY).grownBy(g, g);
  const int mw = truncatedSide(o.w(), m.left, m.right), mh = truncatedSide(o.h(), m.top, m.bottom);
  const Rect mid{o.minX() + m.left, o.minY() + m.top, double(mw), double(mh)};
  SavedState saved(cr);
  // The middle takes the plain colour without a template. If the margins use up either side there
  // is nothing to fill, and only the slices are drawn.
  if (mw >= 1 && mh > 0) {
    cairo_rectangle(cr, mid.x, mid.y, mid.width, mid.height);
    setSource(cr, color);
    cairo_fill(cr);
  }
  drawSlices(cr, *t, mid);
}

void drawBlurredInsetShadow(cairo_t* cr, const RoundedShape& hole, const Rgba& color, const Rect& outer, float blur,
                            double offsetX, double offsetY) {
  const int g = templateGap(blur);
  std::optional<Template> t = makeTemplate(hole.corners, color, blur, true);
  if (!t) return;
  const Margins& m = t->margins;
  const Rect a = hole.rect.offsetBy(offsetX, offsetY).grownBy(g, g);
  {
    // The solid part between the template area and the frame's outer edge.
    SavedState saved(cr);
    Path solid;
    solid.addRect(outer.offsetBy(offsetX, offsetY));
    // Even-odd turns the two rects into a band, so the solid colour stops where the template
    // begins and translucent colours aren't painted twice.
    solid.addRect(a);
    fillPath(cr, solid, color, CAIRO_FILL_RULE_EVEN_ODD);
  }
  const int mw = truncatedSide(a.w(), m.left, m.right), mh = truncatedSide(a.h(), m.top, m.bottom);
  const Rect mid{a.minX() + m.left, a.minY() + m.top, double(mw), double(mh)};
  SavedState saved(cr);
  drawSlices(cr, *t, mid);
}

}  // namespace tarvo::frame
