// The desktop bridge's window and device-state methods on the window model: solid or clear,
// window drag and edge resize, grid layout, immediate, animated and keyframed window frames, the
// device turn, mouse passthrough and the device state keys. Values arrive already typed by the
// bridge's method table; the answers and error texts here are what the page sees.

#include "tarvo/product/desktop_product.h"

#include "tarvo/desktop/json_values.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tarvo {
namespace {

// Answers page requests by name: handlesWindowMethod tells which names belong here, and
// windowMethod runs the matching branch and reports through reply. Device state keys pass to
// deviceStateMethod, which checks and stores them in state_ and then triggers the follow-up, often
// updateWindowSize. Frame requests pass to windowFrameMethod or, with keyframes, to
// windowFramePath; an instant move is answered at once, while an animated one parks its reply in
// frameReply and starts the frame link. Both check the payload before they end a running gesture
// or animation, so a refused request leaves the current motion alone.
constexpr std::array kStateKeys{"simulator-id", "scope-id", "device",       "posture",     "orientation",
                                "scale",        "bezels",   "capture-rect", "device-rect", "hit-rects"};
constexpr std::array kScaleModes{"physical", "point", "pixel", "fit"};

// Absent and null count as false and a number counts as true unless it is 0. Strings, arrays and
// objects count as true whatever they hold, so "" and "false" both switch a flag on.
bool truth(const std::optional<nlohmann::json>& value) {
  if (!value || value->is_null()) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0;
  return true;
}

// The page's booleans arrive as numbers (or as booleans when sent through JSON).
bool isNumber(const nlohmann::json& value) { return value.is_number() || value.is_boolean(); }

// Strings, null, NaN and infinities come back as nullopt, so callers test one optional instead of
// separate type and range checks.
std::optional<double> finiteNumber(const nlohmann::json& object, const char* name) {
  const auto& value = jsonMember(object, name);
  if (!isNumber(value)) return std::nullopt;
  double number = value.get<double>();
  return std::isfinite(number) ? std::optional(number) : std::nullopt;
}

// The type test must come first, because get<std::string>() throws on a value that is not a
// string. The match is exact and case-sensitive.
bool scaleMode(const nlohmann::json& value) {
  return value.is_string() &&
         std::find(kScaleModes.begin(), kScaleModes.end(), value.get<std::string>()) != kScaleModes.end();
}

// Position is left out on purpose of the comparison: a frame that only moves must not count as a
// resize.
bool sameSize(const page::PageRect& a, const page::PageRect& b) { return a.width == b.width && a.height == b.height; }

}  // namespace

namespace window_error {
// Answers an unknown name, but also a known method in a state or with a payload it cannot take,
// such as resize without a direction string or device-turn on a grid.
inline constexpr const char* unsupported = "unsupported desktop method";
}  // namespace window_error

// The names here and in kStateKeys must stay in step with the branches of windowMethod: a branch
// added there without its name here is reported as not handled.
bool DesktopProduct::handlesWindowMethod(const std::string& name) const {
  static constexpr std::array kMethods{"solid",       "drag",         "resize",      "gesture-end",
                                       "grid-layout", "window-frame", "device-turn", "mouse-passthrough"};
  return std::find(kMethods.begin(), kMethods.end(), name) != kMethods.end() ||
         std::find(kStateKeys.begin(), kStateKeys.end(), name) != kStateKeys.end();
}

