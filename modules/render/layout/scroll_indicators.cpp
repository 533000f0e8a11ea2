/*
 * Works out the position, length and opacity of scroll thumbs from the scroll offset and the time.
 * Events and offset changes set the timestamps in a slot's record, and advance turns those into a
 * fade and a thumb. The live list names the slots that step visits each frame, while tick advances
 * a single slot on request. Two timing modes share the record: a set showTime gives a timed fade
 * in and out, and a NaN showTime means the thumb was shown at once and only fades out.
 */
#include "layout/scroll_indicators.h"

#include <algorithm>
#include <cmath>

namespace tarvo::render::layout {
namespace {

namespace g = scene::geometry;

constexpr double kHoldMs = 1000;
constexpr double kFadeInMs = 500;
constexpr double kMovement = 0.01;
constexpr double kShortestThumb = 7;

double scrollOffset(const scene::SceneArrays& scene, std::int32_t slot, bool horizontal) {
  return scene.geometryOf(slot)[horizontal ? g::kScrollX : g::kScrollY];
}

// Rounds to the nearest device pixel. At ratio 2, 10.3 splits into 10 and 0.3, and floor(0.6 +
// 0.5) / 2 adds 0.5, giving 10.5.
double snap(double v, double ratio) {
  if (ratio == 1) return std::round(v);
  const double whole = std::floor(v);
  return whole + std::floor(ratio * (v - whole) + 0.5) / ratio;
}

}  // namespace

// This is the cubic Bezier curve with control points (0.42, 0) and (0.58, 1). Since x rises
// steadily with the curve parameter, twenty halvings find the parameter for x to about one
// millionth, and the last line evaluates y there.
double easeInOut(double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  double low = 0, high = 1;
  for (int i = 0; i < 20; ++i) {
    const double s = (low + high) / 2;
    const double at = 3 * (1 - s) * (1 - s) * s * 0.42 + 3 * (1 - s) * s * s * 0.58 + s * s * s;
    if (at < x) {
      low = s;
    } else {
      high = s;
    }
  }
  const double s = (low + high) / 2;
  return 3 * (1 - s) * s * s + s * s * s;
}

const ScrollIndicator* ScrollIndicators::record(std::int32_t slot) const {
  return slot >= 0 && static_cast<std::size_t>(slot) < records_.size() ? &records_[static_cast<std::size_t>(slot)]
                                                                       : nullptr;
}

ScrollIndicator* ScrollIndicators::find(std::int32_t slot) { return const_cast<ScrollIndicator*>(record(slot)); }

void ScrollIndicators::join(std::int32_t slot) {
  // The search keeps a slot from being listed, and so stepped, twice.
  if (slot >= 0 && std::find(live_.begin(), live_.end(), slot) == live_.end()) live_.push_back(slot);
}

// Replaces the parameters but keeps the fade, timestamps and last offset, so a running fade
// continues. It does not put the slot on the live list.
void ScrollIndicators::set(std::int32_t slot, const ScrollIndicatorParameters& parameters) {
  if (slot < 0) return;
  if (static_cast<std::size_t>(slot) >= records_.size()) records_.resize(static_cast<std::size_t>(slot) + 1);
  ScrollIndicator& record = records_[static_cast<std::size_t>(slot)];
  record.parameters = parameters;
  record.live = 1;
}

void ScrollIndicators::drop(scene::SceneArrays& scene, scene::ChangeStamps& stamps, std::int32_t slot,
                            bool forgetOffset) {
  if (ScrollIndicator* record = find(slot)) {
    // The opacity must be read before the reset below wipes it.
    if (record->alpha > 0) stamps.retainedChanged(scene, slot);
    const double offset = record->lastOffset;
    *record = ScrollIndicator{};
    // Keeping the offset stops the next advance from taking the old scroll position for a fresh
    // movement.
    if (!forgetOffset) record->lastOffset = offset;
  }
  auto at = std::find(live_.begin(), live_.end(), slot);
  if (at != live_.end()) live_.erase(at);
}

void ScrollIndicators::scrolled(std::int32_t slot) { join(slot); }

void ScrollIndicators::event(const scene::SceneArrays& scene, std::int32_t slot, std::int32_t event, double time) {
  ScrollIndicator* record = find(slot);
  if (record == nullptr) return;
  const bool horizontal = record->parameters.horizontal != 0;
  switch (event) {
    case indicator_event::kHide:
      record->lastMove = 0;
      record->showTime = std::numeric_limits<double>::quiet_NaN();
      record->fade = 0;
      return;
    case indicator_event::kBegin:
      // Taking over the current offset keeps it from counting as movement, which would cancel the
      // timed fade-in started here.
      if (scene.installed()) record->lastOffset = scrollOffset(scene, slot, horizontal);
      record->showTime = time;
      record->fade = 0;
      record->lastMove = time;
      record->fadeDuration = 250;
      join(slot);
      return;
    case indicator_event::kFlash:
      record->showTime = std::numeric_limits<double>::quiet_NaN();
      record->fadeDuration = 250;
      record->lastMove = time;
      record->fade = 1;
      return;
    case indicator_event::kSync:
      if (scene.installed()) record->lastOffset = scrollOffset(scene, slot, horizontal);
      return;
    case indicator_event::kHold:
      if (record->fade > 0) {
        record->lastMove = time;
        join(slot);
      }
      return;
    case indicator_event::kFadeNow:
      if (record->fade > 0) {
        // Backdating the last move by the hold time lets the fade-out start now: at time 5000 the
        // move is set to 4000.
        record->lastMove = time - kHoldMs;
        record->fadeDuration = 500;
        join(slot);
      }
      return;
    default: join(slot);
  }
}

// The slot must have a record. Returns true only if the thumb's position, length or opacity
// changed.
bool ScrollIndicators::advance(scene::SceneArrays& scene, scene::ChangeStamps& stamps, std::int32_t slot, double t) {
  ScrollIndicator& r = records_[static_cast<std::size_t>(slot)];
  const ScrollIndicatorParameters& p = r.parameters;
  const double o = scene.installed() ? scrollOffset(scene, slot, p.horizontal != 0) : r.lastOffset;
  // Real movement shows the thumb at full strength at once and drops any timed fade-in.
  if (std::fabs(o - r.lastOffset) > kMovement) {
    r.showTime = std::numeric_limits<double>::quiet_NaN();
    r.fadeDuration = 250;
    r.lastMove = t;
    r.fade = 1;
  } else if (std::isnan(r.showTime)) {
    // With a last move at 2000 and a fade of 250, the thumb holds until 3000 and is at half
    // strength at 3125.
    if (r.fade > 0 && r.lastMove > 0 && t - r.lastMove > kHoldMs)
      r.fade = 1 - easeInOut(std::min((t - r.lastMove - kHoldMs) / r.fadeDuration, 1.0));
  } else {
    // With showTime and lastMove both 2000, the thumb is fully shown at 2500, starts fading at
    // 3000 and is gone at 3500.
    const double q = t - r.lastMove - kHoldMs;
    r.fade = q >= 0 ? 1 - easeInOut(std::clamp(q / kFadeInMs, 0.0, 1.0))
                    : easeInOut(std::clamp((t - r.showTime) / kFadeInMs, 0.0, 1.0));
  }
  r.lastOffset = o;

  const double f = o - p.origin;
  double position, length;
  if (p.elastic) {
    const double track = p.viewport - p.startInset - p.endInset - 2 * p.margin;
    // A viewport of 400 over a range of 1200 on a track of 400 gives a thumb of 400 / 1600 * 400 =
    // 100, unless the minimum is longer.
    length = std::max(snap(p.viewport / (p.range + p.viewport) * track, p.pixelRatio), p.minimumLength);
    position = p.startInset + p.margin;
    // Pulling past the start squashes the thumb against that end: length 100 at -30 becomes 70,
    // but never less than kShortestThumb.
    if (f < 0) {
      length = std::max(length + f, kShortestThumb);
    } else if (f > p.range) {
      length = std::max(length - (f - p.range), kShortestThumb);
      // Uses the squashed length, so the far end of the thumb stays at the end of the track.
      position = position + track - length;
    } else {
      // Snapping happens with the scroll offset added and then removed, so the thumb meets whole
      // pixels in scrolled coordinates.
      position = snap(o + position + f / p.range * (track - length), p.pixelRatio) - o;
    }
  } else {
    const double track = p.viewport - p.startInset - p.endInset;
    length = std::max(p.viewport / (p.range + p.viewport) * track, p.minimumLength);
    // The clamp keeps the thumb inside its track when the offset runs past either end.
    position = p.startInset + p.margin + std::clamp(f / p.range, 0.0, 1.0) * (track - length - 2 * p.margin);
  }
  const double alpha = p.baseAlpha * std::max(r.fade, p.minimumFade);
  if (position == r.thumbPosition && length == r.thumbLength && alpha == r.alpha) return false;
  // Only appearing or disappearing stamps the node; other changes are reported through the return
  // value.
  if ((r.alpha > 0) != (alpha > 0)) stamps.retainedChanged(scene, slot);
  r.thumbPosition = position;
  r.thumbLength = length;
  r.alpha = alpha;
  return true;
}

// False during the hold between fade-in and fade-out, when time alone changes nothing.
bool ScrollIndicators::animatingAt(const ScrollIndicator& r, double t) {
  return (!std::isnan(r.showTime) && t < r.showTime + kFadeInMs) || (r.fade > 0 && t >= r.lastMove + kHoldMs);
}

// Returns 2 while a fade is running, 1 for a visible thumb at rest and 0 for a hidden thumb or a
// slot without a record.
std::int32_t ScrollIndicators::tick(scene::SceneArrays& scene, scene::ChangeStamps& stamps, std::int32_t slot,
                                    double time) {
  if (find(slot) == nullptr) return 0;
  advance(scene, stamps, slot, time);
  const ScrollIndicator& r = records_[static_cast<std::size_t>(slot)];
  if (animatingAt(r, time)) return 2;
  return r.alpha > 0 ? 1 : 0;
}

double ScrollIndicators::fadeAt(std::int32_t slot) const {
  const ScrollIndicator* r = record(slot);
  // The moment the hold ends and the fade-out may begin, or NaN without a record.
  return r != nullptr ? r->lastMove + kHoldMs : std::numeric_limits<double>::quiet_NaN();
}

std::int32_t ScrollIndicators::animating(std::int32_t slot, double time) const {
  const ScrollIndicator* r = record(slot);
  return r != nullptr && r->live && animatingAt(*r, time) ? 1 : 0;
}

std::int32_t ScrollIndicators::step(scene::SceneArrays& scene, scene::ChangeStamps& stamps, double time) {
  changed_.clear();
  // Index walk: advancing never changes the live list.
  for (std::size_t i = 0; i < live_.size(); ++i) {
    const std::int32_t slot = live_[i];
    const ScrollIndicator* r = record(slot);
    if (r != nullptr && r->live && advance(scene, stamps, slot, time)) changed_.push_back(slot);
  }
  return static_cast<std::int32_t>(changed_.size());
}

}  // namespace tarvo::render::layout
