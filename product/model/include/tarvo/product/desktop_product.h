#pragma once
// The model of one simulated device window: its live device state, profile and website data
// store, the launch URL and the origin it trusts, and its orderly teardown. Main thread only.

#include "tarvo/dispatch/timer.h"
#include "tarvo/page/page_geometry.h"
#include "tarvo/product/page_configuration.h"
#include "tarvo/product/menu_tree.h"
#include "tarvo/product/website_stores.h"
#include "tarvo/product/window_motion.h"
#include "tarvo/product/window_sizing.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>

namespace tarvo {

// Steps of the teardown that belong to the window's other components (sign-in, devtools, animations,
// passthrough, agent link); each component sets its own step. Run in the order of `close`.
struct ProductTeardown {
  std::function<void()> cancelWebAuthentication;
  std::function<void()> closeDevtoolsPanel;
  std::function<void()> cancelFrameAnimation;
  std::function<void()> endMousePassthrough;
  std::function<void()> cancelSignInSessions;
  std::function<void()> cancelAgentSocket;  // close code 1000, no reason
};

// How the model reaches its window and the window's other components (bridge events, menus, sizing);
// each is set by the component that owns it, and an unset one is skipped.
struct ProductLinks {
  std::function<void(const std::string& event, const nlohmann::json& value)> emit;
  std::function<void()> installMenu;
  std::function<void(const std::string& action, const nlohmann::json& payload)> performAction;
  std::function<void()> saveWindowState;
  // Rebuilds the desktop bridge's seed before the page loads again; calls back once it is in place.
  std::function<void(std::function<void()> ready)> prepareNavigation;
  // Floating (above normal windows) or normal.
  std::function<void(bool floating)> setWindowFloating;
  std::function<bool()> windowIsKey;
  // Brings the window to the front as the key window.
  std::function<void()> showWindow;
  // Ends a window-frame gesture in progress.
  std::function<void()> endGesture;
};

// What the window's actions need of the window, the page and the system; each is set by whoever
// owns it, and an action whose hook is unset does nothing.
struct ProductActionHooks {
  std::function<void()> terminate;
  std::function<void(const std::string& text)> copyText;
  std::function<void()> minimize;
  std::function<void()> reloadPage;
  // Evaluates a script in the page without waiting for a result.
  std::function<void(const std::string& script)> evaluate;
  // A capture of the page: to the clipboard or a file; the completion gets an error or none.
  std::function<void(bool toClipboard, std::function<void(std::optional<std::string> error)>)> captureScreen;
  // Website data of the page's store: `data` is "caches", "local-storage", "indexeddb",
  // "service-workers" or "all"; the completion gets an error or none.
  std::function<void(const std::string& data, const std::string& kind, std::function<void(std::optional<std::string>)>)>
      clearData;
  std::function<void(const std::string& folder)> openFolder;
  // Merges {"settings": ...} into config.json; false when it could not be written.
  std::function<bool(const nlohmann::json& settings)> writeSettings;
  std::function<bool()> windowFloating;
  // The grid's command for one of its simulators.
  std::function<void(const std::string& verb, int index)> simulatorCommand;
  // Asks the user to confirm ("erase-all", "profile-clear", "profile-delete"); `confirmed` runs on yes.
  std::function<void(const std::string& action, std::function<void()> confirmed)> confirm;
};

// A running display link or timer: dropping it stops it, also from inside its own call.
class Ticking {
 public:
  virtual ~Ticking() = default;
};
using TickingHandle = std::unique_ptr<Ticking>;

struct ScreenPoint {
  double x = 0;
  double y = 0;
};

// What moving, animating and resizing the window needs of the window and the system; set by the
// window controller (tests set fakes). An unset hook does nothing.
struct WindowMotionHooks {
  // Calls `step` every display frame with the frame's target time (seconds on the media clock)
  // until the handle is dropped.
  std::function<TickingHandle(std::function<void(double now)> step)> displayLink;
  // Calls `fire` once after `seconds` unless the handle is dropped first.
  std::function<TickingHandle(double seconds, std::function<void()> fire)> after;
  // Seconds on the media clock (the display links' clock), and since 1970.
  std::function<double()> mediaTime;
  std::function<double()> epochSeconds;
  // The mouse in screen points (bottom-left origin), and whether its primary button is down.
  std::function<std::optional<ScreenPoint>()> mouseLocation;
  std::function<bool()> primaryButtonDown;
  // A system window drag from the last press.
  std::function<void()> performWindowDrag;
  // "back" or "front" among the application's visible windows of the same level.
  std::function<void(const std::string& order)> orderAmongAppWindows;
  // The window's shadow follows the page's shape again.
  std::function<void()> invalidateShadow;
  // An opaque dark window, or a clear one.
  std::function<void(bool solid)> setSolid;
  // The custom window frame stays hidden while suspended.
  std::function<void(bool suspended)> suspendWindowFrame;
  // Inside the grid: the frame of the web view's container in the window.
  std::function<std::optional<page::PageRect>()> tileFrame;
  std::function<std::uint64_t()> windowNumber;
  // The single-window grid's layout options ({"rows", "columns", "gap"}).
  std::function<void(const nlohmann::json& options)> setGridLayout;
  std::function<void()> installMenu;
  std::function<void()> positionDevtools;
  std::function<void()> retargetDevtools;
  // Where the window takes the mouse while passthrough is on (page points, top-left origin):
  // none gives the whole window back its mouse events.
  std::function<void(const std::optional<std::vector<page::PageRect>>& region)> setInputRegion;
  // The custom frame's zone along the window edge that keeps its mouse events (page points).
  std::function<std::vector<page::PageRect>()> frameEdgeZone;
};

// Answers one window request: a result, or an error text.
using WindowMethodReply = std::function<void(nlohmann::json result, std::optional<std::string> error)>;

// The left-button press the window saw last.
struct WindowPress {
  double x = 0;
  double y = 0;
  std::uint32_t time = 0;
};

// One agent request waiting for its answer: its timeout and the reply (result, error text).
struct PendingAgentRequest {
  dispatch::Timer timer;
  std::function<void(const nlohmann::json& result, const std::optional<std::string>& error)> reply;
};

class DesktopProduct {
 public:
  // Everything a new window model needs from its surroundings.
  struct Setup {
    PageConfiguration& configuration;
    std::optional<std::string> url;
    std::string profile;
    bool ephemeral = false;
    DataStoreRemover removeDataStore = diskDataStoreRemover();
    // Sends one event to every window; the sign-in watch uses it when this model starts it.
    std::function<void(const std::string& name, const nlohmann::json& value)> broadcast;
  };