// Each branch answers through reply, with a null result and no error when there is nothing to
// tell. Only window-frame may keep the reply for later, when it starts an animation.
void DesktopProduct::windowMethod(const std::string& name, const std::optional<nlohmann::json>& value,
                                  WindowMethodReply reply) {
  // Holds reply by reference, so it must run before this call returns and must not be used once
  // reply has been moved into windowFrameMethod.
  const auto done = [&reply] { reply(nullptr, std::nullopt); };
  const bool gestureMethod = name == "solid" || name == "drag" || name == "resize" || name == "mouse-passthrough";
  // On a grid these four change nothing yet still answer success, whereas device-turn on a grid is
  // refused with an error.
  if (gestureMethod && grid) return done();

  if (name == "solid") {
    solid = truth(value);
    if (motion.setSolid) motion.setSolid(solid);
    // A solid window takes back the page's wish for passthrough as well as the input region. Going
    // clear again does not bring it back; the page has to ask for mouse-passthrough anew.
    if (solid) {
      passthroughWanted = false;
      endMousePassthrough();
    }
    done();
  } else if (name == "drag") {
    endGesture();
    windowDrag = true;
    if (motion.performWindowDrag) motion.performWindowDrag();
    done();
  } else if (name == "resize") {
    // Checked before endGesture, so a resize without a direction string does not stop a gesture
    // already running.
    if (!value || !value->is_string()) return reply(nullptr, window_error::unsupported);
    endGesture();
    // Pointer and frame are taken once, at the start of the gesture. Without a pointer reading the
    // origin is a default ScreenPoint, and without a window the frame is an empty rectangle.
    gestureOrigin = motion.mouseLocation ? motion.mouseLocation().value_or(ScreenPoint{}) : ScreenPoint{};
    gestureFrame = sizingWindow ? sizingWindow->frame() : page::PageRect{};
    resizeDirection = value->get<std::string>();
    markResizing(true);
    // A size dragged by hand no longer follows a preset scale. The key is written directly,
    // because deviceStateMethod would run updateWindowSize and set the size from the metrics in
    // the middle of the drag.
    state_["scale"] = "fit";
    emitChrome("fit");
    if (motion.displayLink) gestureLink = motion.displayLink([this](double) { resizeStep(); });
    done();
  } else if (name == "gesture-end") {
    endGesture();
    done();
  } else if (name == "grid-layout") {
    if (!grid || !motion.setGridLayout) return reply(nullptr, "grid-layout needs a single-window grid simulator");
    if (!value || !value->is_object()) return reply(nullptr, "invalid grid-layout payload");
    nlohmann::json options = nlohmann::json::object();
    // The options are gathered first and applied only when every given key has passed, so one bad
    // value leaves the layout untouched. A null or missing key is not forwarded, and other keys in
    // the payload are ignored.
    for (const char* key : {"rows", "columns", "gap"}) {
      const auto& entry = jsonMember(*value, key);
      if (entry.is_null()) continue;
      std::optional<double> number = isNumber(entry) ? std::optional(entry.get<double>()) : std::nullopt;
      bool finite = number && std::isfinite(*number);
      // string_view makes this a comparison of text; two const char* would compare addresses. A
      // gap may be 0 or a fraction such as 2.5, while rows of 2.5 fail below because floor gives
      // 2, and rows of 0 fail the lower bound.
      if (std::string_view(key) == "gap") {
        if (!finite || *number < 0) return reply(nullptr, "gap expects points of at least 0");
      } else if (!finite || *number < 1 || std::floor(*number) != *number) {
        return reply(nullptr, std::string(key) + " expects a whole number of at least 1");
      }
      options[key] = *number;
    }
    motion.setGridLayout(options);
    reply(windowFrameState(), std::nullopt);
  } else if (name == "window-frame") {
    windowFrameMethod(value, std::move(reply));
  } else if (name == "device-turn") {
    // No value at all ends the turn and an object begins one. An explicit JSON null is a value
    // that is not an object, so it is refused and does not end the turn.
    if (grid || (value && !value->is_object())) return reply(nullptr, window_error::unsupported);
    if (!value) {
      endDeviceTurn();
    } else {
      auto width = finiteNumber(*value, "width");
      auto height = finiteNumber(*value, "height");
      // A payload lacking either usable side, such as {"width": 400}, starts no turn but is still
      // answered as done.
      if (width && height && jsonMember(*value, "width").is_number() && jsonMember(*value, "height").is_number())
        beginDeviceTurn(*width, *height);
    }
    done();
  } else if (name == "mouse-passthrough") {
    // The wish is stored even when applyPassthrough returns early because the window is key, so a
    // later call can act on it.
    passthroughWanted = truth(value);
    applyPassthrough();
    done();
  } else if (std::find(kStateKeys.begin(), kStateKeys.end(), name) != kStateKeys.end()) {
    // An invalid value is dropped inside without a result, so the page gets the same answer as for
    // a stored one.
    deviceStateMethod(name, value);
    done();
  } else {
    reply(nullptr, window_error::unsupported);
  }
}

