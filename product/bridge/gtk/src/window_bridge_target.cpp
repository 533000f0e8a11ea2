/*
 * Serves the bridge's window requests either on the GTK window or through the controller's hooks.
 * Each call checks that its window or hook is there first, so a request arriving after the window
 * has closed is harmless to the window methods.
 */
#include "tarvo/product/bridge/window_bridge_target.h"

#include "tarvo/product/bridge/bridge_web_page.h"

namespace tarvo {

WindowBridgeTarget::WindowBridgeTarget(GtkWindow* window, Hooks hooks) : window_(window), hooks_(std::move(hooks)) {
  // Sets window_ to null when the window is destroyed, which the checks below rely on.
  if (window_) g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

WindowBridgeTarget::~WindowBridgeTarget() {
  if (window_) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

bool WindowBridgeTarget::gridMode() const { return hooks_.gridMode && hooks_.gridMode(); }

nlohmann::json WindowBridgeTarget::liveState() const {
  // An empty object, not null, so callers still get a dictionary.
  return hooks_.liveState ? hooks_.liveState() : nlohmann::json::object();
}

bool WindowBridgeTarget::offersPersonalHomeApps() const {
  return hooks_.offersPersonalHomeApps && hooks_.offersPersonalHomeApps();
}

std::optional<double> WindowBridgeTarget::measuredPPI() const {
  // Once the window is gone, the measurement falls back to the default display's first monitor.
  return screenPointsPerInch(window_ ? GTK_WIDGET(window_) : nullptr);
}

void WindowBridgeTarget::focus() {
  if (hooks_.activate) hooks_.activate();
  else if (window_) gtk_window_present(window_);
}

void WindowBridgeTarget::minimize() {
  if (window_) gtk_window_minimize(window_);
}

void WindowBridgeTarget::toggleFullScreen() {
  if (!window_) return;
  // Asks GTK for the current state instead of keeping a flag, so changes made outside the bridge
  // count.
  if (gtk_window_is_fullscreen(window_)) gtk_window_unfullscreen(window_);
  else gtk_window_fullscreen(window_);
}

void WindowBridgeTarget::closeWindow() {
  if (hooks_.closeWindow) hooks_.closeWindow();
}

void WindowBridgeTarget::setStayOnTop(bool stayOnTop) {
  if (hooks_.setStayOnTop) hooks_.setStayOnTop(stayOnTop);
}

void WindowBridgeTarget::setDarkAppearance(bool dark) {
  if (hooks_.setDarkAppearance) hooks_.setDarkAppearance(dark);
}

void WindowBridgeTarget::showDevtools(bool show) {
  if (hooks_.showDevtools) hooks_.showDevtools(show);
}

bool WindowBridgeTarget::captureScreen(bool toClipboard, DesktopBridgeReply reply) {
  // On false the reply has not been called, and answering stays with the caller; on true the hook
  // has taken it over.
  if (!hooks_.captureScreen) return false;
  hooks_.captureScreen(toClipboard, std::move(reply));
  return true;
}

}  // namespace tarvo
