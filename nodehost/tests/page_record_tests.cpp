// Page records as the bridge reads and routes them: record forms, the frames and web views
// allowed to post them, and the one record that quits Node.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "nodehost/page_records.h"

namespace tarvo::nodehost {
namespace {

using Kind = PageRecord::Kind;

TEST(PageRecords, FormsAreReadAsTheBridgeRoutesThem) {
  struct Case {
    const char* record;
    std::optional<Kind> kind;  // none: malformed
    int32_t id;
    const char* payload;
  };
  // Records l, i and d need two bars, so "d|3" is malformed, and the payload is all that follows
  // the second bar, later bars included. The id takes leading spaces and a sign and stops at the
  // first non-digit (" -4x" gives -4), an empty id reads as 0, and 99999999999 is clamped to
  // INT32_MAX. A lone "c" is an ordinary record, while "c|0|..." is kept for the host.
  const Case cases[] = {
      {"l|7|[{\"id\":1}]", Kind::layout, 7, "[{\"id\":1}]"},
      {"i|12|{\"width\":1}", Kind::picture, 12, "{\"width\":1}"},
      {"i| -4x|{}", Kind::picture, -4, "{}"},
      {"i|+9|a|b", Kind::picture, 9, "a|b"},
      {"d|99999999999|rest", Kind::drop, INT32_MAX, "rest"},
      {"d|-99999999999|", Kind::drop, INT32_MIN, ""},
      {"i||{}", Kind::picture, 0, "{}"},
      {"d|3", std::nullopt, 0, ""},
      {"l|", std::nullopt, 0, ""},
      {"c|0|{\"profile\":\"/x\"}", Kind::hostOnly, 0, ""},
      {"z|1|{}", Kind::hostOnly, 0, ""},
      {"session-close|0|null", Kind::sessionClose, 0, ""},
      {"q", Kind::other, 0, ""},
      {"c", Kind::other, 0, ""},
      {"hello|there", Kind::other, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    auto read = readPageRecord(c.record);
    ASSERT_EQ(read.has_value(), c.kind.has_value());
    // The ASSERT above leaves the test when just one side is malformed, so past this line both
    // optionals hold a value.
    if (!read) continue;
    EXPECT_EQ(read->kind, *c.kind);
    EXPECT_EQ(read->id, c.id);
    EXPECT_EQ(read->payload, c.payload);
  }
}

// Three conditions must hold together: an empty session, a record that is exactly "q", and a zero
// last argument. Each refusal below breaks one of them.
TEST(PageRecords, OnlyTheHostsOwnQuitRecordQuitsNode) {
  EXPECT_TRUE(quitsNode("", "q", 0));
  EXPECT_FALSE(quitsNode("s", "q", 0)) << "a page's q is a page record";
  EXPECT_FALSE(quitsNode("", "q", 4)) << "nor is a scheme request";
  EXPECT_FALSE(quitsNode("", "q ", 0));
  EXPECT_FALSE(quitsNode("", "quit", 0));
}

// Sessions are keyed by the view's address alone, so an empty type can stand in for a web view.
struct View {};

// One window's bridge state between two web views, a and b, both showing the runtime page.
struct Routing {
  View a, b;
  PageSessions<View> sessions;
  // Routing both reads and changes this set: a name in it mutes that session, and the page's
  // session-close takes the name out.
  std::set<std::string> cleared;
  static constexpr const char* shown = "http://127.0.0.1:4100/index.html";

  // The default frame is a main frame whose path differs from that of shown, so it passes on
  // origin alone.
  PageRoute post(View& view, const std::string& body, PageFrameInfo frame = {7, true, "http://127.0.0.1:4100/app"}) {
    return routePageRecord(sessions, cleared, &view, frame, shown, body, "/profiles/default", false);
  }
};

// Routing puts this record ahead of the first one it forwards for a session. Its values mirror the
// last two arguments in post(), so they must change together.
const std::string openRecord = "c|0|{\"ephemeral\":false,\"profile\":\"/profiles/default\"}";

TEST(PageRecordRouting, APagesQuitIsForwardedInItsSessionNotAsTheHostsQuit) {
  Routing r;
  auto route = r.post(r.a, "s|q");
  EXPECT_EQ(route.session, "s");
  // The body is split at its first bar: "s|q" becomes session "s" and record "q". The session name
  // is what keeps quitsNode false below.
  EXPECT_EQ(route.toScript, (std::vector<std::string>{openRecord, "q"}));
  EXPECT_FALSE(quitsNode(route.session, route.toScript.back(), 0));
}

TEST(PageRecordRouting, RecordsWithoutASessionNameAreDropped) {
  Routing r;
  // Each body starts with a bar, which makes the session name empty. Forwarding "|q" would yield
  // an empty session with record "q", the very pair quitsNode accepts.
  for (const char* body : {"|q", "|session-close|0|null", "|hello", "|l|1|[]", "|"}) {
    SCOPED_TRACE(body);
    auto route = r.post(r.a, body);
    EXPECT_TRUE(route.toScript.empty());
    EXPECT_FALSE(route.surface.has_value());
    EXPECT_EQ(r.sessions.owner(""), nullptr);
  }
}

TEST(PageRecordRouting, OnlyTheMainFrameAtTheShownOriginIsHeard) {
  struct Case {
    const char* name;
    PageFrameInfo frame;
    bool heard;
  };
  // Path, query and fragment do not count towards the origin, but a different host, port or scheme
  // is enough to refuse the record.
  const Case cases[] = {
      {"main frame, same origin", {1, true, "http://127.0.0.1:4100/other?x#y"}, true},
      {"same-origin iframe", {2, false, "http://127.0.0.1:4100/frame.html"}, false},
      {"main frame of another origin", {1, true, "http://127.0.0.2:4100/"}, false},
      {"another port", {1, true, "http://127.0.0.1:4101/"}, false},
      {"another scheme", {1, true, "https://127.0.0.1:4100/"}, false},
      {"no origin", {1, true, "about:blank"}, false},
      {"no address", {1, true, ""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh state for each row, so a session opened by a row that is heard cannot affect the next
    // one.
    Routing r;
    auto route = r.post(r.a, "s|hello", c.frame);
    EXPECT_EQ(!route.toScript.empty(), c.heard);
    EXPECT_EQ(r.sessions.owner("s") == &r.a, c.heard);
    auto surface = r.post(r.a, "s|d|4|", c.frame);
    EXPECT_EQ(surface.surface.has_value(), c.heard) << "surface records are held to the same frame";
  }
  Routing r;
  // Two records are expected because the open record precedes "x".
  EXPECT_TRUE(r.post(r.a, "s|x", {1, true, "http://127.0.0.1:4100/"}).toScript.size() == 2);
  // View a already owns "s" here, so the refusal can come only from the empty shown address.
  EXPECT_TRUE(routePageRecord(r.sessions, r.cleared, &r.a, {1, true, "http://127.0.0.1:4100/"}, "", "s|x", "/p", false)
                  .toScript.empty())
      << "a web view that shows nothing has no runtime origin";
}

TEST(PageRecordRouting, ASessionBelongsToTheWebViewThatOpenedIt) {
  Routing r;
  EXPECT_EQ(r.post(r.a, "s|one").toScript, (std::vector<std::string>{openRecord, "one"}));
  EXPECT_EQ(r.post(r.a, "s|two").toScript, (std::vector<std::string>{"two"})) << "opened once";

  EXPECT_TRUE(r.post(r.b, "s|injected").toScript.empty()) << "another web view cannot write into it";
  EXPECT_TRUE(r.post(r.b, "s|session-close|0|null").toScript.empty()) << "nor close it";
  EXPECT_EQ(r.sessions.owner("s"), &r.a);

  EXPECT_EQ(r.post(r.b, "t|own").toScript, (std::vector<std::string>{openRecord, "own"}));
  // takeAll returns the names and also forgets their owner, which is why b can open "s" further
  // down.
  EXPECT_EQ(r.sessions.takeAll(&r.a), std::vector<std::string>{"s"});
  EXPECT_EQ(r.sessions.owner("t"), &r.b) << "taking a's sessions leaves b's";

  EXPECT_EQ(r.post(r.b, "s|mine now").toScript, (std::vector<std::string>{openRecord, "mine now"}))
      << "a session that was taken can be opened again";
}

TEST(PageRecordRouting, SessionsOpenWithTheirFirstForwardedRecordAndCloseOnRequest) {
  Routing r;
  // Besides surface and host records, the list has a malformed one ("d|2" lacks its second bar)
  // and a body without any bar, which names no session.
  for (const char* body : {"s|l|1|[]", "s|i|2|{}", "s|d|2|", "s|c|0|{}", "s|z|3|{}", "s|d|2", "nobar"}) {
    SCOPED_TRACE(body);
    EXPECT_TRUE(r.post(r.a, body).toScript.empty());
  }
  EXPECT_EQ(r.sessions.owner("s"), nullptr) << "surface and host records never open a session";

  auto layout = r.post(r.a, "s|l|1|[{\"id\":3}]");
  ASSERT_TRUE(layout.surface);
  EXPECT_EQ(layout.surface->kind, Kind::layout);
  EXPECT_EQ(layout.surface->payload, "[{\"id\":3}]");

  EXPECT_EQ(r.post(r.a, "u|session-close|0|null").toScript, std::vector<std::string>{"session-close|0|null"})
      << "closing an unknown session is still forwarded, without opening it";
  EXPECT_EQ(r.sessions.owner("u"), nullptr);

  // Opens "s" so that the close below has an owner to remove. The open record coming back before
  // "again" proves that it did, and that the text after "session-close|" does not matter.
  r.post(r.a, "s|open");
  EXPECT_EQ(r.post(r.a, "s|session-close|x").toScript, std::vector<std::string>{"session-close|x"});
  EXPECT_EQ(r.post(r.a, "s|again").toScript, (std::vector<std::string>{openRecord, "again"}));
}

TEST(PageRecordRouting, AClearedSessionIsSilentUntilThePageClosesIt) {
  Routing r;
  r.post(r.a, "s|open");
  // Both steps are needed: takeAll removes the owner, and without the name in cleared the next
  // record would simply open the session again.
  for (const auto& session : r.sessions.takeAll(&r.a)) r.cleared.insert(session);
  EXPECT_TRUE(r.post(r.a, "s|late").toScript.empty());
  EXPECT_FALSE(r.post(r.a, "s|i|1|{}").surface) << "its surface records too";
  // This close takes the name out of cleared, so "fresh" can then open the session anew.
  EXPECT_TRUE(r.post(r.a, "s|session-close|0|null").toScript.empty()) << "the close itself is not forwarded";
  EXPECT_TRUE(r.cleared.empty());
  EXPECT_EQ(r.post(r.a, "s|fresh").toScript, (std::vector<std::string>{openRecord, "fresh"}));
}

}  // namespace
}  // namespace tarvo::nodehost