// Builds the target from the current frame in a fixed order: the size for a given scale, then
// explicit width and height, then the side that follows the device's proportions, then x and y.
// Later steps override earlier ones. No value or an empty object is a query that only returns the
// frame state.
void DesktopProduct::windowFrameMethod(const std::optional<nlohmann::json>& value, WindowMethodReply reply) {
  if (!sizingWindow) return reply(nullptr, "window unavailable");
  if (!value || (value->is_object() && value->empty())) return reply(windowFrameState(), std::nullopt);
  if (!value->is_object()) return reply(nullptr, "invalid window-frame payload");
  if (value->contains("path")) return windowFramePath(*value, std::move(reply));

  const auto& scaleValue = jsonMember(*value, "scale");
  if (!scaleValue.is_null() && !scaleMode(scaleValue)) return reply(nullptr, "invalid scale mode");
  const bool scaleGiven = !scaleValue.is_null();
  // A boolean is no coordinate: only real numbers count here.
  auto given = [&](const char* name) -> std::optional<double> {
    const auto& entry = jsonMember(*value, name);
    if (!entry.is_number()) return std::nullopt;
    double number = entry.get<double>();
    return std::isfinite(number) ? std::optional(number) : std::nullopt;
  };
  auto x = given("x");
  auto y = given("y");
  auto width = given("width");
  auto height = given("height");
  // An object with nothing usable in it, such as {"x": "10"} or {"animate": true}, is treated as a
  // query too and does not interrupt a running motion.
  if (!x && !y && !width && !height && !scaleGiven) return reply(windowFrameState(), std::nullopt);

  // Other motion is ended before the frame is read, so current is the place where the window was
  // left and not a point on a move still going on.
  endGesture();
  cancelFrameAnimation(false);
  const page::PageRect current = sizingWindow->frame();
  const SizingScreen screen = sizingWindow->screen();
  page::PageRect target = current;
  bool chromeChanged = false;

  if (scaleGiven && !grid) {
    const auto& stored = jsonMember(state_, "scale");
    chromeChanged = stored != scaleValue;
    // Stored before the sizing runs, because sizing.size reads the scale from state_.
    state_["scale"] = scaleValue;
    loadSizing();
    nlohmann::json screenObject{{"scale", screen.scale},
                                {"width", screen.visibleFrame.width},
                                {"height", screen.visibleFrame.height},
                                {"ppi", screen.ppi},
                                {"grid", false},
                                {"container", true}};
    auto result = sizing.size ? sizing.size(state_, screenObject) : std::nullopt;
    if (result && result->is_object()) {
      metrics = *result;
      auto w = finiteNumber(*metrics, "width");
      auto h = finiteNumber(*metrics, "height");
      if (w && h && *w >= 1 && *h >= 1) {
        // With neither x nor y the new size is centred on the old frame and kept on the screen.
        // With one of them given the old origin stays as the base, the given coordinate replaces
        // its part below, and no clamping happens.
        if (!x && !y) target = page::clampFrameToScreen(screen.visibleFrame, centredOn(current, *w, *h));
        else target = {current.x, current.y, *w, *h};
      }
    }
  }
  if (width) target.width = std::max(200.0, roundHalfAway(*width));
  if (height) target.height = std::max(200.0, roundHalfAway(*height));
  // When only one side is given, the other follows the device's proportions, with the extra space
  // around the device taken off before scaling and added back after. With frameW 400, frameH 800,
  // extraWidth 20 and extraHeight 40, a width of 220 gives (220 - 20) / 400 * 800 + 40 = 440.
  // Solid windows and grids keep the other side as it is.
  if (bool(width) != bool(height) && !grid && !solid && metrics) {
    double fw = finiteNumber(*metrics, "frameW").value_or(0);
    double fh = finiteNumber(*metrics, "frameH").value_or(0);
    double ew = finiteNumber(*metrics, "extraWidth").value_or(0);
    double eh = finiteNumber(*metrics, "extraHeight").value_or(0);
    if (fw > 0 && fh > 0) {
      if (width) target.height = std::max(200.0, roundHalfAway((target.width - ew) / fw * fh + eh));
      else target.width = std::max(200.0, roundHalfAway((target.height - eh) / fh * fw + ew));
    }
  }
  if (x) target.x = roundHalfAway(*x);
  if (y) target.y = roundHalfAway(*y);
  // An explicit size that really changes the window replaces the preset scale by "fit". The page
  // is told only if the stored mode was something else.
  if ((width || height) && !scaleGiven && !grid && !sameSize(target, current)) {
    const auto& stored = jsonMember(state_, "scale");
    if (stored != "fit") chromeChanged = true;
    state_["scale"] = "fit";
  }
  if (!grid && (scaleGiven || chromeChanged)) {
    const auto& scale = jsonMember(state_, "scale");
    emitChrome(scale.is_string() ? scale.get<std::string>() : "fit");
    if (ownsMenu() && motion.installMenu) motion.installMenu();
  }
  // Only a change of size marks the window as resizing, and only once until it settles. Dropping
  // the settle timer keeps the end of an earlier resize from arriving during this one.
  if (!sameSize(target, current)) {
    resizeSettleTimer.reset();
    if (!frameResizing) {
      frameResizing = true;
      markResizing(true);
    }
  }

  double duration = 0;
  bool animateByDefault = false;
  // A given durationMs animates by default, while animate alone uses 240 ms. {"durationMs": 300,
  // "animate": false} moves at once, and so does {"durationMs": 0, "animate": true}, because a
  // duration of 0 is not animated.
  if (auto ms = given("durationMs")) {
    duration = std::max(0.0, *ms);
    animateByDefault = true;
  }
  const auto& animate = jsonMember(*value, "animate");
  if (!given("durationMs")) duration = isNumber(animate) && truth(animate) ? 240 : 0;
  bool animated = (isNumber(animate) ? truth(animate) : animateByDefault) && duration > 0;

  // A target equal to the current frame starts no animation; it falls through and is answered at
  // once with animated false.
  if (animated && !(target == current)) {
    frameFrom = current;
    frameTo = target;
    frameStart = motion.mediaTime ? motion.mediaTime() : 0;
    frameLastTick = frameStart;
    // Milliseconds become seconds here, so the default 240 is stored as 0.24.
    frameDuration = duration / 1000;
    frameLinear = isNumber(jsonMember(*value, "linear")) && truth(jsonMember(*value, "linear"));
    frameIntervals.clear();
    // A keyframe path from an earlier request must be gone, since this move is described by
    // frameFrom and frameTo alone.
    framePath.reset();
    // No answer is sent from here: the reply waits in frameReply while the frame link runs.
    frameReply = std::move(reply);
    startFrameLink();
    return;
  }
  if (!(target == current)) sizingWindow->setFrame(target);
  if (frameResizing) scheduleResizeSettle();
  saveWindowState();
  reply(windowFrameState({{"animated", false}}), std::nullopt);
}