  // None when the sign-in folder cannot be made or watched, or the window's store cannot be
  // recorded.
  static std::unique_ptr<DesktopProduct> create(Setup setup);

  DesktopProduct(const DesktopProduct&) = delete;
  DesktopProduct& operator=(const DesktopProduct&) = delete;
  ~DesktopProduct();

  // Takes a launch or runtime URL and its query into the state.
  void adoptLaunchURL(const std::optional<std::string>& url);
  // The URL shares the launch URL's origin.
  bool allowsNavigation(const std::optional<std::string>& url) const;
  // "device", "orientation", "posture", "bezels" (null when the state lacks them), and
  // "landscapeSide" when the page URL asks for "left" or "right".
  nlohmann::json deviceState() const;
  // The area of the page web view (`bounds`, in its points) that captures take: the state's
  // "capture-rect" when it is a rectangle of finite numbers with a positive size, intersected
  // with the bounds; otherwise the bounds themselves.
  page::PageRect captureRect(const page::PageRect& bounds) const;
  std::optional<std::string> simulatorId() const;
  std::optional<std::string> launchIdentityName() const;

  // Tears the window model down; safe to call with any part absent, and more than once.
  void close();

  const std::string& profile() const { return profile_; }
  bool ephemeral() const { return ephemeral_; }
  const std::optional<std::string>& launchURL() const { return launchURL_; }
  nlohmann::json& state() { return state_; }
  const nlohmann::json& state() const { return state_; }
  bool closed() const { return closed_; }

