#pragma once
// What the application delegate uses of a simulator window controller and of its device model.
// The window controller and the device model implement these; tests use small fakes.

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

#include "tarvo/page/page_geometry.h"

namespace tarvo {

// A window rectangle in screen points, origin at the bottom left of the main screen.
// A window rectangle in screen points (the page chrome's rectangle type).
using WindowFrame = page::PageRect;

// The device model of one simulator window.
class DeviceModel {
 public:
  virtual ~DeviceModel() = default;

  virtual std::optional<std::string> launchURL() const = 0;
  virtual std::string profile() const = 0;
  virtual bool personalHome() const = 0;
  virtual void setPersonalHome(bool personalHome) = 0;
  // The model whose menus the menu bar shows.
  virtual bool ownsMenu() const = 0;
  virtual nlohmann::json deviceState() const = 0;
  // A sign-in callback URL; answers whether it was expected.
  virtual bool handleAuthURL(const std::string& url) = 0;
  virtual void installMenu() = 0;
  virtual void performAction(const std::string& name, const nlohmann::json& payload) = 0;
  virtual void close() = 0;

  // The model's request for another window: (URL or none, profile, ephemeral).
  using OpenWindow =
      std::function<void(const std::optional<std::string>& url, const std::string& profile, bool ephemeral)>;
  virtual void setOpenWindow(OpenWindow openWindow) = 0;
};

// One simulator window controller.
class WindowController {
 public:
  virtual ~WindowController() = default;

  virtual DeviceModel& product() = 0;
  // The page web view's current URL.
  virtual std::optional<std::string> currentURL() const = 0;

  virtual bool hasWindow() const = 0;
  // The window lives in the single-window grid.
  virtual bool gridMode() const = 0;
  virtual WindowFrame frame() const = 0;
  // Sets the window frame and redraws it.
  virtual void setFrame(const WindowFrame& frame) = 0;
  // Places a window that opens beside others: `place` gets the frame the device's size gives the
  // window and answers where it goes. A window not sized yet is placed when it is, instead of
  // going back to its profile's saved bounds.
  virtual void placeBesideOthers(const std::function<WindowFrame(const WindowFrame& sized)>& place) {
    setFrame(place(frame()));
  }
  // Visible frame of the window's screen, or of the main screen when it is on none.
  virtual WindowFrame screenVisibleFrame() const = 0;
  // Brings the window forward.
  virtual void showWindow() = 0;

  virtual std::optional<std::string> projectKey() const = 0;
  virtual void setProjectKey(const std::optional<std::string>& key) = 0;
  virtual std::optional<std::string> pendingRuntimeURL() const = 0;
  virtual void setPendingRuntimeURL(const std::optional<std::string>& url) = 0;
  virtual void setSplashLoading(bool loading) = 0;
  virtual int ownerPid() const = 0;
  virtual void setOwner(int pid) = 0;
  virtual std::optional<std::string> deviceOverride() const = 0;
  virtual void setDeviceOverride(const std::optional<std::string>& device) = 0;

  virtual void loadRuntimeURL(const std::string& url) = 0;
  virtual void showSplash(const std::string& title, const std::string& detail) = 0;
  // Closes the window's compositor.
  virtual void closeCompositor() = 0;

  // Called once when the window has closed (the controller's "DesktopHostClosed").
  virtual void setClosedHandler(std::function<void()> closed) = 0;
};

}  // namespace tarvo
