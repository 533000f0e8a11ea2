#pragma once
// One embedded frame of the page: its native document in its container, where the page draws
// it, the placeholder frame it answers to, its evaluation queue and its first load's headers.
// As the document's navigation delegate it reports load results and app-scheme navigations to
// its host; as the receiver of the document's "tarvoWebViewDocument" posts it relays them.

#include "app/GObjectPtr.h"
#include "tarvo/page/page_dialogs.h"
#include "tarvo/page/web_process_memory.h"
#include "tarvo/product/webviews/webview_shapes.h"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::webviews {

class TarvoWebViewHost;

class WebViewBinding final : public page::TarvoPageNavigationDelegate {
 public:
  WebViewBinding(TarvoWebViewHost& host, std::string instanceId, std::string frameName);
  ~WebViewBinding() override;

  // Makes the document (user content, session, settings) inside a new hidden container; its
  // script dialogs and uploads are answered like the page's.
  void makeDocument(WebKitUserContentManager* userContent, WebKitNetworkSession* session, WebKitSettings* settings);
  // Stops loading and unhooks the document; the container leaves its parent.
  void tearDown();

  bool contains(PagePoint point) const;
  bool shown() const;

  const std::string instanceId;
  const std::string frameName;
  std::optional<guint64> frame;  // the placeholder frame, once the handshake found it
  app::GObjectPtr<WebKitWebView> document;
  app::GObjectPtr<GtkWidget> container;
  std::optional<FrameGeometry> geometry;  // rect, clip and masks once the page placed it
  struct Job {
    std::vector<std::string> scripts;
    std::function<void()> done;
  };
  std::deque<Job> queue;
  bool busy = false;
  std::string sourceURL;
  nlohmann::json sourceHeaders = nlohmann::json::object();
  // The URL of the document it shows, from its last commit.
  std::string committedURL;
  // The document's web process is held to the same memory bound as a window's page.
  std::unique_ptr<WebProcessMemoryBound> memory;

 protected:
  bool decidePolicyForNavigationAction(WebKitWebView* view, WebKitNavigationPolicyDecision* decision) override;
  bool decidePolicyForNavigationResponse(WebKitWebView* view, WebKitResponsePolicyDecision* decision) override;

 private:
  static gboolean documentMessage(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent event, char* uri, GError* error, gpointer self);
  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void processEnded(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

  TarvoWebViewHost& host_;
  bool loadFailed_ = false;
};

// The URL without its fragment.
std::string withoutFragment(const std::string& url);

}  // namespace tarvo::webviews