  // The page's current URL (the web view's), when the window has one.
  std::function<std::optional<std::string>()> webURL;
  // The devtools product's inspected product (not owned).
  DesktopProduct* parentProduct = nullptr;
  // Pop-up browser windows by their key; each value closes its window.
  std::map<std::string, std::function<void()>> browserWindows;
  // Process groups of the running command-line tasks.
  std::set<pid_t> commands;
  // Agent requests by id.
  std::map<std::int64_t, PendingAgentRequest> pendingAgent;
  ProductTeardown teardown;

  // Takes all pop-up browser windows out of `browserWindows` and closes each.
  void closeBrowserWindows();

  // The window is the key window and, inside the grid, this is the active cell.
  bool ownsMenu() const;
  // Pauses or resumes the page's presentation and tells the page whether it is visible.
  void setPresentationPaused(bool paused);
  bool presentationPaused() const { return presentationPaused_; }
  // Floats the window above normal windows or not; new windows start with the last choice.
  void setStayOnTop(bool onTop);
  // The grid's commands: "show", "pause" (toggle), anything else copies the simulator id.
  void performSimulatorVerb(const std::string& verb);

  // Runs one named action of the menus, window-frame buttons, device menu or page
  // (product_actions.cpp); actions the desktop does not handle go to the page.
  void performAction(const std::string& name, const nlohmann::json& payload);
  ProductActionHooks actions;
  // The menu bar this window shows (product_menu.cpp): the page's templates once it sent some,
  // with the window's extras.
  MenuNode menuBar() const;
  // The grid's simulators for the Window menu; unset: this window alone.
  std::function<std::vector<SimulatorEntry>()> simulatorEntries;
  // The devtools panel of this window opens or closes (its owner sets this).
  std::function<void(bool show)> showDevtools;

  // Window sizing, window state and device turn (window_sizing.cpp).
  // `sizing` := the process's window-size script.
  void loadSizing();
  // Sizes the window from the current state through the window-size script.
  void updateWindowSize();
  // Takes a user resize of a free-aspect device into the state as its dynamic size, then saves.
  void keepWindowSize();
  // Writes this window's entry of desktop/window-state.json.
  void saveWindowState();
  // Enlarges the window so the turning device (needed size in points) fits.
  void beginDeviceTurn(double neededWidth, double neededHeight);
  void endDeviceTurn();
  // The window sizing acts on (set by the window controller; not owned), and the script calls.
  SizingWindow* sizingWindow = nullptr;
  SizingScript sizing;
  // The last metrics of the window-size script; none until a sizing got some.
  std::optional<nlohmann::json> metrics;
  // The saved bounds were considered (once per window).
  bool restoredBounds = false;
  // Window state is kept on disk: off for the windows of capture, eval and serve runs, which
  // keep nothing of the user's.
  bool keepsWindowState = true;
  // Places a window that opens beside others (a cascade) instead of restoring the saved bounds,
  // which may be those of a window still open: `place` gets the frame the device's size gave
  // the window and answers where it goes. Applied at once when the window was sized already.
  void placeInsteadOfRestoring(std::function<page::PageRect(const page::PageRect& sized)> place);
  bool turning = false;
  TickingHandle turnLink;
  std::function<page::PageRect(const page::PageRect& sized)> placement;
  // A save waits for the window to settle.
  bool savePending = false;

  // Window methods of the desktop bridge (window_methods.cpp): "solid", "drag", "resize",
  // "gesture-end", "grid-layout", "window-frame", "device-turn", "mouse-passthrough" and the
  // device state keys. False for other names.
  bool handlesWindowMethod(const std::string& name) const;
  void windowMethod(const std::string& name, const std::optional<nlohmann::json>& value, WindowMethodReply reply);
  WindowMotionHooks motion;
  // The window is opaque ("solid").
  bool solid = false;

