// The web-view side of the node host: page records posted to "tarvoNode" (surface
// layout, pictures and drops drive the window's surfaces; every other record goes to the
// script), the "tarvo-node" scheme whose requests the script answers, and delivery of
// the script's messages to a page session. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nodehost/page_records.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace tarvo::nodehost {

class NodeHost;

class NodeBridge {
 public:
  explicit NodeBridge(NodeHost& host);
  ~NodeBridge();

  // Adds the page globals and page scripts to a page's user content, and registers the
  // scheme (once per process).
  void install(WebKitUserContentManager* contentManager, const std::string& scriptDir);
  // Starts taking the page records of `web` (its window exists).
  void listenTo(WebKitWebView* web);

  // A page record from `web`, with the posting frame.
  void receive(WebKitWebView* web, const PageFrameInfo& frame, const std::string& body);
  void startRequest(WebKitURISchemeRequest* request);

  void deliverToPage(const std::string& session, const std::string& message);
  void completeRequest(int64_t id, int32_t status, const std::string& headers, std::vector<uint8_t> body);

  // The script has ended: every pending scheme request fails with `why`, and every session is
  // forgotten (a page opens it again with the next script).
  void scriptEnded(const std::string& why);

  // Sessions opened by `web`, removed from the bridge (profile clear).
  std::vector<std::string> takeSessionsOf(WebKitWebView* web);
  // Ends the sessions of `web` at window close: one "session-close|0|null" each.
  void closeSessionsOf(WebKitWebView* web);
  WebKitWebView* pageWebView(const std::string& session) const;

 private:
  void flush(const std::string& session);
  void send(const std::string& session, const std::string& text);

  NodeHost& host_;
  // Web views are compared only; the window's existence says whether one lives.
  PageSessions<WebKitWebView> pages_;
  std::map<int64_t, WebKitURISchemeRequest*> tasks_;  // one reference each
  std::map<std::string, std::vector<std::string>> outbox_;
  int64_t nextRequest_ = 0;
};

// The page user script: the two globals then "\n;" and each page script's text.
std::string pageUserScript(const nlohmann::json& permissions, const std::string& scriptDir);

}  // namespace tarvo::nodehost
