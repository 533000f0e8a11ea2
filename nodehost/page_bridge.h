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

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace tarvo::nodehost {

class NodeHost;

// Where a page record came from, as the web process reports it (pages cannot forge it).
struct PageFrameInfo {
  uint64_t frameId = 0;
  bool mainFrame = false;
  std::string url;
};

// The record kinds a page may post, split off its session.
struct PageRecord {
  enum class Kind { layout, picture, drop, hostOnly, sessionClose, other };
  Kind kind = Kind::other;
  int32_t id = 0;       // layout number, picture or drop surface id
  std::string payload;  // text after the second "|" of layout, picture and drop records
};
// None when the record is malformed (a surface record without its second "|").
std::optional<PageRecord> readPageRecord(const std::string& record);
// "i|12|…" → 12: leading spaces and a sign allowed, stops at the first non-digit, 0 without
// digits, held at the 32-bit limits.
int32_t lenientInt32(const std::string& text);
// The "c|0|{…}" record that opens a session.
std::string sessionOpenRecord(const std::string& profile, bool ephemeral);
// Origin ("scheme://host[:port]") of an absolute URL; empty when it has none.
std::string urlOrigin(const std::string& url);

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

  // Sessions opened by `web`, removed from the bridge (profile clear).
  std::vector<std::string> takeSessionsOf(WebKitWebView* web);
  // Ends the sessions of `web` at window close: one "session-close|0|null" each.
  void closeSessionsOf(WebKitWebView* web);
  WebKitWebView* pageWebView(const std::string& session) const;

 private:
  struct NodePage {
    WebKitWebView* web;  // compared only; the window's existence says whether it lives
    uint64_t frameId;
  };
  void flush(const std::string& session);
  void send(const std::string& session, const std::string& text);

  NodeHost& host_;
  std::map<std::string, NodePage> pages_;
  std::map<int64_t, WebKitURISchemeRequest*> tasks_;  // one reference each
  std::map<std::string, std::vector<std::string>> outbox_;
  int64_t nextRequest_ = 0;
};

// The page user script: the two globals then "\n;" and each page script's text.
std::string pageUserScript(const nlohmann::json& permissions, const std::string& scriptDir);

}  // namespace tarvo::nodehost
