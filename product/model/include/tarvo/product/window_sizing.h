#pragma once
// What sizing a simulator window needs of the window and of the window-size script. The window
// model applies the script's sizes through these; the window controller supplies the window,
// tests supply fakes.

#include "tarvo/page/page_geometry.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvo {

// A screen as sizing sees it: its visible frame (screen points, bottom-left origin), backing
// scale and density in points per inch (0 when unknown).
struct SizingScreen {
  page::PageRect visibleFrame;
  double scale = 1;
  double ppi = 0;
};

class SizingWindow {
 public:
  virtual ~SizingWindow() = default;
  virtual page::PageRect frame() const = 0;
  // The window's screen, or the main screen when it is on none.
  virtual SizingScreen screen() const = 0;
  // Visible frames of every screen.
  virtual std::vector<page::PageRect> screenVisibleFrames() const = 0;
  virtual void setSizeLimits(double minWidth, double minHeight, double maxWidth, double maxHeight) = 0;
  // Moves and sizes the window in one step, the page content held still meanwhile.
  virtual void moveTo(const page::PageRect& frame) = 0;
  // Sets the frame and displays at once.
  virtual void setFrame(const page::PageRect& frame) = 0;
  // The window is on the floating level (stay on top).
  virtual bool floating() const = 0;
  // The window system shows the frame last asked for: the window is mapped with its real size and
  // no move or resize is on its way. Only such a frame is worth saving.
  virtual bool settled() const { return true; }
  // Calls `then` once the window has settled (at once when it has); never after the window is gone.
  virtual void whenSettled(std::function<void()> then) { then(); }
};

// The window-size script's calls that sizing uses.
struct SizingScript {
  std::function<std::optional<nlohmann::json>(const nlohmann::json& state, const nlohmann::json& screen)> size;
  std::function<bool(const nlohmann::json& change)> postureResize;
  // tarvoDesktopDeviceSettingDefaults(): the settings a reset starts from.
  std::function<std::optional<nlohmann::json>()> settingDefaults;
  // tarvoDesktopValidDevice(device).
  std::function<bool(const std::string& device)> validDevice;
};

// The process's window-size script.
SizingScript processSizingScript();

// The largest finite single-precision value: "no maximum" for a window's size.
inline constexpr double unlimitedWindowSize = 3.4028234663852886e38;

// The rectangle of the given size centred on the frame's centre.
page::PageRect centredOn(const page::PageRect& frame, double width, double height);

// The frame enlarged, never shrunk, so that a device of the needed size fits while it turns: on
// each axis the difference is split evenly and rounded up; the centre stays.
page::PageRect enlargedForTurn(const page::PageRect& frame, double neededWidth, double neededHeight);

// Saved bounds worth restoring: at least 200 by 200 and fitting some screen's visible frame (in
// size and overlapping it); answers that rectangle pulled inside that screen.
std::optional<page::PageRect> restorableBounds(const nlohmann::json& bounds,
                                               const std::vector<page::PageRect>& screens);

}  // namespace tarvo
