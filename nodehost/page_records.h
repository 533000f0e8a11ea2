// Page records as the bridge reads and routes them, apart from WebKit and Node: the
// record forms, which frame may post them, which web view owns a session, and whether a
// record quits Node.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvo::nodehost {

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

// Only the window's own runtime page drives its host: its main frame, at the origin the
// web view shows, never a frame it embeds nor a page of another origin.
bool fromRuntimePage(const PageFrameInfo& frame, const std::string& shownUrl);

// A record on the channel quits Node only when it is the host's own "q": no session, no
// request. A page's "q" is an ordinary page record.
bool quitsNode(const std::string& session, const std::string& text, int64_t requestId);

// The open page sessions: each bound to the web view (`Owner`) that opened it, which alone
// may post into it.
template <typename Owner>
class PageSessions {
 public:
  struct Page {
    Owner* owner;  // used only while the owner's window lives
    uint64_t frameId;
  };
  // The web view a session belongs to; none when it is not open.
  Owner* owner(const std::string& session) const {
    auto found = pages_.find(session);
    return found == pages_.end() ? nullptr : found->second.owner;
  }
  void open(const std::string& session, Owner* owner, uint64_t frameId) { pages_[session] = {owner, frameId}; }
  void close(const std::string& session) { pages_.erase(session); }
  // Removes and answers the sessions of `owner`.
  std::vector<std::string> takeAll(Owner* owner) {
    std::vector<std::string> taken;
    for (auto it = pages_.begin(); it != pages_.end();) {
      if (it->second.owner == owner) {
        taken.push_back(it->first);
        it = pages_.erase(it);
      } else {
        ++it;
      }
    }
    return taken;
  }

 private:
  std::map<std::string, Page> pages_;
};

// What one page record comes to: a surface record for the window, or texts for the script
// under the record's session (the session-open record first when it opens), or nothing.
struct PageRoute {
  std::string session;
  std::optional<PageRecord> surface;
  std::vector<std::string> toScript;
};

// Routes the body a page posted ("session|record") from `frame` of `owner`, whose web view
// shows `shownUrl`; updates `sessions` and the window's `cleared` sessions as it goes.
template <typename Owner>
PageRoute routePageRecord(PageSessions<Owner>& sessions, std::set<std::string>& cleared, Owner* owner,
                          const PageFrameInfo& frame, const std::string& shownUrl, const std::string& body,
                          const std::string& profile, bool ephemeral) {
  PageRoute route;
  size_t bar = body.find('|');
  if (bar == std::string::npos || !fromRuntimePage(frame, shownUrl)) return route;
  route.session = body.substr(0, bar);
  // A session needs a name: with none, a page's "q" would read as the host's own quit.
  if (route.session.empty()) return route;
  std::string record = body.substr(bar + 1);
  if (cleared.count(route.session)) {
    if (record.rfind("session-close|", 0) == 0) cleared.erase(route.session);
    return route;
  }
  auto read = readPageRecord(record);
  if (!read || read->kind == PageRecord::Kind::hostOnly) return route;
  if (read->kind == PageRecord::Kind::layout || read->kind == PageRecord::Kind::picture ||
      read->kind == PageRecord::Kind::drop) {
    route.surface = std::move(read);
    return route;
  }
  Owner* sessionOwner = sessions.owner(route.session);
  // A session belongs to the web view that opened it; another view cannot write into it.
  if (sessionOwner && sessionOwner != owner) return route;
  if (read->kind == PageRecord::Kind::sessionClose) {
    sessions.close(route.session);
  } else if (!sessionOwner) {
    route.toScript.push_back(sessionOpenRecord(profile, ephemeral));
    sessions.open(route.session, owner, frame.frameId);
  }
  route.toScript.push_back(std::move(record));
  return route;
}

}  // namespace tarvo::nodehost
