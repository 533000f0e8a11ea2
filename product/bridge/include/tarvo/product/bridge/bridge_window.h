#pragma once
// What the desktop bridge asks of the simulator window it serves. The window model implements
// BridgeWindow; BridgeServices are the application-wide operations the general methods reach.
// Everything is called on the main thread.

#include "tarvo/product/bridge/bridge_types.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tarvo {

class BridgeWindow {
 public:
  virtual ~BridgeWindow() = default;

  // The window belongs to the single-window grid.
  virtual bool gridMode() const = 0;
  // The live device state dictionary ("device", "posture", "scale", "bezels", …).
  virtual nlohmann::json liveState() const = 0;
  // The window shows a personal home, whose apps (from config.json) the page's seed lists.
  virtual bool offersPersonalHomeApps() const = 0;
  // Points per inch of the window's screen; none when the display reports no physical size.
  virtual std::optional<double> measuredPPI() const = 0;

  // "focus": the activate hook when set, else make the window key and bring it to the front.
  virtual void focus() = 0;
  virtual void minimize() = 0;
  virtual void toggleFullScreen() = 0;
  // performAction("close-window") without payload.
  virtual void closeWindow() = 0;
  virtual void setStayOnTop(bool stayOnTop) = 0;
  virtual void setDarkAppearance(bool dark) = 0;
  virtual void showDevtools(bool show) = 0;
  // The captureScreen hook: true copies the device screen to the clipboard, false writes a file.
  // Answers through the reply; false when the window has no capture hook.
  virtual bool captureScreen(bool toClipboard, DesktopBridgeReply reply) = 0;
};

// A browser window opened through the bridge. Dropping the handle leaves the window open.
class BrowserWindowHandle {
 public:
  virtual ~BrowserWindowHandle() = default;
  virtual void close() = 0;
};

// Browser windows of one simulator window by their key; each value closes its window. The window
// model keeps the list (its teardown closes them), the bridge fills it.
using BrowserWindowList = std::map<std::string, std::function<void()>>;

struct BridgeServices {
  // The window's browser-window list; unset, the bridge keeps one of its own.
  BrowserWindowList* browserWindows = nullptr;
  // The install step the updater handed over; nothing when no update waits.
  std::function<void()> installPendingUpdate;
  // Opens the URL in the user's browser; false when the system refused.
  std::function<bool(const std::string& url)> openExternalURL;
  // Hands a tarvo://dev URL to the application, which opens a simulator window for it.
  std::function<void(const std::string& url)> openLaunchURL;
  // Opens a browser window; `closed` runs when the user or its page closed it. Null when it
  // could not be opened. Sizes of 0 take the window's defaults.
  std::function<std::unique_ptr<BrowserWindowHandle>(const std::string& url, std::function<void()> closed, double width,
                                                     double height)>
      openBrowserWindow;
  // Server discovery through the daemon (see server_scan.h).
  std::function<void(DesktopBridgeReply reply)> scanServers;
  // The window's web authentication host: handles one request, and cancels every pending session.
  std::function<void(const nlohmann::json& request, DesktopBridgeReply reply)> webAuthentication;
  std::function<void()> cancelWebAuthentication;
  // Whether the window offers the user's own home-screen apps; unset means it does not.
  std::function<bool()> personalHome;
  // The origin the daemon serves the runtime page from, when known.
  std::function<std::optional<std::string>()> runtimeOrigin;
};

}  // namespace tarvo
