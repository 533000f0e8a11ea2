// What a device frame view decides, without the view: who places the device (the view itself or
// the page), the pose and placement it draws, the page's frame messages with their adoption rule,
// held content and side-button hover. The view draws what this says and tells it its size.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "frame_art.h"

namespace tarvo::frame {

enum class FrameModeKind { native, adopted, handingOver, steppedAside };

struct FrameMode {
  FrameModeKind kind = FrameModeKind::native;
  std::int64_t sequence = 0;  // of handingOver
  bool operator==(const FrameMode&) const = default;
};

struct HoverTransition {
  double from = 0, to = 0, start = 0, duration = 0;
};

// The cubic timing curve with control points (0.25, 0.1) and (0.25, 1), solved by bisection.
double hoverEase(double progress);

class FrameViewModel {
 public:
  // What the model asks of its view.
  struct View {
    // Bounds of the view in points.
    std::function<std::pair<double, double>()> size;
    // Redraws all layers; `showScreen` shows the placeholder with its spinner.
    std::function<void(bool showScreen)> render;
    // Redraws the buttons layer only (a hover step).
    std::function<void()> renderButtons;
    std::function<void(bool hidden)> setHidden;
    std::function<bool()> screenShown;
    // Starts or stops the hover display link.
    std::function<void(bool running)> hoverLink;
    std::function<double()> mediaTime;
    // One diagnostic line (without its newline).
    std::function<void(const std::string& line)> log;
    // Seconds since 1970 now, and when this process started.
    std::function<double()> epochSeconds;
    double processStartSeconds = 0;
  };

  FrameViewModel(const Art& art, std::function<nlohmann::json()> state, View view);

  // The device from the window's state, centred at the largest scale that fits.
  void nativeLayout();
  // Installs a pose and placement, redrawing only when something visible changed.
  void applyPose(const Pose& pose, const Placement& placement, bool showScreen);
  void stepAside();
  void contentHeld(double width, double height);
  void contentReleased();
  // Runs the native layout when the view decides the geometry itself.
  void resized();
  void setButtonHover(int index, bool on);
  // One hover animation frame; the buttons layer is redrawn.
  void stepHover();

  // A page message body handled now: the reply.
  bool handleBody(const nlohmann::json& body);

  const Art& art() const { return art_; }
  const FrameMode& mode() const { return mode_; }
  const std::optional<Pose>& pose() const { return pose_; }
  const std::optional<Placement>& placement() const { return placement_; }
  const std::vector<double>& hover() const { return hover_; }
  bool hidden() const { return hidden_; }
  bool waiting() const { return waiting_.has_value(); }

 private:
  bool frameMessage(const nlohmann::json& body);
  void setHidden(bool hidden);
  void logShown();

  Art art_;
  std::function<nlohmann::json()> state_;
  View view_;
  FrameMode mode_;
  std::optional<Pose> pose_;
  std::optional<Placement> placement_;
  std::vector<double> hover_;
  std::map<int, HoverTransition> hoverTransitions_;
  bool hoverRunning_ = false;
  bool shownLogged_ = false;
  bool hidden_ = false;
  std::optional<std::pair<double, double>> held_;
  std::optional<std::pair<Pose, Placement>> waiting_;
};

// The page's channel into a frame view: at-rest "frame" messages wait for the page's next
// presentation, and only the newest of them can be adopted; the others are answered false.
class FrameMessages {
 public:
  // `afterPresentation` runs its callback once the page has presented its next frame; false when
  // the page (its web view) is gone.
  using AfterPresentation = std::function<bool(std::function<void()>)>;

  explicit FrameMessages(FrameViewModel* model);
  // Answers through `reply` exactly once.
  void receive(const nlohmann::json& body, const AfterPresentation& afterPresentation, std::function<void(bool)> reply);
  // The view is gone: later messages are answered false.
  void detach() { state_->model = nullptr; }

 private:
  struct State {
    FrameViewModel* model = nullptr;
    // The one at-rest "frame" message waiting for a presentation.
    std::shared_ptr<int> adoption;
  };
  // Deferred answers hold this weakly: they see when the channel is gone.
  std::shared_ptr<State> state_;
};

}  // namespace tarvo::frame
