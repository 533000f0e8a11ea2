#pragma once
// The bridge's window on a GTK window: focus, minimize and full screen act on the window itself,
// the screen's points per inch come from its monitor, and everything the window model owns
// (device state, stay-on-top, appearance, devtools, capture, the close action) goes through hooks
// the window controller sets. A hook that is not set does nothing.

#include "tarvo/product/bridge/bridge_window.h"

#include <gtk/gtk.h>

#include <functional>

namespace tarvo {

class WindowBridgeTarget final : public BridgeWindow {
 public:
  struct Hooks {
    std::function<bool()> gridMode;
    std::function<nlohmann::json()> liveState;
    std::function<bool()> offersPersonalHomeApps;
    // "focus" calls this instead of raising the window when it is set.
    std::function<void()> activate;
    std::function<void()> closeWindow;
    std::function<void(bool)> setStayOnTop;
    std::function<void(bool)> setDarkAppearance;
    std::function<void(bool)> showDevtools;
    std::function<void(bool toClipboard, DesktopBridgeReply reply)> captureScreen;
  };

  // Holds the window weakly; after it is gone the window methods do nothing.
  WindowBridgeTarget(GtkWindow* window, Hooks hooks);
  WindowBridgeTarget(const WindowBridgeTarget&) = delete;
  WindowBridgeTarget& operator=(const WindowBridgeTarget&) = delete;
  ~WindowBridgeTarget() override;

  bool gridMode() const override;
  nlohmann::json liveState() const override;
  bool offersPersonalHomeApps() const override;
  std::optional<double> measuredPPI() const override;
  void focus() override;
  void minimize() override;
  void toggleFullScreen() override;
  void closeWindow() override;
  void setStayOnTop(bool stayOnTop) override;
  void setDarkAppearance(bool dark) override;
  void showDevtools(bool show) override;
  bool captureScreen(bool toClipboard, DesktopBridgeReply reply) override;

 private:
  GtkWindow* window_;
  Hooks hooks_;
};

}  // namespace tarvo
