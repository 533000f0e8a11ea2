/*
 * Paints the shadows of one node that belong to the requested phase, walking the slot's record
 * list in order and turning each record into the drawing call for its kind. Several record fields
 * change meaning with the kind. Layer shadows take a longer path through paintLayer, which
 * remembers the box last seen for the slot and lowers the drawing resolution for a while after it
 * changes. That path writes the factor it used back into the record, which is why the list is
 * fetched as mutable.
 */
#include "layout/leaf_shadows.h"

#include <algorithm>
#include <cmath>

#include "layout/box/box_shadows.h"

namespace tarvo::render::layout {
namespace {

namespace g = scene::geometry;

}  // namespace

void LeafShadows::paint(gfx::Canvas& canvas, std::int32_t slot, std::int32_t phase, const double* cornerRadii,
                        bool glassBacked, double x, double y, double width, double height, double alpha,
                        double deviceScale, double time) {
  std::vector<BoxShadowRecord>* found = lists_.mutableList(slot);
  if (found == nullptr || found->empty()) return;
  std::vector<BoxShadowRecord>& list = *found;
  const scene::SceneArrays& scene = lists_.scene();
  const box::BoxRadii radii{cornerRadii[0], cornerRadii[1], cornerRadii[2], cornerRadii[3]};
  const double alphaFactor = scene.installed() ? scene.geometryOf(slot)[g::kShadowAlpha] : 1;

  for (BoxShadowRecord& r : list) {
    // Kinds not named below, among them elevation and layer shadows, paint before the fill. An
    // after-glass shadow also does so when the node has no glass behind it.
    std::int32_t wanted = shadow_phase::kBeforeFill;
    if (r.kind == shadow_kind::kInset) wanted = shadow_phase::kAfterBorder;
    if (r.kind == shadow_kind::kOuterAfterGlass && glassBacked) wanted = shadow_phase::kAfterGlassFill;
    if (wanted != phase) continue;

    float a = r.alpha;
    if (r.followAlpha != 0) a = static_cast<float>(alpha * a);
    // A negative value means no corner smoothing. Style 2 switches to 1 only if all four radii are
    // equal, either as given or after the overlap clamp has reduced them to fit the box.
    double s = -1;
    if (r.cornerStyle == 1) {
      s = r.smoothing;
    } else if (r.cornerStyle == 2) {
      const auto equal = [](const box::BoxRadii& q) { return q.tl == q.tr && q.tl == q.br && q.tl == q.bl; };
      s = equal(radii) || equal(box::overlapClamp(width, height, radii)) ? 1 : -1;
    }
    const box::BoxRect rect{x, y, width, height};

    // Elevation records reuse the offsets and the spread to describe the light: its x position,
    // its height and its radius.
    if (r.kind == shadow_kind::kElevation) {
      box::ElevationShadow e;
      e.color = {r.red, r.green, r.blue, a};
      e.scale = deviceScale;
      e.elevation = r.parameter;
      e.lightX = r.offsetX;
      e.lightHeight = r.offsetY;
      e.lightRadius = r.spread;
      e.box = rect;
      e.radii = radii;
      e.smoothing = s;
      box::drawElevationShadow(canvas, e);
    } else if (r.kind == shadow_kind::kLayer) {
      paintLayer(canvas, slot, r, a, s, cornerRadii, x, y, width, height, time);
    } else if (r.kind == shadow_kind::kInset) {
      box::InsetShadow inset;
      inset.color = {r.red, r.green, r.blue, static_cast<float>(alphaFactor * r.alpha)};
      inset.maskFilter = r.maskFilter;
      inset.smoothing = s;
      inset.box = rect;
      inset.radii = radii;
      inset.offsetX = r.offsetX;
      inset.offsetY = r.offsetY;
      inset.spread = r.spread;
      inset.blurRadius = r.further[0];
      box::drawInsetShadow(canvas, inset);
    } else {
      const double d = r.spread;
      // A negative spread can shrink the shadow to nothing: a 20 by 40 box with spread -10 has
      // width 0 and is skipped, but only for records that ask for it.
      if (r.collapseSkip != 0 && std::min(width + 2 * d, height + 2 * d) <= 0) continue;
      box::OuterShadow outer;
      outer.color = {r.red, r.green, r.blue, static_cast<float>(alphaFactor * a)};
      outer.maskFilter = r.maskFilter;
      outer.antiAlias = r.antiAlias != 0;
      outer.smoothing = s;
      outer.clipOut = r.clipOut != 0;
      outer.box = rect;
      outer.boxRadii = radii;
      outer.plainRoundedRect = r.plainRoundedRect != 0;
      // The box is shifted by the offset and grown by the spread on each side. With x 10, offset
      // 4, spread 6 and width 100, the shadow starts at 8 and is 112 wide.
      outer.shadow = {x + r.offsetX - d, y + r.offsetY - d, width + 2 * d, height + 2 * d};
      // Unsmoothed corners grow with the spread and stop at 0, so radius 4 with spread -6 becomes
      // a square corner. Smoothed shadows keep the radii of the box.
      outer.shadowRadii = s < 0 ? box::BoxRadii{std::max(radii.tl + d, 0.0), std::max(radii.tr + d, 0.0),
                                                std::max(radii.br + d, 0.0), std::max(radii.bl + d, 0.0)}
                                : radii;
      box::drawOuterShadow(canvas, outer);
    }
  }
}

// Draws the shadow in a reduced coordinate space and scales the canvas up to match. With sigma 24,
// a divisor of 8 and layer scale 1, the factor during motion is 3: the box is drawn at a third of
// its size with sigma 8, under a canvas scaled by 3.
void LeafShadows::paintLayer(gfx::Canvas& canvas, std::int32_t slot, BoxShadowRecord& r, float alpha, double smoothing,
                             const double* cornerRadii, double x, double y, double width, double height, double time) {
  const double sigma = r.parameter;
  double moving = 0;  // E
  const double limit = motion_.shadowDivisor, hold = motion_.shadowDuration;
  // A negative time means the walk is not time-driven, so no motion is tracked and the factor
  // stays 1.
  if (time >= 0 && limit > 0) {
    LayerShadowMotion& m = lists_.motion(slot);
    const scene::SceneArrays& scene = lists_.scene();
    const std::int32_t identity = scene.installed() ? scene.node(slot).identity : -1;
    const std::array<double, 4> radii{cornerRadii[0], cornerRadii[1], cornerRadii[2], cornerRadii[3]};
    const bool same =
        m.identity == identity && m.width == width && m.height == height && m.radii == radii && m.sigma == sigma;
    if (!same) {
      // Only the same node changing its box starts a motion window.
      m.until = m.identity == identity ? time + hold : time;
      m.identity = identity;
      m.width = width;
      m.height = height;
      m.radii = radii;
      m.sigma = sigma;
    }
    // While the window is open this is at least 1, so even a small sigma counts as moving although
    // its resolution stays the same.
    moving = time < m.until ? std::max(sigma / limit, 1.0) : 0;
  }
  const double factor = std::max(moving, 1.0);
  // Stamping only when the factor changes keeps a steady motion from marking the slot on every
  // paint.
  if (factor != r.motionFactor) {
    r.motionFactor = factor;
    lists_.stamps().stampTriple(lists_.scene(), slot);
  }
  if (moving > 0) motion_.pending = 1;

  // A missing (or meaningless) layer scale counts as 1: the shadow is drawn at node scale.
  const double layerScale = r.layerScale > 0 && std::isfinite(r.layerScale) ? r.layerScale : 1;
  const double scale = layerScale / factor;
  // The canvas scale cancels the scaled coordinates below, so the shadow lands on the same place
  // at any factor.
  if (scale != 1) {
    canvas.save();
    canvas.scale(static_cast<float>(1 / scale), static_cast<float>(1 / scale));
  }
  box::LayerShadow shadow;
  shadow.color = {r.red, r.green, r.blue, alpha};
  shadow.smoothing = smoothing;
  shadow.sigma = sigma / factor;
  shadow.x = x * scale;
  shadow.y = y * scale;
  shadow.width = width * scale;
  shadow.height = height * scale;
  shadow.radii = {cornerRadii[0] * scale, cornerRadii[1] * scale, cornerRadii[2] * scale, cornerRadii[3] * scale};
  shadow.offsetX = r.offsetX * scale;
  shadow.offsetY = r.offsetY * scale;
  shadow.snap = moving > 0;
  painting_.layerShadows.draw(canvas, shadow, painting_.services);
  if (scale != 1) canvas.restore();
}

}  // namespace tarvo::render::layout
