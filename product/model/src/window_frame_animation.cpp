// Window-frame animation and resize gestures of the window model: a display-link driven move
// between two frames or along keyframes, with frame-interval statistics for the page, and the
// mouse-following edge resize.

#include "tarvo/product/desktop_product.h"

#include "tarvo/desktop/json_values.h"

#include <cmath>

namespace tarvo {
namespace {

nlohmann::json rectObject(const page::PageRect& r) {
  return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

}  // namespace

// Describes the window for the page. The extra entries go in last and replace entries of the same
// name.
nlohmann::json DesktopProduct::windowFrameState(const nlohmann::json& extra) const {
  nlohmann::json state = nlohmann::json::object();
  page::PageRect frame = sizingWindow ? sizingWindow->frame() : page::PageRect{};
  state["x"] = frame.x;
  state["y"] = frame.y;
  state["width"] = frame.width;
  state["height"] = frame.height;
  const auto& scale = jsonMember(state_, "scale");
  // In a grid the scale is reported as "fit", whatever the state holds.
  state["scale"] = grid ? "fit" : scale.is_string() ? scale.get<std::string>() : std::string("fit");
  state["grid"] = grid;
  state["windowNumber"] = motion.windowNumber ? motion.windowNumber() : 0;
  state["screen"] = rectObject(sizingWindow ? sizingWindow->screen().visibleFrame : page::PageRect{});
  if (grid && motion.tileFrame)
    if (auto tile = motion.tileFrame()) state["tile"] = rectObject(*tile);
  // The metrics are reported as a pair or not at all.
  if (metrics && jsonMember(*metrics, "width").is_number() && jsonMember(*metrics, "height").is_number()) {
    state["metricsWidth"] = (*metrics)["width"];
    state["metricsHeight"] = (*metrics)["height"];
  }
  if (extra.is_object())
    for (const auto& [key, value] : extra.items()) state[key] = value;
  return state;
}

// Holding frameLink keeps the steps coming, and resetting it ends them. Without a display link
// hook no link is set.
void DesktopProduct::startFrameLink() {
  if (!motion.displayLink) return;
  frameLink = motion.displayLink([this](double now) { frameStep(now); });
}

// Handles one display tick: it records the interval since the last one, works out the progress,
// moves the window, and at full progress cleans up and sends the reply. A closed or missing window
// ends the animation as interrupted.
void DesktopProduct::frameStep(double now) {
  if (!sizingWindow || closed_) {
    cancelFrameAnimation(true);
    return;
  }
  // A keyframe path may start in the future. Noting the tick while waiting keeps the wait out of
  // the first measured interval.
  if (framePath && frameStart > now) {
    frameLastTick = now;
    return;
  }
  // The first tick has no predecessor, so it adds no interval. Times are in seconds and intervals
  // in milliseconds.
  if (frameLastTick > 0) frameIntervals.push_back((now - frameLastTick) * 1000);
  frameLastTick = now;
  // With a start at 10, a duration of 0.25 and now at 10.1, progress is 0.4. A duration of zero
  // finishes in one step.
  double progress = frameDuration <= 0 ? 1 : std::clamp((now - frameStart) / frameDuration, 0.0, 1.0);

  page::PageRect rect;
  if (framePath) {
    double elapsed = now - frameStart;
    // One tick can pass several keyframe times. The index moves on with each, so an order is
    // applied once even if ticks are late.
    while (framePathNextOrder < framePath->times.size() && framePath->times[framePathNextOrder] <= elapsed) {
      auto order = framePath->orders[framePathNextOrder++];
      if (order && motion.orderAmongAppWindows) motion.orderAmongAppWindows(*order);
    }
    rect = framePathAt(*framePath, elapsed);
  } else {
    rect = straightFrameAt(frameFrom, frameTo, progress, frameLinear);
  }
  rect = snappedToPoints(rect);
  // Compared after snapping, so a step too small to change the snapped frame does not touch the
  // window.
  if (!(rect == sizingWindow->frame())) sizingWindow->setFrame(rect);
  if (progress < 1) return;

  // The link goes first because the settle timer takes a live link to mean that another animation
  // is running.
  frameLink.reset();
  if (frameResizing) scheduleResizeSettle();
  saveWindowState();
  // Computed before the intervals are cleared. Everything is reset before the reply is called, so
  // a reply that starts another animation does not have its new state wiped.
  auto statistics = frameIntervalStatistics(frameIntervals);
  size_t frames = frameIntervals.size();
  frameIntervals.clear();
  framePath.reset();
  if (auto reply = std::exchange(frameReply, nullptr))
    reply(windowFrameState({{"animated", true},
                            {"frames", frames},
                            {"durationMs", roundHalfAway((now - frameStart) * 1000)},
                            {"intervalP50Ms", roundedToHundredths(statistics.p50)},
                            {"intervalP95Ms", roundedToHundredths(statistics.p95)},
                            {"intervalMaxMs", roundedToHundredths(statistics.max)}}),
          std::nullopt);
}

// Stops the animation where it is and answers a waiting caller with "interrupted". Taking the
// reply out as it is called means it cannot be answered twice, and with no animation running there
// is no one to answer.
void DesktopProduct::cancelFrameAnimation(bool settle) {
  frameLink.reset();
  if (settle && frameResizing) scheduleResizeSettle();
  size_t frames = frameIntervals.size();
  if (auto reply = std::exchange(frameReply, nullptr))
    reply(windowFrameState({{"animated", true}, {"interrupted", true}, {"frames", frames}}), std::nullopt);
  frameIntervals.clear();
  framePath.reset();
}

void DesktopProduct::scheduleResizeSettle() {
  // Drops a pending timer, so the 0.12 seconds count from the latest call.
  resizeSettleTimer.reset();
  if (!motion.after) return;
  // The timer belongs to the model and goes with it, so it never outlives it.
  // The timer belongs to the model and goes with it, so it never outlives it.
  resizeSettleTimer = motion.after(0.12, [this] {
    // If another animation has started in the meantime, the resizing mark stays on and that
    // animation's end schedules the next check.
    if (!frameLink && frameResizing) {
      frameResizing = false;
      markResizing(false);
    }
  });
}

void DesktopProduct::markResizing(bool resizing) {
  if (actions.evaluate)
    actions.evaluate(std::string("document.documentElement.toggleAttribute('data-tarvo-window-resizing', ") +
                     (resizing ? "true" : "false") + ")");
}

void DesktopProduct::resizeStep() {
  // The button is polled at each step, so its release is what ends the gesture here.
  if (!motion.primaryButtonDown || !motion.primaryButtonDown()) {
    endGesture();
    return;
  }
  if (!sizingWindow || !resizeDirection) return;
  auto mouse = motion.mouseLocation ? motion.mouseLocation() : std::nullopt;
  if (!mouse) return;
  // The offset is measured from where the gesture began and applied to the frame of that moment,
  // so rounding and size limits do not add up from step to step.
  page::PageRect rect = resizedFrame(gestureFrame, mouse->x - gestureOrigin.x, mouse->y - gestureOrigin.y,
                                     *resizeDirection, solid, metrics.value_or(nlohmann::json::object()));
  if (!(rect == sizingWindow->frame())) sizingWindow->setFrame(rect);
}

void DesktopProduct::endGesture() {
  cancelFrameAnimation(true);
  // Without a gesture, cancelling the animation above is all that happens.
  if (!gestureLink && !windowDrag) return;
  gestureLink.reset();
  windowDrag = false;
  keepWindowSize();
  // Must come before the direction is reset, as the direction tells a resize from a plain window
  // drag.
  if (resizeDirection) markResizing(false);
  resizeDirection.reset();
}

}  // namespace tarvo
