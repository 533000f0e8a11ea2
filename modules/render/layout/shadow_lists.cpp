#include "layout/shadow_lists.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "layout/box/box_shadows.h"

namespace tarvo::render::layout {
namespace {

namespace g = scene::geometry;

// Saturating, NaN as 0.
std::int32_t toInt(double v) {
  if (v != v) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::uint32_t toHandle(double v) {
  if (v != v || v <= -1) return 0;
  if (v >= 4294967296.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(v);
}

// Flags are set when not 0 (NaN counts as set).
std::uint8_t flag(double v) { return v != 0 ? 1 : 0; }

}  // namespace

void ShadowLists::set(std::int32_t slot, std::int32_t count) {
  if (count > kShadowRecords || count < 0 || slot < 0) return;
  stamps_.retainedChanged(scene_, slot);
  if (static_cast<std::size_t>(slot) >= lists_.size()) lists_.resize(static_cast<std::size_t>(slot) + 1);
  std::vector<BoxShadowRecord>& list = lists_[static_cast<std::size_t>(slot)];
  list.clear();  // drops every mask filter reference
  for (std::int32_t i = 0; i < count; ++i) {
    const double* in = input_.data() + static_cast<std::ptrdiff_t>(i) * kShadowRecordDoubles;
    BoxShadowRecord r;
    r.kind = toInt(in[0]);
    r.red = static_cast<float>(in[1]);
    r.green = static_cast<float>(in[2]);
    r.blue = static_cast<float>(in[3]);
    r.alpha = static_cast<float>(in[4]);
    if (r.kind == shadow_kind::kLayer || r.kind == shadow_kind::kElevation) {
      r.parameter = in[5];
    } else if (in[5] >= 1 && lookup_) {
      r.maskFilter = lookup_(toHandle(in[5]));
    }
    r.antiAlias = flag(in[6]);
    r.clipOut = flag(in[7]);
    r.plainRoundedRect = flag(in[8]);
    r.followAlpha = flag(in[9]);
    r.collapseSkip = flag(in[10]);
    r.offsetX = in[11];
    r.offsetY = in[12];
    r.spread = in[13];
    r.further = {in[14], in[15], in[16], in[17]};
    r.smoothing = in[18];
    r.cornerStyle = toInt(in[19]);
    r.layerScale = in[20];
    list.push_back(std::move(r));
  }
}

void ShadowLists::paintLeafShadows(gfx::Canvas& canvas, std::int32_t slot, std::int32_t phase,
                                   const double* cornerRadii, bool glassBacked, double x, double y, double width,
                                   double height, double alpha, double deviceScale, double time) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= lists_.size()) return;
  std::vector<BoxShadowRecord>& list = lists_[static_cast<std::size_t>(slot)];
  if (list.empty()) return;
  const box::BoxRadii radii{cornerRadii[0], cornerRadii[1], cornerRadii[2], cornerRadii[3]};
  const double alphaFactor = scene_.installed() ? scene_.geometryOf(slot)[g::kShadowAlpha] : 1;

  for (BoxShadowRecord& r : list) {
    std::int32_t wanted = shadow_phase::kBeforeFill;
    if (r.kind == shadow_kind::kInset) wanted = shadow_phase::kAfterBorder;
    if (r.kind == shadow_kind::kOuterAfterGlass && glassBacked) wanted = shadow_phase::kAfterGlassFill;
    if (wanted != phase) continue;

    float a = r.alpha;
    if (r.followAlpha != 0) a = static_cast<float>(alpha * a);
    double s = -1;
    if (r.cornerStyle == 1) {
      s = r.smoothing;
    } else if (r.cornerStyle == 2) {
      const auto equal = [](const box::BoxRadii& q) { return q.tl == q.tr && q.tl == q.br && q.tl == q.bl; };
      s = equal(radii) || equal(box::overlapClamp(width, height, radii)) ? 1 : -1;
    }
    const box::BoxRect rect{x, y, width, height};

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
      outer.shadow = {x + r.offsetX - d, y + r.offsetY - d, width + 2 * d, height + 2 * d};
      outer.shadowRadii = s < 0 ? box::BoxRadii{std::max(radii.tl + d, 0.0), std::max(radii.tr + d, 0.0),
                                                std::max(radii.br + d, 0.0), std::max(radii.bl + d, 0.0)}
                                : radii;
      box::drawOuterShadow(canvas, outer);
    }
  }
}

void ShadowLists::paintLayer(gfx::Canvas& canvas, std::int32_t slot, BoxShadowRecord& r, float alpha,
                             double smoothing, const double* cornerRadii, double x, double y, double width,
                             double height, double time) {
  const double sigma = r.parameter;
  double moving = 0;  // E
  if (time >= 0 && blurLimit_ > 0) {
    if (static_cast<std::size_t>(slot) >= motion_table_.size()) motion_table_.resize(static_cast<std::size_t>(slot) + 1);
    LayerShadowMotion& m = motion_table_[static_cast<std::size_t>(slot)];
    const std::int32_t identity = scene_.installed() ? scene_.node(slot).identity : -1;
    const std::array<double, 4> radii{cornerRadii[0], cornerRadii[1], cornerRadii[2], cornerRadii[3]};
    const bool same = m.identity == identity && m.width == width && m.height == height && m.radii == radii &&
                      m.sigma == sigma;
    if (!same) {
      // Only the same node changing its box starts a motion window.
      m.until = m.identity == identity ? time + holdTime_ : time;
      m.identity = identity;
      m.width = width;
      m.height = height;
      m.radii = radii;
      m.sigma = sigma;
    }
    moving = time < m.until ? std::max(sigma / blurLimit_, 1.0) : 0;
  }
  const double factor = std::max(moving, 1.0);
  if (factor != r.motionFactor) {
    r.motionFactor = factor;
    stamps_.stampTriple(scene_, slot);
  }
  if (moving > 0) motion_ = 1;

  // A missing (or meaningless) layer scale counts as 1: the shadow is drawn at node scale.
  const double layerScale = r.layerScale > 0 && std::isfinite(r.layerScale) ? r.layerScale : 1;
  const double scale = layerScale / factor;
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
  layerCache_.draw(canvas, shadow, services_);
  if (scale != 1) canvas.restore();
}

}  // namespace tarvo::render::layout
