#pragma once
// The desktop bridge on a WebKitGTK page web view. The web-process extension of the install tree
// (lib/tarvo/web-process-extensions) gives every frame webkit.messageHandlers.tarvoDesktop, whose
// posts travel as user messages tagged with the sending frame's id, whether it is the main frame,
// its document URL and whether the user had just acted there; this class hands them to the bridge
// and sends its answers back. It tells the bridge which documents commit, and sends the bridge's
// scripts for the page to the web process with the origin they are for.

#include "tarvo/product/bridge/desktop_bridge.h"

#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvo {

// Name of the user messages that carry bridge requests, and of their replies.
inline constexpr const char* bridgeUserMessage = "tarvoDesktop";
inline constexpr const char* bridgeResultMessage = "tarvoDesktop.result";
inline constexpr const char* bridgeErrorMessage = "tarvoDesktop.error";
// The desktop's events and actions for the page: (origin, script), for the web process to run only
// in a main-frame document of that origin.
inline constexpr const char* bridgeDeliverMessage = "tarvoDesktop.deliver";

// <lib>/web-process-extensions: the folder the web processes load their extensions from.
std::filesystem::path webProcessExtensionsDirectory();

// Makes every web process of the context load the extensions of `directory` (the install tree's
// folder by default). Call once, before the context starts its first web process: the folder
// has to be made visible inside the web process sandbox, which cannot change afterwards.
void loadWebProcessExtensions(WebKitWebContext* context,
                              const std::optional<std::filesystem::path>& directory = std::nullopt);

// Points per inch of the screen showing `widget` (the first screen when it is not shown yet):
// its width in points over its physical width; none when the display reports no physical size.
std::optional<double> screenPointsPerInch(GtkWidget* widget);

// A browser window of the page chrome, opened for "browser-window-open". `closed` runs when the
// window goes, whoever closed it. Sizes that are not positive take the window's defaults.
std::unique_ptr<BrowserWindowHandle> openPageBrowserWindow(const std::string& url, std::function<void()> closed,
                                                           double width, double height);

class BridgeWebPage final : public BridgePage {
 public:
  // Bridge scripts go into `userContent`; requests are taken from the web view once attached.
  BridgeWebPage(DesktopBridge& bridge, WebKitUserContentManager* userContent);
  BridgeWebPage(const BridgeWebPage&) = delete;
  BridgeWebPage& operator=(const BridgeWebPage&) = delete;
  ~BridgeWebPage() override;

  // The page web view, which may be created after this object; null detaches it.
  void attachWebView(WebKitWebView* view);

  void replaceBridgeScript(const std::string& source) override;
  void evaluate(const std::string& script, const std::string& origin) override;
  void setTrustedOrigin(const std::string& origin) override;
  std::optional<std::string> takePopup(bool gesture) override;

 private:
  static gboolean userMessageReceived(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  static void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  DesktopBridge& bridge_;
  WebKitUserContentManager* userContent_;
  WebKitWebView* view_ = nullptr;
  WebKitUserScript* bridgeScript_ = nullptr;
  WebKitUserScript* trustScript_ = nullptr;
};

// The script world where the desktop tells each document which origin the window trusts, out
// of reach of page scripts; the web-process extension reads it there.
inline constexpr const char* trustScriptWorld = "tarvoTrust";

}  // namespace tarvo
