/*
 * Decides which device pose a view shows and whether the native frame is visible while a page
 * takes over drawing it. Messages enter through FrameMessages::receive, which delays resting
 * frames until after a presentation and passes the rest straight to handleBody. The mode then
 * steers everything: native layouts come from the saved state, adopted frames from the page's own
 * numbers, and a handover waits to be hidden. Both layout routes end in applyPose, which
 * re-renders only on a visible change. Hover runs beside this as timed transitions advanced by
 * stepHover.
 */
#include "frame_view_model.h"

#include <cmath>
#include <cstdio>

#include "geometry.h"
#include "layout.h"

namespace tarvo::frame {
namespace {

// Returns a shared null when the object or key is missing, so callers can test the type without a
// separate presence check. Otherwise the reference points into the argument, which must outlive
// it.
const nlohmann::json& member(const nlohmann::json& object, const char* name) {
  static const nlohmann::json none;
  if (!object.is_object()) return none;
  auto found = object.find(name);
  return found == object.end() ? none : *found;
}

// Exactly `count` numbers (at least `count` when `atLeast`).
std::optional<std::vector<double>> numbers(const nlohmann::json& value, size_t count, bool atLeast) {
  if (!value.is_array() || (atLeast ? value.size() < count : value.size() != count)) return std::nullopt;
  std::vector<double> out;
  for (const auto& entry : value) {
    if (!entry.is_number()) return std::nullopt;
    out.push_back(entry.get<double>());
  }
  return out;
}

// Snaps to the nearest 1/64: 10.01 × 64 = 640.64 rounds to 641, giving 10.015625.
double round64(double value) { return std::round(value * 64) / 64; }

size_t buttonCount(const std::optional<Pose>& pose) { return pose && pose->buttons ? pose->buttons->size() : 0; }

}  // namespace

// Eases along the cubic Bézier with control points (0.25, 0.1) and (0.25, 1). Time p is the
// curve's x, so the parameter u is found by halving [0, 1] 24 times, which works because x rises
// with u. For p = 0.5, u is about 0.70 and the result about 0.80.
double hoverEase(double p) {
  auto x = [](double u) { return 3 * u * (1 - u) * (1 - u) * 0.25 + 3 * u * u * (1 - u) * 0.25 + u * u * u; };
  auto y = [](double u) { return 3 * u * (1 - u) * (1 - u) * 0.1 + 3 * u * u * (1 - u) + u * u * u; };
  double low = 0;
  double high = 1;
  for (int step = 0; step < 24; ++step) {
    double middle = (low + high) / 2;
    if (x(middle) < p) low = middle;
    else high = middle;
  }
  return y((low + high) / 2);
}

FrameViewModel::FrameViewModel(const Art& art, std::function<nlohmann::json()> state, View view)
    : art_(art), state_(std::move(state)), view_(std::move(view)) {}

void FrameViewModel::setHidden(bool hidden) {
  hidden_ = hidden;
  if (view_.setHidden) view_.setHidden(hidden);
}

void FrameViewModel::nativeLayout() {
  // Kept in a local because the references taken below point into it.
  nlohmann::json state = state_ ? state_() : nlohmann::json::object();
  if (!state.is_object()) state = nlohmann::json::object();
  const auto& deviceValue = member(state, "device");
  std::string device = deviceValue.is_string() && art_.devices.contains(deviceValue.get<std::string>())
                           ? deviceValue.get<std::string>()
                           : art_.defaultDevice;
  const auto& bezelsValue = member(state, "bezels");
  bool bezels = bezelsValue.is_boolean() ? bezelsValue.get<bool>() : true;
  const auto& sideValue = member(state, "landscapeSide");
  std::string side = sideValue.is_string() ? sideValue.get<std::string>() : "left";
  // A state holding only "orientation": "landscape" gives "landscape-left", with bezels on and the
  // default device.
  std::string poseName = member(state, "orientation") == "landscape" ? "landscape-" + side : "portrait";
  auto pose = findPose(art_, device, poseKey(bezels, poseName));
  auto [width, height] = view_.size ? view_.size() : std::pair{0.0, 0.0};
  auto placement = pose ? nativePlacement(art_, *pose, width, height) : std::nullopt;
  if (!pose || !placement) {
    setHidden(true);
    return;
  }
  applyPose(*pose, *placement, true);
}

void FrameViewModel::applyPose(const Pose& pose, const Placement& placement, bool showScreen) {
  size_t before = buttonCount(pose_);
  size_t after = pose.buttons ? pose.buttons->size() : 0;
  // True exactly when the number of buttons changes. With an equal count, hover amounts and
  // running transitions carry over to the new pose by index.
  if ((before > 0 && after != before) || (before == 0 && after > 0)) {
    hover_.assign(after, 0);
    hoverTransitions_.clear();
  }
  // Must be worked out before pose_ and placement_ are overwritten, or the comparison would always
  // match.
  bool sameGeometry =
      placement_ && *placement_ == placement && pose_ && pose_->width == pose.width && pose_->height == pose.height;
  bool kindChanged = !pose_ || pose_->kind != pose.kind;
  bool screenShown = view_.screenShown && view_.screenShown();
  pose_ = pose;
  placement_ = placement;
  // The placeholder must appear or go.
  if (!sameGeometry || kindChanged || screenShown != showScreen) {
    if (view_.render) view_.render(showScreen);
  }
  setHidden(false);
  logShown();
}

void FrameViewModel::logShown() {
  if (shownLogged_ || hidden_ || !pose_ || !view_.log || !view_.epochSeconds) return;
  // Set only once everything needed is there, so a call made while hidden leaves the line for a
  // later one.
  shownLogged_ = true;
  char line[96];
  std::snprintf(line, sizeof line, "[frame] native device frame at %.0f ms",
                (view_.epochSeconds() - view_.processStartSeconds) * 1000);
  view_.log(line);
}

void FrameViewModel::stepAside() {
  // No message handled here leaves this mode: "boot" is ignored in it, and "frame" never replaces
  // it.
  mode_ = {FrameModeKind::steppedAside, 0};
  waiting_.reset();
  setHidden(true);
}

void FrameViewModel::contentHeld(double width, double height) { held_ = std::pair{width, height}; }

void FrameViewModel::contentReleased() {
  held_.reset();
  if (!waiting_) {
    // Nothing was parked, and the page is taking over, so the native frame goes now.
    if (mode_.kind == FrameModeKind::handingOver) setHidden(true);
    return;
  }
  // Moved out and cleared before applying, so the parked frame is used once.
  auto [pose, placement] = std::move(*waiting_);
  waiting_.reset();
  applyPose(pose, placement, false);
}

void FrameViewModel::resized() {
  if (mode_.kind == FrameModeKind::native) nativeLayout();
}

void FrameViewModel::setButtonHover(int index, bool on) {
  if (index < 0 || size_t(index) >= hover_.size()) return;
  double from = hover_[index];
  double to = on ? 1 : 0;
  if (from == to) return;
  double now = view_.mediaTime ? view_.mediaTime() : 0;
  // The duration shrinks with the distance left: from 0.25 to 1 with hoverMs 200 it is 0.75 × 200
  // / 1000 = 0.15 seconds. Starting at the current amount avoids a jump when the direction
  // reverses midway.
  hoverTransitions_[index] = {from, to, now, std::fabs(to - from) * art_.sideButton.hoverMs / 1000};
  if (!hoverRunning_) {
    hoverRunning_ = true;
    if (view_.hoverLink) view_.hoverLink(true);
  }
}

void FrameViewModel::stepHover() {
  double now = view_.mediaTime ? view_.mediaTime() : 0;
  for (auto it = hoverTransitions_.begin(); it != hoverTransitions_.end();) {
    const auto& t = it->second;
    // The floor on the duration avoids dividing by zero when hoverMs is 0.
    double p = std::min(1.0, (now - t.start) / std::max(t.duration, 0.000001));
    if (size_t(it->first) < hover_.size()) hover_[it->first] = t.from + (t.to - t.from) * hoverEase(p);
    // erase returns the following entry, which keeps the loop valid while finished transitions are
    // removed.
    it = p >= 1 ? hoverTransitions_.erase(it) : std::next(it);
  }
  if (pose_ && placement_ && view_.renderButtons) view_.renderButtons();
  if (hoverTransitions_.empty() && hoverRunning_) {
    hoverRunning_ = false;
    if (view_.hoverLink) view_.hoverLink(false);
  }
}

// True means a page frame was adopted or parked for later; every other message answers false, even
// when it was acted on.
bool FrameViewModel::handleBody(const nlohmann::json& body) {
  const auto& type = member(body, "type");
  if (!type.is_string()) return false;
  const auto& name = type.get_ref<const std::string&>();
  if (name == "boot") {
    if (mode_.kind != FrameModeKind::steppedAside) {
      mode_ = {FrameModeKind::native, 0};
      nativeLayout();
    }
  } else if (name == "web-shown") {
    const auto& sequence = member(body, "sequence");
    // The sequence must match the current handover: if 5 is pending, a late "web-shown" for 4 does
    // not hide the frame.
    if (mode_.kind == FrameModeKind::handingOver && sequence.is_number_integer() &&
        sequence.get<std::int64_t>() == mode_.sequence)
      setHidden(true);
  } else if (name == "painted") {
    const auto& at = member(body, "at");
    if (at.is_number() && view_.log) {
      char line[96];
      // "at" is in milliseconds but the start is in seconds: 12500 with a start of 12 prints 500.
      std::snprintf(line, sizeof line, "[frame] page device frame at %.0f ms",
                    at.get<double>() - view_.processStartSeconds * 1000);
      view_.log(line);
    }
  } else if (name == "hover") {
    const auto& index = member(body, "index");
    const auto& on = member(body, "on");
    // The index is clamped while still 64 bits wide, so a huge value cannot wrap into a valid
    // button; negatives become -1, which setButtonHover rejects.
    if (index.is_number_integer() && on.is_boolean())
      setButtonHover(int(std::clamp<std::int64_t>(index.get<std::int64_t>(), -1, 1 << 20)), on.get<bool>());
  } else if (name == "frame") {
    return frameMessage(body);
  }
  return false;
}

bool FrameViewModel::frameMessage(const nlohmann::json& body) {
  const auto& sequenceValue = member(body, "sequence");
  std::int64_t sequence = sequenceValue.is_number_integer() ? sequenceValue.get<std::int64_t>() : 0;
  const auto& model = member(body, "model");
  if (!model.is_string()) {
    // Without a model, a native frame stays as it is; only an adopted or departing one moves to
    // handing over under this sequence.
    if (mode_.kind == FrameModeKind::adopted || mode_.kind == FrameModeKind::handingOver)
      mode_ = {FrameModeKind::handingOver, sequence};
    return false;
  }
  const auto& bezels = member(body, "bezels");
  const auto& poseName = member(body, "pose");
  // Bezels are off only for an explicit false; a missing or mistyped value counts as on.
  std::string key = poseKey(!(bezels.is_boolean() && !bezels.get<bool>()),
                            poseName.is_string() ? poseName.get<std::string>() : std::string());
  if (mode_.kind == FrameModeKind::steppedAside) {
    waiting_.reset();
    return false;
  }
  auto pose = findPose(art_, model.get<std::string>(), key);
  auto size = numbers(member(body, "size"), 2, false);
  auto layout = numbers(member(body, "layout"), 2, true);
  auto translate = numbers(member(body, "translate"), 2, true);
  auto offset = numbers(member(body, "offset"), 2, true);
  auto viewport = numbers(member(body, "viewport"), 2, false);
  const auto& scale = member(body, "scale");
  auto [width, height] = view_.size ? view_.size() : std::pair{0.0, 0.0};
  // Requires the key to be present and null. member() cannot tell that from an absent key.
  bool posture = body.is_object() && body.contains("posture") && body["posture"].is_null();
  // Every condition must hold for adoption. Sizes are compared exactly, so a frame laid out for an
  // earlier view size is turned down and handed over instead.
  bool adopted = member(body, "rest") == true && posture && pose && size && (*size)[0] == trunc64(pose->width) &&
                 (*size)[1] == trunc64(pose->height) && layout && translate && offset && scale.is_number() &&
                 viewport && (*viewport)[0] == width && (*viewport)[1] == height;
  if (!adopted) {
    mode_ = {FrameModeKind::handingOver, sequence};
    waiting_.reset();
    return false;
  }
  mode_ = {FrameModeKind::adopted, 0};
  Placement placement{round64((*layout)[0]), round64((*layout)[1]), (*translate)[0],      (*translate)[1],
                      scale.get<double>(),   round64((*offset)[0]), round64((*offset)[1])};
  // Content is held at another size, so the pose is parked for contentReleased. The answer is
  // already true, though nothing has been redrawn yet.
  if (held_ && (held_->first != width || held_->second != height)) {
    waiting_ = std::pair{*pose, placement};
    return true;
  }
  waiting_.reset();
  applyPose(*pose, placement, false);
  return true;
}

FrameMessages::FrameMessages(FrameViewModel* model) : state_(std::make_shared<State>()) { state_->model = model; }

void FrameMessages::receive(const nlohmann::json& body, const AfterPresentation& afterPresentation,
                            std::function<void(bool)> reply) {
  const auto& type = member(body, "type");
  // The state holds the lasting reference to the token; dropping it makes the pending callback's
  // lock fail.
  if (type == "frame" || type == "boot") state_->adoption.reset();  // a waiting frame is thereby answered false
  if (type == "frame" && member(body, "rest") == true) {
    auto token = std::make_shared<int>(0);
    state_->adoption = token;
    // Weak references let the callback notice that this object has gone or a newer message has
    // replaced the frame.
    std::weak_ptr<State> weak = state_;
    std::weak_ptr<int> weakToken = token;
    // Shared because both the callback and the not-scheduled path below may need to answer.
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(reply));
    bool scheduled = afterPresentation && afterPresentation([weak, weakToken, body, shared] {
                       auto state = weak.lock();
                       auto token = weakToken.lock();
                       if (!state || !token || state->adoption != token) {
                         (*shared)(false);
                         return;
                       }
                       state->adoption.reset();
                       (*shared)(state->model ? state->model->handleBody(body) : false);
                     });
    // No callback was accepted, so the reply is given here and the token withdrawn.
    if (!scheduled) {
      state_->adoption.reset();
      (*shared)(false);
    }
    return;
  }
  reply(state_->model ? state_->model->handleBody(body) : false);
}

}  // namespace tarvo::frame
