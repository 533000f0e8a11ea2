#pragma once
// The desktop bridge of one simulator window: the runtime page's requests arrive here with the
// facts about the frame that sent them, pass the trust rule, and are dispatched through the method
// table; events go back to the page as calls of tarvoDesktop.emit. Main thread only.

#include "tarvo/product/bridge/bridge_types.h"
#include "tarvo/product/bridge/bridge_window.h"
#include "tarvo/product/bridge/document_routes.h"
#include "tarvo/product/url_rules.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo {

// Where the bridge's scripts go: the page web view's user content and the page itself.
class BridgePage {
 public:
  virtual ~BridgePage() = default;
  // Removes the previous bridge script (other user scripts stay, in their order) and adds this
  // one, injected at document start into the main frame only.
  virtual void replaceBridgeScript(const std::string& source) = 0;
  // Evaluates a script in the page without waiting for it; errors are ignored. It runs only in
  // a main-frame document whose origin is `origin` (as location.origin spells it) when it gets
  // there, so a page that is shown instead of the trusted one never sees it.
  virtual void evaluate(const std::string& script, const std::string& origin) = 0;
  // The origin whose documents the page's clipboard switches serve (empty: none). Every other
  // document of the page reads the clipboard only right after its user's input. Told before the
  // load it is for, so the first script of that load finds it.
  virtual void setTrustedOrigin(const std::string& origin) = 0;
  // Takes one new window from the page's allowance (one per input of the user's, a few per
  // load); none when it may open, else why not. `gesture`: the engine says the request answers
  // the user.
  virtual std::optional<std::string> takePopup(bool gesture) = 0;
};

class DesktopBridge {
 public:
  // Serves one method of the table for which this class has no behaviour of its own.
  using MethodHandler = std::function<void(const std::optional<nlohmann::json>& value, DesktopBridgeReply reply)>;

  DesktopBridge(BridgeWindow& window, BridgeServices services);
  DesktopBridge(const DesktopBridge&) = delete;
  DesktopBridge& operator=(const DesktopBridge&) = delete;
  ~DesktopBridge();

  // The page the bridge talks to; null detaches it (events then go nowhere).
  void setPage(BridgePage* page) { page_ = page; }
  // The runtime page's URL: its origin is the only trusted one. Set here it counts at once.
  void setLaunchURL(std::optional<std::string> url) {
    launchURL_ = std::move(url);
    expectedLaunchURL_.reset();
  }
  const std::optional<std::string>& launchURL() const { return launchURL_; }
  // The launch URL the window is about to load: the next bridge script is built for it, but it
  // is trusted only once a document of its origin has committed in the page (`documentCommitted`).
  // Until then the trusted origin stays the one of the document shown, so a load that is
  // cancelled or never answers makes nothing trusted.
  void expectLaunchURL(const std::optional<std::string>& url);
  // The page web view committed a main-frame document with this URL.
  void documentCommitted(const std::string& url);

  // Installs the handler of a table method served elsewhere (sign-in, agent link, command-line
  // tool, home-screen apps, menus, window geometry and device state). Until one is installed the
  // method answers "unsupported desktop method". False for names outside the table and for the
  // methods this class serves itself.
  bool setMethodHandler(std::string_view name, MethodHandler handler);

  // Before every load of the runtime page: cancels web sign-in sessions, closes the browser
  // windows opened through the bridge and installs a freshly built bridge script. The settings
  // and bridge-port files are read on the settings thread; `ready` runs on the main loop once the
  // script is in place (not at all when the bridge is gone by then), so the load goes after it.
  void prepareNavigation(std::function<void()> ready = nullptr);

  // One request. `body` is the posted value, none when it could not be read.
  void handleMessage(const BridgeFrame& frame, const std::optional<nlohmann::json>& body, DesktopBridgeReply reply);

  // Sends one event to this window's page.
  void emit(const std::string& name, const std::optional<nlohmann::json>& value);
  // Runs a script of the window's (a menu action) in the page, when it shows a trusted document.
  void evaluateInTrustedPage(const std::string& script);
  // Sends the event to every live bridge.
  static void broadcast(const std::string& name, const std::optional<nlohmann::json>& value);

  // Appends the message to the failure log (desktop/crash.log); failures to write are silent.
  static void logFailure(const std::string& message);

  // Closes the browser windows opened through the bridge, without "browser-window-closed" events.
  void closeBrowserWindows();
  // Leaves the live set (no more broadcasts) and closes the browser windows.
  void close();

  bool hasBrowserWindow(const std::string& id) const { return browserWindows_.contains(id); }

 private:
  void dispatch(const BridgeFrame& frame, DocumentKind kind, const std::string& method,
                const std::optional<nlohmann::json>& value, DesktopBridgeReply reply);
  void run(const BridgeFrame& frame, std::string_view method, const std::optional<nlohmann::json>& value,
           DesktopBridgeReply reply);
  bool privilegedURL(const std::optional<std::string>& url) const;
  bool privilegedOrigin() const;
  void openBrowserWindow(const BridgeFrame& frame, const std::optional<nlohmann::json>& value,
                         DesktopBridgeReply reply);
  void closeBrowserWindow(const std::string& id);
  void openExternal(const std::optional<nlohmann::json>& value, DesktopBridgeReply reply);
  void openWindow(const std::optional<nlohmann::json>& value, DesktopBridgeReply reply);

  BridgeWindow& window_;
  BridgeServices services_;
  BridgePage* page_ = nullptr;
  std::optional<std::string> launchURL_;
  std::optional<std::string> expectedLaunchURL_;
  // Simulator windows asked for by the documents of this page since its last load.
  int windowsOpened_ = 0;
  std::map<std::string, MethodHandler, std::less<>> handlers_;
  BrowserWindowList ownBrowserWindows_;
  BrowserWindowList& browserWindows_;  // the window model's, or ownBrowserWindows_
  // Lets callbacks of windows that outlive this bridge see that it is gone.
  std::shared_ptr<DesktopBridge*> self_;
  bool live_ = true;
};

// Merges the object into config.json (its "settings" one level deep, other keys replaced whole),
// writes it and broadcasts "config-changed"; the stored object, or none when the write failed.
std::optional<nlohmann::json> writeConfig(const nlohmann::json& object);

// The host of a URL names this machine's loopback interface: 127.0.0.1, localhost or [::1].
bool loopbackOrigin(const std::optional<std::string>& url);

// How many browser windows one page may hold open, and how many simulator windows one loaded
// page may ask for.
inline constexpr int maxBrowserWindowsPerPage = 4;
inline constexpr int maxWindowsOpenedPerPage = 4;

}  // namespace tarvo
