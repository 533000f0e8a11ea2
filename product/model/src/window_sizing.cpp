// Window sizing, window state and device turn of the window model. The device sizes come from the
// window-size script; this only applies them to the window and keeps them per profile.

#include "tarvo/product/desktop_product.h"

#include "tarvo/desktop/desktop_home.h"
#include "tarvo/desktop/json_values.h"
#include "tarvo/product/state_files.h"
#include "tarvo/product/window_size_script.h"

#include <algorithm>
#include <cmath>

namespace tarvo {
namespace {

// Fits the window to the size that the sizing script gives for state_ and the screen, and keeps
// the outcome per profile. updateWindowSize is the centre: it refreshes metrics, writes the
// corrected device state back, moves the window, restores the saved place the first time, then
// saves and tells the page. A device turn brackets this with beginDeviceTurn and endDeviceTurn,
// and the turning flag holds off ordinary moves in between. saveWindowState does nothing until
// metrics exist and waits for a frame that has not settled.
bool isFileURL(const std::string& url) {
  return url.size() >= 5 && std::equal(url.begin(), url.begin() + 5, "file:", [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

double numberOr(const nlohmann::json& object, const char* name, double fallback) {
  const auto& value = jsonMember(object, name);
  return value.is_number() ? value.get<double>() : fallback;
}

bool boolOr(const nlohmann::json& object, const char* name, bool fallback) {
  const auto& value = jsonMember(object, name);
  return value.is_boolean() ? value.get<bool>() : fallback;
}

bool foldActive(const nlohmann::json& state) { return boolOr(jsonMember(state, "posture"), "foldActive", false); }

// Strict comparisons: rectangles that only share an edge do not intersect.
bool intersects(const page::PageRect& a, const page::PageRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

}  // namespace

// Each function asks windowSizeContext() when it is called instead of holding on to it. Numbers
// missing from a change object become 0 and a missing foldActive becomes false.
SizingScript processSizingScript() {
  SizingScript script;
  script.size = [](const nlohmann::json& state, const nlohmann::json& screen) {
    return windowSizeContext().size(state, screen);
  };
  script.postureResize = [](const nlohmann::json& change) {
    return windowSizeContext().postureResize(numberOr(change, "currentWidth", 0), numberOr(change, "currentHeight", 0),
                                             numberOr(change, "targetWidth", 0), numberOr(change, "targetHeight", 0),
                                             boolOr(change, "foldActive", false));
  };
  script.settingDefaults = [] { return windowSizeContext().deviceSettingDefaults(); };
  script.validDevice = [](const std::string& device) { return windowSizeContext().validDevice(device); };
  return script;
}

// Keeps the middle of the frame in place. A frame at 100, 100 of 400 by 800 resized to 300 by 600
// lands at 150, 200.
page::PageRect centredOn(const page::PageRect& frame, double width, double height) {
  return {frame.x + frame.width * 0.5 - width * 0.5, frame.y + frame.height * 0.5 - height * 0.5, width, height};
}

// Grows equally on both sides by whole points and does not shrink. A width of 400 that needs 805
// gets ceil(202.5) = 203 on each side, so 806.
page::PageRect enlargedForTurn(const page::PageRect& frame, double neededWidth, double neededHeight) {
  double extraWidth = std::max(0.0, std::ceil((neededWidth - frame.width) * 0.5));
  double extraHeight = std::max(0.0, std::ceil((neededHeight - frame.height) * 0.5));
  return centredOn(frame, frame.width + 2 * extraWidth, frame.height + 2 * extraHeight);
}

// Yields the saved bounds moved onto the first screen that is large enough and overlaps them, so
// the order of screens matters. Bounds that are incomplete, smaller than 200 on a side or without
// such a screen give nullopt.
std::optional<page::PageRect> restorableBounds(const nlohmann::json& bounds,
                                               const std::vector<page::PageRect>& screens) {
  if (!bounds.is_object()) return std::nullopt;
  for (const char* name : {"x", "y", "width", "height"})
    if (!jsonMember(bounds, name).is_number()) return std::nullopt;
  page::PageRect saved{bounds["x"].get<double>(), bounds["y"].get<double>(), bounds["width"].get<double>(),
                       bounds["height"].get<double>()};
  // The negated comparisons also turn away NaN sizes, for which width < 200 would be false.
  if (!std::isfinite(saved.x) || !std::isfinite(saved.y) || !(saved.width >= 200) || !(saved.height >= 200))
    return std::nullopt;
  // Screens change between runs: bounds go back only onto a screen they still fit.
  for (const auto& screen : screens) {
    if (saved.width <= screen.width && saved.height <= screen.height && intersects(saved, screen))
      return page::clampFrameToScreen(screen, saved);
  }
  return std::nullopt;
}

// Only a missing size function triggers the load, and then the whole script is replaced. A script
// that already has one is kept.
void DesktopProduct::loadSizing() {
  if (!sizing.size) sizing = processSizingScript();
}

void DesktopProduct::updateWindowSize() {
  if (!sizingWindow || parentProduct || !launchURL_ || isFileURL(*launchURL_)) return;
  loadSizing();
  SizingScreen screen = sizingWindow->screen();
  nlohmann::json screenObject{{"scale", screen.scale},
                              {"width", screen.visibleFrame.width},
                              {"height", screen.visibleFrame.height},
                              {"ppi", screen.ppi},
                              {"grid", grid},
                              {"container", !grid}};
  auto result = sizing.size ? sizing.size(state_, screenObject) : std::nullopt;
  // Without a usable result the old metrics and state stay in force.
  if (!result || !result->is_object()) return;
  metrics = *result;
  const nlohmann::json& m = *metrics;

  // Limits apply only to devices with a free aspect; otherwise they are lifted, so those of an
  // earlier device do not linger.
  if (boolOr(m, "freeAspect", false))
    sizingWindow->setSizeLimits(numberOr(m, "minWidth", 0), numberOr(m, "minHeight", 0),
                                numberOr(m, "maxWidth", unlimitedWindowSize),
                                numberOr(m, "maxHeight", unlimitedWindowSize));
  else sizingWindow->setSizeLimits(0, 0, unlimitedWindowSize, unlimitedWindowSize);

  // The script may have corrected these two, so its answer replaces the stored value, and a
  // missing or null answer removes it.
  for (const char* name : {"device", "orientation"}) {
    if (m.contains(name) && !m[name].is_null()) state_[name] = m[name];
    else state_.erase(name);
  }
  // A metrics object without a posture leaves the state's posture as it is.
  if (m.contains("posture") && !m["posture"].is_null())
    state_["posture"] = {{"posture", m["posture"]}, {"foldActive", foldActive(state_)}};
  if (!jsonMember(state_, "bezels").is_boolean()) state_["bezels"] = true;
  // It describes a single change of posture, so it must not reach the next sizing run.
  state_.erase("previous-posture");

  if (grid) {
    if (relayout) relayout();
    emitChrome("fit");
    return;
  }

  page::PageRect frame = sizingWindow->frame();
  double width = numberOr(m, "width", 0);
  double height = numberOr(m, "height", 0);
  // State and metrics are already up to date here; only the move is skipped while an animation or
  // a device turn owns the frame. endDeviceTurn calls this method again to catch up.
  if (!(width >= 1) || !(height >= 1) || frameLink || turning) return;
  nlohmann::json change{{"currentWidth", frame.width},
                        {"currentHeight", frame.height},
                        {"targetWidth", width},
                        {"targetHeight", height},
                        {"foldActive", foldActive(state_)}};
  // A refusal by postureResize ends the update here, so there is also no restore, save or chrome
  // event.
  if (!sizing.postureResize || !sizing.postureResize(change)) return;
  page::PageRect target = page::clampFrameToScreen(screen.visibleFrame, centredOn(frame, width, height));
  if (!(target == frame)) sizingWindow->moveTo(target);

  // Runs once per product. A placement set by placeInsteadOfRestoring takes precedence over the
  // saved bounds.
  if (!restoredBounds) {
    restoredBounds = true;
    if (stayOnTopDefault()) setStayOnTop(true);
    if (placement) {
      sizingWindow->setFrame(placement(sizingWindow->frame()));
    } else if (!boolOr(m, "normalizeRestore", false)) {
      // The saved place, at the size the device gives now (the saved size may be another
      // device's or orientation's): the top-left corner stays where it was.
      nlohmann::json bounds = jsonMember(state_, "bounds");
      // Read after the move above, so it holds the present size. As y grows upwards, keeping the
      // top means recomputing y: saved y 100 and height 800 put the top at 900, and a height of
      // 600 then needs y 300.
      page::PageRect sized = sizingWindow->frame();
      if (auto restored = restorableBounds(bounds, sizingWindow->screenVisibleFrames()))
        sizingWindow->setFrame(page::clampFrameToScreen(
            screen.visibleFrame,
            {restored->x, restored->y + restored->height - sized.height, sized.width, sized.height}));
    }
  }
  if (links.saveWindowState) links.saveWindowState();
  else saveWindowState();
  const auto& scale = jsonMember(state_, "scale");
  emitChrome(scale.is_string() ? scale.get<std::string>() : "fit");
}

void DesktopProduct::emitChrome(const std::string& scaleMode) {
  if (links.emit)
    links.emit("chrome", {{"showBezels", boolOr(state_, "bezels", true)},
                          {"scaleMode", scaleMode},
                          {"stayOnTop", sizingWindow && sizingWindow->floating()}});
}

// For a free-aspect device the size is stored without the extra space around it, so the values
// describe the device area and not the window.
void DesktopProduct::keepWindowSize() {
  if (sizingWindow && metrics && boolOr(*metrics, "freeAspect", false)) {
    page::PageRect frame = sizingWindow->frame();
    state_["dynamicWidth"] = frame.width - numberOr(*metrics, "extraWidth", 0);
    state_["dynamicHeight"] = frame.height - numberOr(*metrics, "extraHeight", 0);
  }
  saveWindowState();
}

// Before the first restore the function is kept for updateWindowSize to use; afterwards it is
// applied and saved at once.
void DesktopProduct::placeInsteadOfRestoring(std::function<page::PageRect(const page::PageRect& sized)> place) {
  if (restoredBounds && sizingWindow && !grid) {
    sizingWindow->setFrame(place(sizingWindow->frame()));
    if (links.saveWindowState) links.saveWindowState();
    else saveWindowState();
    return;
  }
  placement = std::move(place);
}

void DesktopProduct::saveWindowState() {
  if (ephemeral_ || parentProduct || grid || !sizingWindow || !metrics || !keepsWindowState) return;
  // A frame on its way (a window not yet shown, a move the window system has not made) would
  // save half of the old frame and half of the new: the save waits for the window to settle.
  if (!sizingWindow->settled()) {
    // One waiting callback is enough, however many saves are asked for meanwhile. The weak pointer
    // lets the callback see that the product is gone before it touches this, and the repeated call
    // runs the checks again.
    if (!savePending) {
      savePending = true;
      std::weak_ptr<int> alive = lifetime_;
      sizingWindow->whenSettled([this, alive] {
        if (alive.expired()) return;
        savePending = false;
        if (!closed_) saveWindowState();
      });
    }
    return;
  }
  nlohmann::json entry = nlohmann::json::object();
  for (const char* name :
       {"device", "posture", "orientation", "scale", "bezels", "stayOnTop", "dynamicWidth", "dynamicHeight"}) {
    if (!state_.contains(name) || state_[name].is_null()) continue;
    // A fold does not survive a restart.
    entry[name] = std::string_view(name) == "posture"
                      ? nlohmann::json{{"posture", jsonMember(state_[name], "posture")}, {"foldActive", false}}
                      : state_[name];
  }
  page::PageRect frame = sizingWindow->frame();
  entry["bounds"] = {{"x", frame.x}, {"y", frame.y}, {"width", frame.width}, {"height", frame.height}};
  auto path = desktopHomePath(windowStateFileName);
  // The file is read back first so that the entries of other profiles survive the write.
  nlohmann::json file = readJSONDictionary(path);
  file[profile_] = std::move(entry);
  // Window frames and devices of the user's profiles: the user's alone, written whole.
  writeJSONDictionary(path, file, true);
}

// Enlarges the window around its centre so the turning device fits. The flag is set before the
// move so that an updateWindowSize during the turn leaves the frame alone.
void DesktopProduct::beginDeviceTurn(double neededWidth, double neededHeight) {
  if (!sizingWindow || parentProduct || !launchURL_ || isFileURL(*launchURL_)) return;
  turning = true;
  if (motion.suspendWindowFrame) motion.suspendWindowFrame(true);
  page::PageRect frame = sizingWindow->frame();
  page::PageRect target = enlargedForTurn(frame, neededWidth, neededHeight);
  if (!(target == frame)) sizingWindow->moveTo(target);
  // The page animates the device's shape: its shadow is redrawn every display frame.
  if (!turnLink && motion.displayLink)
    turnLink = motion.displayLink([this](double) {
      if (motion.invalidateShadow) motion.invalidateShadow();
    });
}

// The order matters: turning is cleared first, because updateWindowSize would otherwise return
// before resizing the window. The window frame is released last, once the final size has been
// requested. Without a turn in progress nothing happens.
void DesktopProduct::endDeviceTurn() {
  if (!turning) return;
  turning = false;
  turnLink.reset();
  updateWindowSize();
  if (motion.invalidateShadow) motion.invalidateShadow();
  if (motion.suspendWindowFrame) motion.suspendWindowFrame(false);
}

}  // namespace tarvo