// Relies on windowFrameMethod having checked that the window exists and that value contains
// "path", because operator[] on a const JSON object requires the key to be there. The whole
// payload is checked before any motion is stopped.
void DesktopProduct::windowFramePath(const nlohmann::json& value, WindowMethodReply reply) {
  const auto& path = value["path"];
  if (!path.is_array() || path.empty())
    return reply(nullptr, "path expects a non-empty array of {t, x, y, width, height}");
  // Presence alone is refused, so {"x": null} beside a path is an error, although
  // windowFrameMethod treats a null x as not given.
  for (const char* name : {"x", "y", "width", "height", "scale", "durationMs", "animate", "linear"})
    if (value.contains(name))
      return reply(nullptr, "path takes no x, y, width, height, scale, durationMs, animate or linear");
  FramePath keyframes;
  for (const auto& keyframe : path) {
    const char* bad =
        "path keyframes need finite t, x, y, width and height, with t rising from 0, and order back or front";
    if (!keyframe.is_object()) return reply(nullptr, bad);
    // Holds t, x, y, width and height in the order of the names below; the indexes used further
    // down depend on that order.
    std::array<double, 5> n{};
    int index = 0;
    for (const char* name : {"t", "x", "y", "width", "height"}) {
      const auto& entry = jsonMember(keyframe, name);
      if (!entry.is_number() || !std::isfinite(entry.get<double>())) return reply(nullptr, bad);
      n[index++] = entry.get<double>();
    }
    double t = n[0] / 1000;
    // Times must rise strictly, since framePathAt divides by the distance between neighbouring
    // times. Keyframes at 0, 500 and 500 ms are refused.
    if (t < 0 || (!keyframes.times.empty() && !(t > keyframes.times.back()))) return reply(nullptr, bad);
    std::optional<std::string> order;
    if (keyframe.contains("order")) {
      const auto& entry = keyframe["order"];
      // A value that is not a string differs from both words, so it is refused here before
      // get<std::string>() could throw.
      if (entry != "back" && entry != "front") return reply(nullptr, bad);
      order = entry.get<std::string>();
    }
    // times, orders and frames are parallel: entry i of each describes the same keyframe, so they
    // must grow together.
    keyframes.times.push_back(t);
    keyframes.orders.push_back(order);
    keyframes.frames.push_back({n[1], n[2], std::max(200.0, n[3]), std::max(200.0, n[4])});
  }
  std::optional<double> startAt;
  if (value.contains("startAt")) {
    const auto& entry = value["startAt"];
    if (!entry.is_number() || !std::isfinite(entry.get<double>()))
      return reply(nullptr, "startAt expects epoch milliseconds");
    startAt = entry.get<double>();
  }

  endGesture();
  cancelFrameAnimation(false);
  const page::PageRect current = sizingWindow->frame();
  // A path that starts late gets the current frame as its keyframe at 0, so the window glides from
  // where it is. A first keyframe at 500 ms gives times 0 and 0.5.
  if (keyframes.times.front() > 0) {
    keyframes.times.insert(keyframes.times.begin(), 0);
    keyframes.frames.insert(keyframes.frames.begin(), current);
    keyframes.orders.insert(keyframes.orders.begin(), std::nullopt);
  }
  // One keyframe of another size is enough to mark the whole path as a resize.
  if (std::any_of(keyframes.frames.begin(), keyframes.frames.end(),
                  [&](const page::PageRect& frame) { return !sameSize(frame, current); })) {
    resizeSettleTimer.reset();
    if (!frameResizing) {
      frameResizing = true;
      markResizing(true);
    }
  }
  double now = motion.mediaTime ? motion.mediaTime() : 0;
  double epoch = motion.epochSeconds ? motion.epochSeconds() : 0;
  // Turns the epoch time into media time by its distance from the present. With now 50, epoch 1000
  // and startAt 1002000 the start is 50 + (1002 - 1000) = 52; a startAt in the past gives a start
  // before now.
  frameStart = startAt ? now + (*startAt / 1000 - epoch) : now;
  frameLastTick = now;
  // Read before the move on the next line, which leaves keyframes without usable contents.
  frameDuration = keyframes.times.back();
  framePath = std::move(keyframes);
  framePathNextOrder = 0;
  frameIntervals.clear();
  frameReply = std::move(reply);
  startFrameLink();
}

