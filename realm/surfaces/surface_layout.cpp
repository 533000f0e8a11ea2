// Applying the page's surface layouts: placement, clip, order, opacity, rotation,
// corner radii, blur, shadows and keyframe motions, and the freeze that keeps a hidden
// surface's last frame on screen until the page has shown its next update.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "realm/layers/media_time.h"
#include "realm/surfaces/layout_values.h"
#include "realm/surfaces/tarvo_surfaces.h"
#include "json/BoundedJSON.h"

namespace tarvo::realm {
namespace {

// The container's sublayers bottom to top: shadows (the last one lowest), the surface,
// then a frozen snapshot.
void restack(TarvoSurfaceLayer& layer) {
  // The order of calls is the stacking order: with two shadows it is the second, the first, the
  // surface, then the snapshot.
  SurfaceSublayer& container = *layer.containerLayer;
  for (auto it = layer.shadowLayers.rbegin(); it != layer.shadowLayers.rend(); ++it) container.addSublayer(*it);
  container.addSublayer(layer.shared_from_this());
  if (layer.frozen) container.addSublayer(layer.frozen);
}

// All or nothing: [4, 4, null, 4] gives none, and apply() then uses square corners.
std::optional<CornerRadii> radiiAt(const nlohmann::json& entry) {
  const nlohmann::json* radius = memberAt(entry, "radius");
  if (!radius || !radius->is_array() || radius->size() != 4) return std::nullopt;
  CornerRadii out{};
  for (size_t i = 0; i < 4; ++i) {
    if (!(*radius)[i].is_number()) return std::nullopt;
    out[i] = (*radius)[i].get<double>();
  }
  return out;
}

double finiteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

}  // namespace

// Limits each radius to half the shorter side: in a 100 × 40 rectangle 30 becomes 20. Negative and
// non-finite radii become 0.
CornerRadii clampedRadii(const CornerRadii& radii, const LayerRect& rect) {
  const double half = std::max(0.0, std::min(rect.width, rect.height) / 2);
  CornerRadii out{};
  for (size_t i = 0; i < 4; ++i) out[i] = std::min(std::max(finiteOr(radii[i], 0), 0.0), half);
  return out;
}

// Equal radii use the plain corner radius, unequal ones a mask. Both branches set all three fields
// so that nothing remains of the other form. The mask is clamped to the layer's bounds, so the
// frame must be set first.
void applyCornerRadii(SurfaceSublayer& layer, const CornerRadii& radii) {
  if (radii[0] == radii[1] && radii[1] == radii[2] && radii[2] == radii[3]) {
    layer.cornerRadius = radii[0];
    layer.masksToBounds = radii[0] > 0;
    layer.maskRadii.reset();
  } else {
    layer.cornerRadius = 0;
    layer.masksToBounds = false;
    layer.maskRadii = clampedRadii(radii, layer.bounds());
  }
}

void TarvoSurfaces::layout(const std::string& json) {
  // Marks the surfaces frozen by this call, so that its callback releases those and not ones
  // frozen by a later layout.
  const uint64_t serial = ++hides_;
  auto entries = tarvo::parseJSON(json);
  if (entries.is_discarded() || !entries.is_array()) return;
  bool heldAny = false;
  std::vector<int32_t> named;
  const auto registered = layers();
  for (const nlohmann::json& entry : entries) {
    auto id = numberAt(entry, "id");
    if (!id || !std::isfinite(*id)) continue;
    const int32_t key = int32_t(int64_t(*id));
    // Recorded even when no layer is registered yet; otherwise hideMissing() would drop the
    // geometry stored on the next line.
    named.push_back(key);
    geometry_[key] = entry;

    const nlohmann::json* motion = memberAt(entry, "motion");
    if (!motion) {
      motions_.erase(key);
    } else if (motion->is_object() && motion->contains("frames")) {
      // The copy carries two extra members that motionGroup() reads: the factor "k" and the
      // arrival time. It is a new object each time, which is how apply() notices a new motion. A
      // motion object without "frames" leaves the stored one running.
      auto stored = std::make_shared<nlohmann::json>(*motion);
      (*stored)["k"] = entry.contains("k") && entry["k"].is_number() ? entry["k"] : nlohmann::json(1);
      (*stored)["arrived"] = mediaTime();
      motions_[key] = std::move(stored);
    }

    auto found = registered.find(key);
    if (found == registered.end()) continue;  // applied when the layer joins the tree
    TarvoSurfaceLayer& layer = *found->second;
    if (isTrue(entry, "visible")) {
      thaw(layer);
      apply(entry, layer);
    } else if (held_.contains(key)) {
      // The pending update applies the newest entry.
    } else if (layer.clipLayer->hidden) {
      // Nothing of this surface is on screen, so there is no last frame to keep.
      thaw(layer);
      apply(entry, layer);
    } else if (freeze(layer)) {
      // The new entry is not applied yet; it waits in geometry_ for the callback below. If no
      // snapshot could be made, the branch after this one hides the surface at once.
      held_[key] = serial;
      heldAny = true;
    } else {
      thaw(layer);
      apply(entry, layer);
    }
  }
  // Must follow the loop, when the list of ids is complete. An empty array therefore hides every
  // surface, while text that does not parse has returned earlier and changes nothing.
  hideMissing(named);
  scheduleCommit();

  if (heldAny && afterPageUpdates_) {
    // The callback may run after this object is gone, so it holds only a weak pointer.
    std::weak_ptr<TarvoSurfaces> weak = weak_from_this();
    afterPageUpdates_([weak, serial] {
      auto self = weak.lock();
      if (!self) return;
      // The ids are collected first because both the erase and thaw() change held_, which must not
      // happen while it is being iterated.
      std::vector<int32_t> due;
      for (auto& [id, value] : self->held_)
        if (value == serial) due.push_back(id);
      // Looked up afresh, since layers may have come or gone since the layout call.
      const auto registered = self->layers();
      for (int32_t id : due) {
        self->held_.erase(id);
        auto layer = registered.find(id);
        if (layer == registered.end()) continue;
        self->thaw(*layer->second);
        if (auto entry = self->geometry_.find(id); entry != self->geometry_.end())
          self->apply(entry->second, *layer->second);
      }
      self->scheduleCommit();
    });
  }
}

// A surface whose entry is gone from the page's layout leaves the screen at once; its
// stored entry goes too, so it does not come back with stale geometry.
void TarvoSurfaces::hideMissing(const std::vector<int32_t>& named) {
  auto isNamed = [&](int32_t id) { return std::find(named.begin(), named.end(), id) != named.end(); };
  std::erase_if(geometry_, [&](const auto& item) { return !isNamed(item.first); });
  for (auto& [id, layer] : layers()) {
    if (isNamed(id)) continue;
    // Also removes the surface from held_, so a pending callback will not touch it.
    thaw(*layer);
    layer->clipLayer->hidden = true;
    layer->hidden = true;
  }
}

void TarvoSurfaces::apply(const nlohmann::json& entry, TarvoSurfaceLayer& layer) {
  SurfaceSublayer& clip = *layer.clipLayer;
  SurfaceSublayer& container = *layer.containerLayer;
  const LayerRect clipRect = rectAt(memberAt(entry, "clip"));
  clip.frame = clipRect;
  clip.hidden = !isTrue(entry, "visible");
  clip.zPosition = numberAt(entry, "order", 0);
  layer.hidden = clip.hidden;
  // Rounded to float precision: 0.1 is stored as about 0.100000001.
  clip.opacity = double(float(numberAt(entry, "opacity", 1)));

  container.anchorPoint = {numberAt(entry, "anchorX", 0.5), numberAt(entry, "anchorY", 0.5)};
  container.angle = 0;
  container.hasTransform = true;
  const double width = numberAt(entry, "width", 0), height = numberAt(entry, "height", 0);
  // The container sits inside the clip layer, so its position is relative to it: x 120 with a clip
  // at x 100 gives 20.
  container.frame = {numberAt(entry, "x", 0) - clipRect.x, numberAt(entry, "y", 0) - clipRect.y, width, height};

  if (const nlohmann::json* inner = memberAt(entry, "innerClip")) container.maskRect = rectAt(inner);
  else container.maskRect.reset();

  const double angle = finiteOr(numberAt(entry, "angle", 0), 0);
  // The frame is the unrotated box, so it is set at angle 0 and the turn is put on afterwards; the
  // shadows below do the same.
  layer.angle = 0;
  layer.frame = container.bounds();
  layer.angle = angle;
  layer.hasTransform = true;

  // Comes after the frame because it reads the bounds. The result is kept in layer.radii for
  // freeze() to use.
  CornerRadii radii = clampedRadii(radiiAt(entry).value_or(CornerRadii{0, 0, 0, 0}), layer.bounds());
  layer.radii = radii;
  applyCornerRadii(layer, radii);

  const double blur = numberAt(entry, "blur", 0);
  layer.blur = blur > 0 ? blur : 0;

  const nlohmann::json* shadows = memberAt(entry, "shadows");
  const size_t count = shadows && shadows->is_array() ? shadows->size() : 0;
  bool restacked = false;
  // Existing shadow layers are reused. Removing some keeps the order of the rest, so only added
  // ones call for a restack.
  while (layer.shadowLayers.size() > count) {
    layer.shadowLayers.back()->removeFromSuperlayer();
    layer.shadowLayers.pop_back();
  }
  while (layer.shadowLayers.size() < count) {
    layer.shadowLayers.push_back(std::make_shared<SurfaceSublayer>());
    restacked = true;
  }
  if (restacked) restack(layer);
  for (size_t i = 0; i < count; ++i) {
    const nlohmann::json& spec = (*shadows)[i];
    SurfaceSublayer& p = *layer.shadowLayers[i];
    LayerShadow shadow;
    if (const nlohmann::json* color = memberAt(spec, "color"); color && color->is_array()) {
      for (size_t c = 0; c < 4 && c < color->size(); ++c) {
        double v = (*color)[c].is_number() ? (*color)[c].get<double>() : 0;
        // Colour channels come as 0 to 255 and alpha as 0 to 1: [255, 0, 0, 0.5] becomes 1, 0, 0,
        // 0.5.
        shadow.color[c] = c < 3 ? v / 255 : v;
      }
    }
    p.angle = 0;
    p.frame = container.bounds();
    p.angle = angle;
    p.hasTransform = true;
    const double spread = numberAt(spec, "spread", 0);
    shadow.spread = spread;
    // The shape grows on all sides: a 100 × 50 box with spread 4 gives {-4, -4, 108, 58}, and a
    // radius of 8 becomes 12. A negative spread shrinks it, with radii stopping at 0.
    shadow.shape = {-spread, -spread, p.frame.width + 2 * spread, p.frame.height + 2 * spread};
    for (size_t c = 0; c < 4; ++c) shadow.shapeRadii[c] = std::max(0.0, radii[c] + spread);
    shadow.shapeRadii = clampedRadii(shadow.shapeRadii, shadow.shape);
    shadow.dx = numberAt(spec, "x", 0);
    shadow.dy = numberAt(spec, "y", 0);
    shadow.radius = numberAt(spec, "blur", 0) * 0.5;
    // The outline is the surface's own box and radii, without the spread.
    shadow.outline = p.bounds();
    shadow.outlineRadii = radii;
    p.opacity = 1;
    p.shadow = shadow;
  }

  auto stored = motions_.find(layer.surfaceId());
  std::shared_ptr<const nlohmann::json> m = stored == motions_.end() ? nullptr : stored->second;
  // Compares pointers, not content: a layout that brings no new motion leaves the running one and
  // its begin time alone.
  if (m != layer.motionRunning) {
    container.motion.reset();
    if (m) container.motion = motionGroup(*m, container);
    layer.motionRunning = m;
  }
}

MotionAnimation TarvoSurfaces::motionGroup(const nlohmann::json& m, const SurfaceSublayer& container) {
  (void)container;  // our containers share the media clock: their local time is global time
  MotionAnimation group;
  const double k = numberAt(m, "k", 1);
  if (const nlohmann::json* frames = memberAt(m, "frames"); frames && frames->is_array()) {
    for (const nlohmann::json& frame : *frames) {
      MotionFrame f;
      f.offset = numberAt(frame, "offset", 0);
      f.scale = numberAt(frame, "s", 1);
      // Only the translations are scaled by k; scale, rotation (degrees turned into radians) and
      // opacity are not.
      f.tx = k * numberAt(frame, "tx", 0);
      f.ty = k * numberAt(frame, "ty", 0);
      f.rotation = numberAt(frame, "r", 0) * std::numbers::pi / 180;
      f.opacity = numberAt(frame, "o", 1);
      if (f.rotation != 0) group.rotates = true;
      group.frames.push_back(f);
    }
  }
  const double rate = numberAt(m, "rate", 1);
  // 3000 ms at rate 2 gives 1.5 seconds. A rate of 0 gives no finite duration and ends as 0, for
  // which sampleMotion() returns the final state.
  const double duration = numberAt(m, "durationMs", 0) / rate / 1000;
  group.duration = std::isfinite(duration) && duration > 0 ? duration : 0;
  if (auto iterations = numberAt(m, "iterations")) group.repeatCount = *iterations;
  const double elapsed = numberAt(m, "elapsedMs", 0) / 1000;
  if (isTrue(m, "held")) {
    group.beginTime = mediaTime();
    // With speed 0 the local time equals the offset at any moment, so the motion stands still at
    // the elapsed time.
    group.speed = 0;
    group.timeOffset = elapsed;
  } else if (auto start = numberAt(m, "compositorStart")) {
    group.beginTime = *start;
  } else {
    // Backdates the start: arrival at 100 with 400 ms already elapsed gives 99.6.
    group.beginTime = numberAt(m, "arrived", 0) - elapsed;
  }
  return group;
}

// Returns false, with the layer untouched, when no fitting snapshot can be made; the caller then
// has to hide the surface itself.
bool TarvoSurfaces::freeze(TarvoSurfaceLayer& layer) {
  auto shown = layer.shownTexture();
  const LayerRect bounds = layer.bounds();
  if (!shown || bounds.height <= 0) return false;
  const double boundsAspect = bounds.width / bounds.height;
  const double textureAspect = double(shown->width()) / double(shown->height());
  // The tolerance is relative: bounds with aspect 2 accept textures from 1.96 to 2.04.
  if (std::fabs(textureAspect - boundsAspect) > 0.02 * boundsAspect) return false;
  // A copy, so that frames drawn while frozen never show through the snapshot.
  auto copy = SurfaceBuffer::create(shown->width(), shown->height());
  if (!copy) return false;
  std::memcpy(copy->data(), shown->data(), copy->byteSize());

  auto snapshot = std::make_shared<SurfaceSublayer>();
  snapshot->contents = copy;
  // A fixed serial is enough because the copy's pixels do not change after this.
  snapshot->contentsSerial = 1;
  snapshot->anchorPoint = layer.anchorPoint;
  snapshot->frame = layer.frame;
  snapshot->angle = layer.angle;
  snapshot->hasTransform = layer.hasTransform;
  snapshot->opacity = layer.opacity;
  snapshot->contentsScale = layer.contentsScale;
  applyCornerRadii(*snapshot, layer.radii);
  // Added last, so it lies above the surface, and as a child of the container it stays under the
  // same motion and mask.
  layer.containerLayer->addSublayer(snapshot);
  layer.hidden = true;
  layer.frozen = snapshot;
  scheduleCommit();
  return true;
}

// Does not unhide the surface, which freeze() hid; apply() sets that from the entry. The hold is
// dropped even when there is no snapshot.
void TarvoSurfaces::thaw(TarvoSurfaceLayer& layer) {
  held_.erase(layer.surfaceId());
  if (!layer.frozen) return;
  layer.frozen->removeFromSuperlayer();
  layer.frozen.reset();
  scheduleCommit();
}

}  // namespace tarvo::realm
