#pragma once
// The companion window: the companion product's web IDE in a window without a title bar, loaded
// from its origin into a page web view, with its own application menu, the page chrome's panels,
// the local error page when the origin cannot be reached and a headless capture to PNG. The
// window buttons show only while the pointer is over their top-left corner. Main thread only.

#include "app/GObjectPtr.h"
#include "tarvo/desktop/app/desktop_application.h"  // CompanionWindow
#include "tarvo/desktop/companion/varnette_rules.h"
#include "tarvo/desktop/host/desktop_web_view.h"
#include "tarvo/desktop/host/menu_bar.h"
#include "tarvo/dispatch/timer.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvo {

class VarnetteWindow final : public CompanionWindow, public std::enable_shared_from_this<VarnetteWindow> {
 public:
  struct Setup {
    std::filesystem::path resources;  // the share/tarvo folder (splash page, js/varnette.js)
    VarnetteEnvironment environment;
    std::optional<std::string> version;
    // The menu's Quit.
    std::function<void()> terminate;
  };

  // Opens the window, shown and focused, loading the companion URL.
  static std::shared_ptr<VarnetteWindow> open(Setup setup);
  VarnetteWindow(const VarnetteWindow&) = delete;
  VarnetteWindow& operator=(const VarnetteWindow&) = delete;
  ~VarnetteWindow() override;

  void focus() override;
  void setClosed(std::function<void()> closed) override { closed_ = std::move(closed); }
  void installMenu();
  void reload();
  void reloadFromOrigin();
  void toggleDevTools();

  // A PNG of the web view at `path` once the IDE document committed, no sooner than `after`
  // seconds; `done` gets whether it was written (exactly once; failures are told on stderr).
  void capture(const std::filesystem::path& path, double after, std::function<void(bool)> done);

  GtkWindow* window() const { return window_; }
  WebKitWebView* webView() const { return web_ ? web_->get() : nullptr; }
  bool buttonsShown() const;
  // The application menu while the window has it.
  MenuBar* menu() const { return menu_.get(); }
  const std::string& url() const { return url_; }

 private:
  explicit VarnetteWindow(Setup setup);
  void build();
  void snapshot();
  void finishCapture(const std::optional<std::string>& error);
  void failedProvisionally(int code, const std::string& description, const std::optional<std::string>& failingURL);
  void pageMessage(JSCValue* message);
  void windowWillClose();
  void menuChosen(const MenuNode& item);
  // The pointer entered (true) or left (false) the window buttons' corner.
  void hover(bool entered);

  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent event, char* uri, GError* error, gpointer self);
  static gboolean loadFailedWithTLSErrors(WebKitWebView*, char* uri, GTlsCertificate*, GTlsCertificateFlags,
                                          gpointer self);
  static void titleChanged(WebKitWebView*, GParamSpec*, gpointer self);
  static GtkWidget* createWebView(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static gboolean permissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static void webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void messageReceived(WebKitUserContentManager*, JSCValue* value, gpointer self);
  static gboolean closeRequested(GtkWindow*, gpointer self);
  static void pressed(GtkGestureClick*, int, double x, double y, gpointer self);

  Setup setup_;
  std::string url_;
  GtkWindow* window_ = nullptr;  // GTK owns the open window; cleared when it goes
  app::GObjectPtr<WebKitUserContentManager> userContent_;
  app::GObjectPtr<WebKitSettings> settings_;
  std::unique_ptr<DesktopWebView> web_;
  app::GObjectPtr<GtkWidget> buttons_;
  GtkEventController* pressMonitor_ = nullptr;  // owned by the window
  std::unique_ptr<MenuBar> menu_;
  std::function<void()> closed_;

  // The last left press inside the window, for window drags.
  struct Press {
    double x = 0;
    double y = 0;
    guint32 time = 0;
    GdkDevice* device = nullptr;
  };
  std::optional<Press> press_;
  bool documentCommitted_ = false;
  bool captureRequested_ = false;
  std::filesystem::path capturePath_;
  std::function<void(bool)> captureCompletion_;
  dispatch::Timer captureDelay_;
  dispatch::Timer captureGuard_;
  bool windowClosed_ = false;
  bool loadFailed_ = false;  // the load in progress failed
};

}  // namespace tarvo