  // Window-frame animation and resize gestures (window_frame_animation.cpp).
  nlohmann::json windowFrameState(const nlohmann::json& extra = nlohmann::json::object()) const;
  void startFrameLink();
  void frameStep(double now);
  void cancelFrameAnimation(bool settle);
  void scheduleResizeSettle();
  void resizeStep();
  void endGesture();
  void markResizing(bool resizing);
  page::PageRect frameFrom;
  page::PageRect frameTo;
  double frameStart = 0;
  double frameDuration = 0;
  bool frameLinear = false;
  std::optional<FramePath> framePath;
  size_t framePathNextOrder = 0;
  double frameLastTick = 0;
  std::vector<double> frameIntervals;
  bool frameResizing = false;
  TickingHandle resizeSettleTimer;
  WindowMethodReply frameReply;
  TickingHandle frameLink;
  TickingHandle gestureLink;
  ScreenPoint gestureOrigin;
  page::PageRect gestureFrame;
  std::optional<std::string> resizeDirection;

  // Mouse passthrough (window_passthrough.cpp).
  bool passthroughWanted = false;
  void applyPassthrough();
  void endMousePassthrough();
  // The window currently lets the mouse through outside its interactive areas.
  bool passingThrough = false;

  ProductLinks links;
  // Set by the window controller: asks it to close the window.
  std::function<void()> closeHost;
  // Opens another simulator window (URL or none, profile name, ephemeral).
  std::function<void(const std::optional<std::string>& url, const std::string& profile, bool ephemeral)> openWindow;
  // Grid callbacks: lay the cells out again, make this the active cell.
  std::function<void()> relayout;
  std::function<void()> activate;
  // Home-screen apps are offered to this window.
  bool personalHome = false;
  // The devtools panel is open.
  bool devtoolsOpen = false;
  // The page's menu templates.
  nlohmann::json menuDefinitions = nlohmann::json::array();
  // The desktop bridge's seed script.
  std::string bridgeScript;
  // A window drag (from the page, or with Shift and Control held) is in progress.
  bool windowDrag = false;
  std::optional<WindowPress> press;
  // The product lives in the single-window grid, and is its active cell.
  bool grid = false;
  bool activeCell = false;
  std::function<void()> presentationChanged;

  // The products between their creation and their close.
  static const std::set<DesktopProduct*>& liveProducts();
  // The stay-on-top choice new windows start with.
  static bool stayOnTopDefault();
  static void setStayOnTopDefault(bool onTop);
  // The sign-in record as last read, while a window model is live.
  static std::optional<nlohmann::json> lastSignIn();

 private:
  explicit DesktopProduct(Setup& setup);
  void emitChrome(const std::string& scaleMode);
  void windowFrameMethod(const std::optional<nlohmann::json>& value, WindowMethodReply reply);
  void windowFramePath(const nlohmann::json& value, WindowMethodReply reply);
  void deviceStateMethod(const std::string& name, const std::optional<nlohmann::json>& value);
  bool takeDataStore();

  PageConfiguration* configuration_;
  std::string profile_;
  bool ephemeral_;
  DataStoreRemover removeDataStore_;
  std::optional<std::string> launchURL_;
  nlohmann::json state_ = nlohmann::json::object();
  bool closed_ = false;
  // Callbacks that may outlive the product hold this weakly.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
  bool presentationPaused_ = false;
};

// The page's interactive rectangles ("hit-rects"): entries that are not objects with finite
// coordinates and a positive size are skipped.
std::vector<page::PageRect> hitRects(const nlohmann::json& value);
// Inside means x ≥ min x and x < max x, likewise for y.
bool pointInRect(const page::PageRect& rect, double x, double y);

}  // namespace tarvo
