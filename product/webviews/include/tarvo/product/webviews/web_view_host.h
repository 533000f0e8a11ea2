#pragma once
// Embedded web views of a page web view: the runtime page marks iframes with
// "data-tarvo-webview" and asks, through "tarvoWebViewHost", for a native web view (the document)
// over each. The host owns the documents, places and clips them where the page's geometry says,
// relays messages between the page, the placeholder frame and the document, reports load results
// to the page, feeds the documents pointer input and captures the page with them composited in.
// The web-process extension tags the page's requests with their frame and runs scripts in the
// placeholder frames for it. Main thread only.

#include "tarvo/product/webviews/frame_script.h"
#include "tarvo/product/webviews/pointer_sequence.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::webviews {

class WebViewBinding;

// A reply to the page: a result, or an error text; exactly one per request.
using HostReply = std::function<void(nlohmann::json result, std::optional<std::string> error)>;

class TarvoWebViewHost final : public PointerActions {
 public:
  explicit TarvoWebViewHost(std::filesystem::path frameScript);
  TarvoWebViewHost(const TarvoWebViewHost&) = delete;
  TarvoWebViewHost& operator=(const TarvoWebViewHost&) = delete;
  ~TarvoWebViewHost() override;

  void attachWebView(WebKitWebView* web);
  WebKitWebView* web() const { return web_; }
  // The addresses of the apps the window offers its runtime page (the user's own home-screen
  // apps): the runtime's own loopback page trusts their sites as it trusts those its URL names,
  // so that an app it opens gets the storage the launch pre-fills. Asked at each attach.
  void setTrustedAppURLs(std::function<std::vector<std::string>()> urls) { trustedAppURLs_ = std::move(urls); }

  // The "tarvoWebViewHost" entry: `frameMain` and `frameURL` are what the extension reports of
  // the sending frame; `body` is the message (none when it was not JSON).
  void receive(bool frameMain, const std::string& frameURL, const std::optional<nlohmann::json>& body, HostReply reply);
  // The "tarvoWebViewFrame" entry: a placeholder frame's message.
  void receiveFromFrame(guint64 frameId, bool frameMain, const nlohmann::json& body);

  void webViewHost(const nlohmann::json& value, HostReply reply);
  void attach(const nlohmann::json& value, HostReply reply);
  void detach(const std::string& instanceId);
  void detachAll();
  void geometry(const nlohmann::json& value, HostReply reply);
  bool navigationToAppScheme(WebKitNavigationAction* action);

  // Input and capture.
  void pointer(const nlohmann::json& value, HostReply reply);
  void click(PagePoint point) override;
  void scroll(double dx, double dy, PagePoint point) override;
  void capture(const nlohmann::json& value, HostReply reply);

  // From bindings.
  void relay(const nlohmann::json& body, WebViewBinding& from);
  void loadObservation(const nlohmann::json& observation, const std::string& url, WebViewBinding& from);
  void scheme(const std::string& url, WebViewBinding& from);
  void loadFinished(WebViewBinding& from);
  void evaluate(std::vector<std::string> scripts, WebViewBinding& in, std::function<void()> done);

  const FrameScript& frameScript() const { return frameScript_; }
  // What tests look at: the binding of an id and whether its placeholder frame was found.
  WebViewBinding* binding(const std::string& instanceId) const;
  bool bound(const std::string& instanceId) const;

 private:
  // PointerActions
  void sequenceStarted(PagePoint point) override;
  void gesture(GestureType type, GesturePhase phase, double delta, PagePoint centre) override;
  void sequenceEnded() override;

  // The document of the first shown binding that shows the point, else none (the page).
  std::shared_ptr<WebViewBinding> bindingAt(PagePoint point) const;
  void pump(const std::shared_ptr<WebViewBinding>& binding);
  void evaluateInPage(const std::string& script);
  bool isCurrent(const WebViewBinding& binding) const;
  // The URL of the page's committed document (its current URL before the first commit).
  std::optional<std::string> pageURL() const;
  // The origins whose documents the page may script, share its store with and capture: its
  // committed document's, and for the runtime's own loopback page those its URL names.
  std::vector<std::string> allowedOrigins() const;
  // The URL has one of those origins.
  bool ofPageOrigin(const std::string& url) const;
  // Where input for `point` goes: the sequence's view, else (for clicks) the view under it.
  struct InputTarget {
    WebKitWebView* view = nullptr;
    PagePoint local;  // in the view's own coordinates
    double zoom = 1;  // the view's page zoom
  };
  InputTarget targetFor(PagePoint point, bool underPoint) const;
  void sendMouse(const InputTarget& target, bool press);
  // A capture's picture: the page area with the shown documents drawn in, one after another.
  struct Composite;
  void composite(std::shared_ptr<Composite> job);
  void compositeNext(std::shared_ptr<Composite> job);

  FrameScript frameScript_;
  WebKitWebView* web_ = nullptr;  // weak
  std::string pageCommittedURL_;
  GtkWidget* layer_ = nullptr;  // in the page web view's parent, beside it
  std::map<std::string, std::shared_ptr<WebViewBinding>> bindings_;
  std::function<std::vector<std::string>()> trustedAppURLs_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // Pointer state of the running sequence.
  PointerSequence sequence_;
  std::weak_ptr<WebViewBinding> pointerBinding_;
  bool pointerOnPage_ = false;  // the sequence's view is the page web view
  bool nativeInput_ = false;    // the sequence asked for real input events
};

// Registers a new host on the page web view's user content manager, which keeps it. Call once,
// before the page web view exists. `frameScript` defaults to the install tree's js/webview-frame.js.
void installWebViewHost(WebKitUserContentManager* userContent,
                        const std::optional<std::filesystem::path>& frameScript = std::nullopt);
void attachWebViewHost(WebKitWebView* web);
TarvoWebViewHost* webViewHostOf(WebKitWebView* web);
void detachWebViews(WebKitWebView* web);
bool webViewHostClaimsNavigation(WebKitWebView* web, WebKitNavigationAction* action);

}  // namespace tarvo::webviews