// Checks the value, drops repeats, writes state_ and then runs what depends on the key. Null
// clears a key, and an invalid value changes nothing.
void DesktopProduct::deviceStateMethod(const std::string& name, const std::optional<nlohmann::json>& value) {
  const nlohmann::json none;
  const nlohmann::json& v = value ? *value : none;
  bool valid = true;
  // The comma expression loads the sizing script before validDevice is looked up. If there is
  // still no validator, only null is accepted.
  if (name == "device")
    valid = v.is_null() ||
            (v.is_string() && (loadSizing(), sizing.validDevice && sizing.validDevice(v.get<std::string>())));
  else if (name == "posture")
    valid =
        v.is_null() || (v.is_object() && (jsonMember(v, "posture") == "open" || jsonMember(v, "posture") == "closed") &&
                        isNumber(jsonMember(v, "foldActive")));
  else if (name == "orientation") valid = v.is_null() || v == "portrait" || v == "landscape";
  else if (name == "scale") valid = v.is_null() || scaleMode(v);
  else if (name == "bezels") valid = v.is_null() || isNumber(v);
  if (!valid) return;

  const auto& stored = jsonMember(state_, name);
  if ((name == "device" || name == "posture" || name == "orientation" || name == "bezels") && stored == v) return;
  // The same scale again is not always a repeat: the window may have another size by now, and then
  // the scale is applied afresh. It is ignored while a frame animation runs or when the window
  // already has the size in metrics.
  if (name == "scale" && stored == v) {
    if (frameLink) return;
    if (metrics && sizingWindow) {
      page::PageRect frame = sizingWindow->frame();
      const auto& w = jsonMember(*metrics, "width");
      const auto& h = jsonMember(*metrics, "height");
      if (w.is_number() && h.is_number() && frame.width == w.get<double>() && frame.height == h.get<double>()) return;
    }
  }
  // The posture being left is kept for the next sizing run, with "closed" standing in when there
  // was none. updateWindowSize erases the key after use.
  if (name == "posture") {
    const auto& previous = jsonMember(stored, "posture");
    state_["previous-posture"] = previous.is_null() ? nlohmann::json("closed") : previous;
  }
  // Posture and orientation belong to the old device, so a new one starts without them.
  if (name == "device" && stored != v) {
    state_.erase("posture");
    state_.erase("orientation");
  }
  if (v.is_null()) state_.erase(name);
  else state_[name] = v;

  if (name == "device" || name == "posture" || name == "orientation" || name == "scale" || name == "bezels") {
    updateWindowSize();
  } else if (name == "device-rect") {
    if (motion.positionDevtools) motion.positionDevtools();
  } else if (name == "simulator-id") {
    if (grid && relayout) relayout();
    if (ownsMenu() && motion.installMenu) motion.installMenu();
  } else if (name == "scope-id") {
    // On a grid this happens only while a cell is active.
    if ((!grid || activeCell) && motion.retargetDevtools) motion.retargetDevtools();
  } else if (name == "hit-rects") {
    // The interactive areas changed: passthrough follows them at once.
    if (passingThrough) applyPassthrough();
  }
}

}  // namespace tarvo
