/*
 * Turns the page's down, move, up and cancel messages into clicks, scrolls and two-finger gestures
 * on a PointerActions. A sequence runs from the first pointer going down until the last one is up,
 * or until a cancel. The first pointer can click or scroll; a second one turns the sequence into a
 * gesture, and from then on it yields neither click nor scroll, even after one finger lifts. Input
 * that breaks the rules gets an error text and leaves the state unchanged.
 */
#include "tarvo/product/webviews/pointer_sequence.h"

#include <cmath>
#include <numbers>

namespace tarvo::webviews {
namespace {

constexpr double scrollThreshold = 10;  // points from where the primary pointer went down

}  // namespace

std::optional<std::string> PointerSequence::handle(const nlohmann::json& value, PointerActions& actions) {
  const auto phaseValue = value.is_object() ? value.find("phase") : value.end();
  const std::string phase = value.is_object() && phaseValue != value.end() && phaseValue->is_string()
                                ? phaseValue->get<std::string>()
                                : std::string();
  if (phase != "down" && phase != "move" && phase != "up" && phase != "cancel") return "invalid browser pointer phase";
  auto x = finiteNumber(value, "x");
  auto y = finiteNumber(value, "y");
  if (!x || !y) return "browser pointer coordinates must be finite";
  auto id = finiteNumber(value, "pointerId");
  // The upper limit lies below 2^53, so each accepted id is exact as a double and fits the cast.
  if (!id || *id < 0 || std::floor(*id) != *id || *id > 9.0e15)
    return "browser pointer id must be a nonnegative integer";
  const auto pointer = static_cast<long long>(*id);
  const PagePoint point{*x, *y};

  if (phase == "cancel") {
    cancel(actions);
    return std::nullopt;
  }
  if (phase == "down") {
    if (pointers_.contains(pointer)) return "browser pointer already down";
    pointers_[pointer] = point;
    if (pointers_.size() == 1) {
      primary_ = pointer;
      primaryStart_ = lastPoint_ = point;
      scrolling_ = gestureUsed_ = false;
      actions.sequenceStarted(point);
    } else if (pointers_.size() == 2 && !gestureUsed_) {
      gestureUsed_ = true;
      long long first = pointers_.begin()->first;
      long long second = std::next(pointers_.begin())->first;
      gesturePair_ = std::make_pair(first, second);
      updateGesture(GesturePhase::began, actions);
    }
    return std::nullopt;
  }
  auto found = pointers_.find(pointer);
  if (found == pointers_.end()) return "browser pointer is not down";
  found->second = point;
  const bool inGesture = gesturePair_ && (gesturePair_->first == pointer || gesturePair_->second == pointer);
  if (phase == "move") {
    if (inGesture) {
      updateGesture(GesturePhase::changed, actions);
    } else if (primary_ == pointer && !gestureUsed_) {
      // Once past the threshold the sequence stays a scroll, even if the pointer returns.
      // lastPoint_ has not moved until then, so the first scroll carries the whole way: down at 0,
      // a move to 6 does nothing, and a move to 12 scrolls by 12.
      if (std::hypot(point.x - primaryStart_.x, point.y - primaryStart_.y) > scrollThreshold) scrolling_ = true;
      if (scrolling_) {
        actions.scroll(point.x - lastPoint_.x, point.y - lastPoint_.y, point);
        lastPoint_ = point;
      }
    }
    return std::nullopt;
  }
  // "up"
  if (inGesture) {
    // Must come before the erase below, as updateGesture reads the points of both fingers.
    updateGesture(GesturePhase::ended, actions);
    gesturePair_.reset();
  }
  if (primary_ == pointer && !scrolling_ && !gestureUsed_) actions.click(point);
  pointers_.erase(pointer);
  if (primary_ == pointer) primary_.reset();
  if (pointers_.empty()) {
    scrolling_ = gestureUsed_ = false;
    actions.sequenceEnded();
  }
  return std::nullopt;
}

// Also reports the end of a sequence when no pointer is down, so sequenceEnded has to bear a call
// without a start.
void PointerSequence::cancel(PointerActions& actions) {
  if (gesturePair_) updateGesture(GesturePhase::cancelled, actions);
  gesturePair_.reset();
  pointers_.clear();
  primary_.reset();
  scrolling_ = gestureUsed_ = false;
  actions.sequenceEnded();
}

void PointerSequence::updateGesture(GesturePhase phase, PointerActions& actions) {
  const PagePoint p0 = pointers_[gesturePair_->first];
  const PagePoint p1 = pointers_[gesturePair_->second];
  const double span = std::hypot(p1.x - p0.x, p1.y - p0.y);
  const double angle = std::atan2(p1.y - p0.y, p1.x - p0.x);
  const PagePoint centre{(p0.x + p1.x) / 2, (p0.y + p1.y) / 2};
  if (phase == GesturePhase::changed) {
    // Changes are measured from the previous event, not from the start of the gesture: a span
    // going from 100 to 110 gives 0.1. Fingers that were on the same point give 0 rather than a
    // division by zero.
    const double magnification = gestureSpan_ > 0 ? span / gestureSpan_ - 1 : 0;
    // The remainder takes the short way round the circle: from 179 to -179 degrees is a turn of 2,
    // not -358. The sign is flipped because y grows downwards, so counter-clockwise is positive
    // and this example yields -2.
    const double rotation = std::remainder(angle - gestureAngle_, 2 * std::numbers::pi) * -180 / std::numbers::pi;
    if (magnification != 0) actions.gesture(GestureType::magnify, phase, magnification, centre);
    if (rotation != 0) actions.gesture(GestureType::rotate, phase, rotation, centre);
  } else {
    actions.gesture(GestureType::magnify, phase, 0, centre);
  }
  gestureSpan_ = span;
  gestureAngle_ = angle;
}

}  // namespace tarvo::webviews
