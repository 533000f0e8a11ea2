#pragma once
// The browser chrome every web view of the desktop process shares: downloads, the alert, confirm
// and prompt panels, the upload panel, windows a page opens, and the engine switches pages need.
// Main thread only.

#include "tarvo/page/content_disposition.h"
#include "tarvo/page/download_file.h"
#include "tarvo/page/page_geometry.h"
#include "tarvo/page/upload_filter.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::page {

// Turns attachments and download links into downloads and gives each download a
// TarvoPageDownload. Window controllers and device models derive from it; pop-up windows use a
// plain instance. Attach it to the one web view it decides for.
class TarvoPageNavigationDelegate {
 public:
  TarvoPageNavigationDelegate() = default;
  TarvoPageNavigationDelegate(const TarvoPageNavigationDelegate&) = delete;
  TarvoPageNavigationDelegate& operator=(const TarvoPageNavigationDelegate&) = delete;
  virtual ~TarvoPageNavigationDelegate();

  void attachNavigation(WebKitWebView* view);
  void detachNavigation();

 protected:
  // Both answer whether they decided; subclasses may decide first and call up to these.
  virtual bool decidePolicyForNavigationAction(WebKitWebView* view, WebKitNavigationPolicyDecision* decision);
  virtual bool decidePolicyForNavigationResponse(WebKitWebView* view, WebKitResponsePolicyDecision* decision);
  virtual void beginDownload(WebKitDownload* download, WebKitWebView* view);

 private:
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void downloadStarted(WebKitNetworkSession*, WebKitDownload*, gpointer self);

  WebKitWebView* view_ = nullptr;  // weak
  WebKitNetworkSession* session_ = nullptr;
};

// A response WebKit could show is still saved when it is an attachment.
bool responseIsAttachment(WebKitURIResponse* response);

// Applies the page switches to a web view's settings before the web view is created: screen
// capture, clipboard access from scripts and DOM paste on, and pages rendering at the display's
// full rate instead of near 60 frames a second. A switch this engine lacks is reported once.
void TarvoPagePreferences(WebKitSettings* settings);

// Message panels over the window (none: a free-standing panel). Completions run once, on the
// main thread.
void runAlertPanel(GtkWindow* window, const std::string& message, std::function<void()> completion);
void runConfirmPanel(GtkWindow* window, const std::string& message, std::function<void(bool)> completion);
void runTextInputPanel(GtkWindow* window, const std::string& prompt, const std::optional<std::string>& defaultText,
                       std::function<void(std::optional<std::string>)> completion);

// Button titles of the confirm and prompt panels, first to last.
inline constexpr const char* okButtonTitle = "OK";
inline constexpr const char* cancelButtonTitle = "Cancel";
// Size of the prompt panel's text field.
inline constexpr int textInputWidth = 300;
inline constexpr int textInputHeight = 24;

// What a page's file input asks for.
struct OpenPanelParameters {
  bool allowsMultipleSelection = false;
  bool allowsDirectories = false;
  std::vector<std::string> acceptedMIMETypes;
  std::vector<std::string> acceptedFileExtensions;
};

// The upload panel: files (or only folders) to hand to the page, none when cancelled.
void runUploadPanel(GtkWindow* window, const OpenPanelParameters& parameters,
                    std::function<void(std::optional<std::vector<std::filesystem::path>>)> completion);

// Answers a script dialog of the web view with these panels, and its file inputs with the upload
// panel, over the web view's window.
void runPageDialogs(WebKitWebView* view);

// Window features of window.open that this engine reports.
struct WindowFeatures {
  std::optional<int> width;
  std::optional<int> height;
};

// Size of a page's pop-up window: the features' size as given, else 800 by 600.
std::pair<int, int> popupWindowSize(const WindowFeatures& features);
// Size of a browser window: a size that is not greater than 0 becomes 800 or 600.
std::pair<int, int> browserWindowSize(int width, int height);

// The web view for a page's window.open from `related` (WebKit requires the new view to share
// its configuration). Its window appears once the page's window features are known, titled with
// the page title, and lives until it is closed.
WebKitWebView* openPopupWebView(WebKitWebView* related);

// A separate browser window on the URL with a configuration of its own. The caller keeps it;
// `closed` runs when the user closed it.
GtkWindow* openBrowserWindow(const std::string& url, std::function<void()> closed, int width, int height);

// The pop-up windows open now.
std::vector<GtkWindow*> openPopupWindowList();

// Who decides whether a window may close; a window without one stays open.
using WindowShouldClose = std::function<bool(GtkWindow*)>;
void setWindowShouldClose(GtkWindow* window, WindowShouldClose shouldClose);
void closeWindowIfAllowed(GtkWindow* window);

// The visible frame (work area) of the monitor the window is on, else of the first monitor.
PageRect screenVisibleFrame(GtkWindow* window);

}  // namespace tarvo::page
