/*
 * Paints a device frame in layers (body, side buttons, screen) on a cairo context in view points.
 * The layer painters save the context, let applyPlacement translate and scale it, and add the
 * origin it returns to their shapes, so transform and origin must be used together. Shadow
 * painters get unsnapped shapes and snap them themselves, while fills go through snapShape first.
 * Outer shadows come before the fill and inset shadows after it, because later paint covers
 * earlier paint. buttonsBounds and clipExtents draw nothing; they work out the room the buttons
 * need.
 */
#include "rasterizer.h"

#include <algorithm>
#include <cmath>

#include "cairo_handles.h"
#include "gradient.h"
#include "path.h"
#include "shadow.h"

namespace tarvo::frame {
namespace {

void fillShape(cairo_t* cr, const RoundedShape& shape, const Rgba& color) {
  SavedState saved(cr);
  shapePath(shape).applyTo(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  setSource(cr, color);
  cairo_fill(cr);
}

// Clips to a snapped shape and its rect, then paints the pattern over it.
void paintInside(cairo_t* cr, const RoundedShape& snapped, cairo_pattern_t* pattern) {
  SavedState saved(cr);
  shapePath(snapped).applyTo(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_clip(cr);
  const Rect& r = snapped.rect;
  // cairo_clip intersects with the clip already in force and consumes the path, so this rectangle
  // starts a new path and can only narrow the area.
  cairo_rectangle(cr, r.minX(), r.minY(), r.w(), r.h());
  cairo_clip(cr);
  cairo_set_source(cr, pattern);
  cairo_paint(cr);
}

// Position and origin are added before truncation, so two fractions too small for the 1/64 grid
// can still count together: 0.01 + 0.01 gives 1/64, not 0.
RoundedShape screenShape(const Pose& pose, Point origin) {
  const Screen& sc = pose.screen;
  return {{trunc64(sc.x + origin.x), trunc64(sc.y + origin.y), trunc64(sc.width), trunc64(sc.height)},
          cornerSizes(sc.radii)};
}

bool ready(const FrameDrawInput& view) { return view.art && view.pose && view.placement; }

}  // namespace

// Translating before scaling keeps the translation in view points, unaffected by p.scale. If
// layoutX 10.3 snaps to 10.5, the context moves by 10.5 and the remaining -0.2 goes into the
// returned origin.
Point applyPlacement(cairo_t* cr, const Placement& p, double s) {
  const double snappedX = pixelSnap(p.layoutX, s), snappedY = pixelSnap(p.layoutY, s);
  cairo_translate(cr, p.translateX + snappedX, p.translateY + snappedY);
  cairo_scale(cr, p.scale, p.scale);
  // What the snapped translation left out is added in pose units, not divided by the scale.
  return {p.offsetX + (p.layoutX - snappedX), p.offsetY + (p.layoutY - snappedY)};
}

void drawBody(cairo_t* cr, const FrameDrawInput& view) {
  if (!ready(view)) return;
  const Art& art = *view.art;
  const Pose& pose = *view.pose;
  const double s = view.backingScale;
  SavedState saved(cr);
  const Point o = applyPlacement(cr, *view.placement, s);
  const std::vector<CSSShadow> bodyShadows = cssShadows(art.bodyShadow);

  // A bare pose has no body to fill: the shadows surround the screen shape, and the return also
  // skips the home button and the ring.
  if (pose.kind == "bare") {
    drawOuterShadows(screenShape(pose, o), bodyShadows, false, cr, s);
    return;
  }
  // The loader guarantees radii for every pose that draws a body.
  const RoundedShape body{{o.x, o.y, trunc64(pose.width), trunc64(pose.height)},
                          cornerSizes(pose.radii ? *pose.radii : std::vector<double>{})};
  if (pose.kind == "legacy") {
    drawOuterShadows(body, bodyShadows, false, cr, s);
    const RoundedShape b = snapShape(body, s);
    const auto [start, end] = gradientLine(b.rect, art.legacy.body.angle);
    PatternHandle pattern = linearPattern(makeGradient(art.legacy.body.stops), start, end);
    paintInside(cr, b, pattern.get());
  } else {
    drawOuterShadows(body, bodyShadows, true, cr, s);
    fillShape(cr, snapShape(body, s), srgb(art.bodyColor));
  }
  if (pose.home) drawHome(cr, art, s, trunc64(pose.home->left + o.x), trunc64(pose.home->top + o.y), pose.home->size);
  // Rings are looked up by pose kind and drawn last, so they lie over the fill and the home
  // button. A kind without an entry gets no ring.
  if (auto ring = art.rings.find(pose.kind); ring != art.rings.end())
    drawInsetShadows(body, cssShadows(ring->second), cr, s);
}

void drawHome(cairo_t* cr, const Art& art, double s, double x, double y, double size) {
  const double d = trunc64(size), r = trunc64(size * 0.5);
  const std::vector<double> round{r, r, r, r};
  const RoundedShape home{{x, y, d, d}, cornerSizes(round)};
  const std::vector<CSSShadow> homeShadows = cssShadows(art.legacy.homeShadow);
  // The same list serves both shadow calls; each skips the entries of the other kind.
  drawOuterShadows(home, homeShadows, false, cr, s);

  const RoundedShape b = snapShape(home, s);
  const Rect& br = b.rect;
  const double cx = br.minX() + art.legacy.home.x * br.w(), cy = br.minY() + art.legacy.home.y * br.h();
  // Distance from the gradient centre to the farthest corner, so the last stop is reached no
  // earlier than there. In a 60 by 60 box with the centre at (30, 0) it is hypot(30, 60), about
  // 67.1.
  const double radius = std::hypot(std::max(br.maxX() - cx, cx - br.minX()), std::max(br.maxY() - cy, cy - br.minY()));
  PatternHandle pattern = radialPattern(makeGradient(art.legacy.home.stops), {cx, cy}, radius);
  paintInside(cr, b, pattern.get());
  drawInsetShadows(home, homeShadows, cr, s);

  // The glyph square is centred on the 1/64 grid and has shadows only, no fill.
  const Glyph& glyph = art.legacy.glyph;
  const std::vector<double> glyphRadii(4, glyph.radius);
  drawInsetShadows({glyphRect(x, y, size, glyph.size), cornerSizes(glyphRadii)}, cssShadows(glyph.shadow), cr, s);
}

Rect glyphRect(double x, double y, double homeSize, double glyphSize) {
  // Centred on the 1/64 grid: the free space in sixty-fourths, halved toward zero.
  const double d = trunc64(homeSize), e = trunc64(glyphSize);
  // For a home size of 60 and a glyph of 21, 39 * 64 = 2496 sixty-fourths halve to 1248, so k is
  // 19.5. An odd count loses its half: 2497 also gives 1248.
  const double k = static_cast<double>(static_cast<int64_t>((d - e) * 64) / 2) / 64;
  return {x + k, y + k, e, e};
}

RoundedShape buttonShape(const Button& button, const Art& art, double pw, double ph, double hover) {
  const SideButtonArt& sb = art.sideButton;
  const double R = sb.radius, growth = sb.hoverGrowth, pad = sb.hitPad.along;
  // Hover runs linearly from the plain width to width * growth: width 3, growth 1.5 and hover 0.5
  // give 3.75. Only the outer edge moves, since the rects below keep the inner one on the body's
  // edge.
  const double thickness = trunc64(button.width * ((growth - 1) * hover + 1));
  const double length = trunc64(button.height);
  // The two parts are truncated separately, which can differ by 1/64 from truncating button.top
  // alone. The result is a y for left and right buttons and an x for the others.
  const double p = trunc64(pad) + trunc64(button.top - pad);
  // Only the two corners away from the body are rounded.
  Rect rect;
  std::vector<double> radii;
  if (button.side == "right") {
    rect = {pw, p, thickness, length};
    radii = {0, R, R, 0};
  } else if (button.side == "left") {
    rect = {-thickness, p, thickness, length};
    radii = {R, 0, 0, R};
  } else if (button.side == "top") {
    rect = {p, -thickness, length, thickness};
    radii = {R, R, 0, 0};
  } else {
    rect = {p, ph, length, thickness};
    radii = {0, 0, R, R};
  }
  return {rect, cornerSizes(radii)};
}

void drawButtons(cairo_t* cr, const FrameDrawInput& view) {
  if (!ready(view)) return;
  const Art& art = *view.art;
  const Pose& pose = *view.pose;
  const double s = view.backingScale;
  SavedState saved(cr);
  const Point o = applyPlacement(cr, *view.placement, s);
  if (!pose.buttons) return;
  const double pw = trunc64(pose.width), ph = trunc64(pose.height);
  const Rgba color = srgb(art.sideButton.color);
  for (size_t i = 0; i < pose.buttons->size(); ++i) {
    const Button& button = (*pose.buttons)[i];
    const double hover = i < view.hover.size() ? view.hover[i] : 0;
    RoundedShape shape = buttonShape(button, art, pw, ph, hover);
    shape.rect = shape.rect.offsetBy(o.x, o.y);
    std::vector<CSSShadow> shadows;
    if (auto it = art.sideButton.shadow.find(button.side); it != art.sideButton.shadow.end())
      shadows = cssShadows(it->second);

    // Scoped to one iteration, so this button's clip is gone before the next button is drawn.
    SavedState buttonState(cr);
    if (auto it = art.sideButton.clip.find(button.side); it != art.sideButton.clip.end()) {
      const Edges& e = it->second;
      const Rect c = snapRect(
          {pixelSnap(shape.rect.minX(), s), pixelSnap(shape.rect.minY(), s), shape.rect.w(), shape.rect.h()}, s);
      cairo_rectangle(cr, c.minX() - e.left, c.minY() - e.top, c.w() + e.left + e.right, c.h() + e.top + e.bottom);
      cairo_clip(cr);
    }
    drawOuterShadows(shape, shadows, true, cr, s);
    fillShape(cr, snapShape(shape, s), color);
    drawInsetShadows(shape, shadows, cr, s);
  }
}

void drawScreen(cairo_t* cr, const FrameDrawInput& view) {
  if (!ready(view)) return;
  SavedState saved(cr);
  const Point o = applyPlacement(cr, *view.placement, view.backingScale);
  fillShape(cr, snapShape(screenShape(*view.pose, o), view.backingScale), {0, 0, 0, 1});
}

double clipExtents(const std::map<std::string, Edges>& clip) {
  double largest = 0;
  bool any = false;
  for (const auto& [side, e] : clip) {
    double m = std::max({e.top, e.right, e.bottom, e.left});
    // The first entry replaces the initial 0, so a map holding only negative edges yields a
    // negative result.
    largest = any ? std::max(largest, m) : m;
    any = true;
  }
  return largest;
}

Rect buttonsBounds(const Pose& pose, const Art& art) {
  Rect bounds = Rect::nullRect();
  if (!pose.buttons) return bounds;
  const double m = clipExtents(art.sideButton.clip), growth = art.sideButton.hoverGrowth;
  for (const Button& b : *pose.buttons) {
    // Depth at full hover plus the clip margin and 2 spare units: with m 4, growth 1.5 and width
    // 3, e is 10.5. A right button at pose width 300 then spans x 300 to 310.5, and 298 to 312.5
    // after grownBy.
    const double e = m + growth * b.width + 2;
    Rect r;
    if (b.side == "right") r = {pose.width, b.top, e, b.height};
    else if (b.side == "left") r = {-e, b.top, e, b.height};
    else if (b.side == "top") r = {b.top, -e, b.height, e};
    else r = {b.top, pose.height, b.height, e};
    bounds = bounds.unitedWith(r.grownBy(2, m + 2));
  }
  return bounds;
}

}  // namespace tarvo::frame
