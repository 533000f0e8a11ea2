// Every page message and transport route of the realm host, with its happy path and its
// failure, and the page-proxied services they answer.
#include <gtest/gtest.h>

#include "realm/host/tests/messaging_fixture.h"
#include "realm/services/shared_blocks.h"

namespace tarvo::realm::testing {
namespace {

struct Answer {
  // Stays -1 if the route gives no answer, which matches no status the cases expect.
  int64_t status = -1;
  RouteHeaders headers;
  std::vector<uint8_t> body;
};

class PageMessagesTest : public MessagingTest {
 public:
  // The table's cases drive the fixture from outside.
  using MessagingTest::eventually;
  using MessagingTest::evaluate;
  using MessagingTest::host;
  using MessagingTest::startByPage;
  using MessagingTest::surfaces;
  using MessagingTest::toldCalls;
  using MessagingTest::toldEventually;

  // The reply callback writes into a local, so this works only for routes that answer before
  // host->route returns; a later reply would write to a variable that is gone.
  Answer ask(const std::string& route, int64_t ident, RouteQuery query = {}, std::vector<uint8_t> body = {}) {
    Answer answer;
    host->route(route, ident, query, std::move(body),
                [&](int64_t status, RouteHeaders headers, std::vector<uint8_t> bytes) {
                  answer = {status, std::move(headers), std::move(bytes)};
                });
    return answer;
  }
  // The arguments a realm's page-request callback received, as JSON text.
  static constexpr const char* kRecordAnswers =
      "globalThis.answers = []; globalThis.answer = (...args) => answers.push(args.map("
      "a => a instanceof Uint8Array ? Array.from(a) : a));";
};

struct Case {
  const char* name;
  std::function<void(PageMessagesTest&, const std::shared_ptr<Realm>& realm)> run;
};

// The cases run in table order on one realm, and some lean on what earlier ones left behind:
// `messages` grows from 3 entries to 5 across two cases. A case therefore cannot be moved, dropped
// or run alone without checking the counts after it. The surfaces case compares the full list of
// recorded calls, so nothing before it may touch the surfaces.
TEST_F(PageMessagesTest, EveryMessageAndRouteWithItsFailure) {
  auto realm = startByPage(1, "session-1", std::string(kRecordAll) + kRecordAnswers);
  ASSERT_TRUE(realm);
  EXPECT_EQ(evaluate(realm, "__native.userAgent"), "test agent");

  const std::vector<Case> cases = {
      {"l, i and d go to the surfaces; unknown kinds only reach page realms",
       [](PageMessagesTest& t, auto&) {
         t.host->message("l", 0, "session-1", R"([{"id":3}])");
         t.host->message("i", 3, "session-1", R"({"width":1})");
         // 4294967299 is 2^32 + 3, so its low 32 bits give 3. The recorded text ends in a space
         // because `drop` passes empty JSON.
         t.host->message("d", 4294967299.0, "session-1", "{}");  // the ident as a 32-bit surface id
         EXPECT_EQ(t.surfaces->calls(),
                   (std::vector<std::string>{R"(layout 0 [{"id":3}])", R"(picture 3 {"width":1})", "drop 3 "}));
       }},
      {"s starts a page realm, twice stops the first; ident 0 is the compositor root",
       [](PageMessagesTest& t, auto&) {
         auto compositor = t.startByPage(0);
         EXPECT_TRUE(compositor->compositor);
         EXPECT_EQ(t.host->root(), compositor);
         EXPECT_EQ(t.host->pageSession(), "session-1");
         // The same session and ident replace the running realm. The pointer kept in `compositor`
         // holds the first one in memory, so its closed flag can still be read.
         auto again = t.startByPage(0);
         EXPECT_TRUE(compositor->closed.load());
         EXPECT_EQ(t.host->root(), again);
         // t: the root goes; the session's blocks stay while realm 1 remains.
         addSharedBlock("session-1", std::make_shared<SharedBlock>(40, 2));
         t.host->message("t", 0, "session-1", "{}");
         EXPECT_TRUE(again->closed.load());
         EXPECT_EQ(t.host->root(), nullptr);
         EXPECT_TRUE(sharedBlockWithId("session-1", 40));
         t.host->message("t", 0, "session-1", "{}");  // nothing left under the key
       }},
      {"t of a session's last realm forgets its shared blocks",
       [](PageMessagesTest& t, auto&) {
         t.startByPage(5, "session-9");
         addSharedBlock("session-9", std::make_shared<SharedBlock>(1, 2));
         // No other realm was started in session-9, so this leaves the session empty and its block
         // goes, unlike block 40 above, which realm 1 kept in place.
         t.host->message("t", 5, "session-9", "{}");
         EXPECT_FALSE(sharedBlockWithId("session-9", 1));
       }},
      {"w, other kinds and x reach their realm's deliver; strangers are ignored",
       [](PageMessagesTest& t, auto& realm) {
         t.host->message("w", 1, "session-1", R"({"n":1})");
         // The realm is looked up by session and ident together, so ident 1 in another session
         // misses it.
         t.host->message("w", 1, "session-2", R"({"n":"other session"})");
         t.host->message("z", 1, "session-1", R"({"n":2})");
         t.host->message("z", 77, "session-1", R"({"n":"no realm"})");
         EXPECT_EQ(t.evaluate(realm, "String(__native.socket('send', 1, '{}'))"), "undefined");  // not its socket
         EXPECT_EQ(t.evaluate(realm, "__native.socket('open', 0, '{\"url\":\"wss://x\"}')"), "1");
         t.host->message("x", 1, "session-2", R"({"type":"message","from":"elsewhere"})");
         t.host->message("x", 1, "session-1", R"({"type":"close"})");
         // The close itself is delivered but also ends the realm's hold on socket 1, so this
         // message has no receiver and the count stays at 3.
         t.host->message("x", 1, "session-1", R"({"type":"after close"})");
         ASSERT_TRUE(t.eventually(realm, "messages.length === 3"));
         // Deliveries reach the realm in order, so whatever else arrived has run before this.
         EXPECT_EQ(t.evaluate(realm, "JSON.stringify(messages.map(m => [m.kind, m.ident, m.data]))"),
                   R"([["w",1,{"n":1}],["z",1,{"n":2}],["x",1,{"type":"close"}]])");
         // This one call is the open: the earlier send, for a socket the realm did not hold, was
         // not passed to the page.
         EXPECT_EQ(t.toldCalls("__tarvoWorkerHost.socket(o, i, j)").size(), 1u);
       }},
      {"p reaches the port's owner; a port nobody owns is ignored",
       [](PageMessagesTest& t, auto& realm) {
         // Receiving a port inside a message makes the realm its owner, so this has to come before
         // the "p" messages, whose ident is the port's id and not a realm's.
         t.host->message("w", 1, "session-1", R"({"port":{"$":"port","id":12}})");
         t.host->message("p", 12, "session-1", R"("to port")");
         t.host->message("p", 13, "session-1", R"("to nobody")");
         ASSERT_TRUE(t.eventually(realm, "messages.length === 5"));
         // Deliveries reach the realm in order, so whatever else arrived has run before this.
         EXPECT_EQ(t.evaluate(realm, "JSON.stringify(messages.slice(3).map(m => [m.kind, m.ident]))"),
                   R"([["w",1],["p",12]])");
       }},
      {"m writes into a block of the session; another block id changes nothing",
       [](PageMessagesTest& t, auto&) {
         // Four words, so 3 is the last index and 4 is just outside.
         auto block = std::make_shared<SharedBlock>(50, 4);
         addSharedBlock("session-1", block);
         t.host->message("m", 50, "session-1", R"([[3,"AQAAAAIA"]])");  // 6 bytes: word 3 only
         t.host->message("m", 51, "session-1", R"([[0,"AQAAAA=="]])");
         t.host->message("m", 50, "session-1", R"([[4,"AQAAAA=="]])");  // past the end
         EXPECT_EQ(block->data.data()[3], 1u);
         // The write has to land in both arrays, and `max` must reach at least the written index.
         EXPECT_EQ(block->shadow.data()[3], 1u);
         EXPECT_GE(block->max, 3u);
         // Word 0 is where the message for block 51 would have shown had it gone to this block.
         EXPECT_EQ(block->data.data()[0], 0u);
       }},
      {"frame: stored by the route, taken premultiplied once",
       [](PageMessagesTest& t, auto& realm) {
         EXPECT_EQ(t.ask("frame", 9, {}, {200, 100, 50, 128, 1, 2, 3, 255}).status, 204);
         // Two pixels of four bytes. The first is scaled by its alpha: 200 * 128 / 255 is about
         // 100.4 and gives 100, and likewise 50 and 25. The second has alpha 255 and keeps its
         // values.
         EXPECT_EQ(t.evaluate(realm, "Array.from(__native.takeFrame(9)).join()"), "100,50,25,128,1,2,3,255");
         EXPECT_EQ(t.evaluate(realm, "String(__native.takeFrame(9))"), "null");
       }},
      {"bitmap and bitmap-result: pixels out, premultiplied pixels back; a 15-byte body is invalid",
       [](PageMessagesTest& t, auto& realm) {
         t.evaluate(realm,
                    "__native.bitmap(new Uint8Array([128, 64, 0, 128, 1, 2, 3, 255, 0, 0, 0, 0, 9, 9, 9, 255]),"
                    " 2, 2, true, '{\"o\":1}', answer)");
         ASSERT_TRUE(t.toldEventually("__tarvoWorkerHost.bitmap(i, w, h, j)"));
         const auto told = t.toldCalls("__tarvoWorkerHost.bitmap(i, w, h, j)")[0].args;
         EXPECT_EQ(told, (nlohmann::json{{"i", 1}, {"w", 2}, {"h", 2}, {"j", R"({"o":1})"}}));
         // The page reads the source, un-premultiplied as asked.
         auto source = t.ask("bitmap", 1);
         EXPECT_EQ(source.status, 200);
         // Going out, colour is divided by alpha: 128 * 255 / 128 = 255, and 64 * 255 / 128 =
         // 127.5, which gives 128. The pixel with alpha 0 stays all zero.
         EXPECT_EQ(source.body, (std::vector<uint8_t>{255, 128, 0, 128, 1, 2, 3, 255, 0, 0, 0, 0, 9, 9, 9, 255}));
         // Id 2 is not in use until the second bitmap call below, so this check must stay ahead of
         // it.
         EXPECT_EQ(t.ask("bitmap", 2).status, 404);
         // The second pixel differs from the source's 1, 2, 3, so the answer shows that the page's
         // pixels came back and not the input. The first is multiplied by alpha again: 128 * 128 /
         // 255 is about 64.3, hence 64.
         EXPECT_EQ(t.ask("bitmap-result", 1, {{"width", "2"}, {"height", "2"}},
                         {255, 128, 0, 128, 10, 20, 30, 255, 0, 0, 0, 0, 9, 9, 9, 255})
                       .status,
                   204);
         ASSERT_TRUE(t.eventually(realm, "answers.length === 1"));
         EXPECT_EQ(t.evaluate(realm, "JSON.stringify(answers[0])"),
                   "[2,2,[128,64,0,128,10,20,30,255,0,0,0,0,9,9,9,255],null]");
         // A result for a completed decode is dropped; the route still answers.
         EXPECT_EQ(t.ask("bitmap-result", 1, {{"width", "2"}, {"height", "2"}}, std::vector<uint8_t>(16)).status, 204);

         t.evaluate(realm, "__native.bitmap(new Uint8Array(16), 2, 2, false, '{}', answer)");
         ASSERT_TRUE(t.toldEventually("__tarvoWorkerHost.bitmap(i, w, h, j)", 2));
         // 2 * 2 pixels of 4 bytes make 16, so 15 is one short. The route still answers 204; the
         // failure goes to the realm's callback as null pixels and an error text.
         EXPECT_EQ(t.ask("bitmap-result", 2, {{"width", "2"}, {"height", "2"}}, std::vector<uint8_t>(15)).status, 204);
         ASSERT_TRUE(t.eventually(realm, "answers.length === 2"));
         // Deliveries reach the realm in order, so whatever else arrived has run before this.
         EXPECT_EQ(t.evaluate(realm, "JSON.stringify(answers.slice(1))"),
                   R"([[2,2,null,"imagebitmap returned invalid pixels"]])");
       }},
      {"fetch and result: the page's answer once; an error gives no body; an abort never calls back",
       [](PageMessagesTest& t, auto& realm) {
         // The bitmap case left two answers behind, so the list starts afresh for the counts
         // below.
         t.evaluate(
             realm,
             "globalThis.answers = []; "
             "__native.fetch('https://a.test/x', 'POST', '{}', new Uint8Array([104, 105]), 'no-store', 'cors', answer)");
         ASSERT_TRUE(t.toldEventually("__tarvoWorkerHost.fetch(i, u, m, h, b, cache, mode)"));
         EXPECT_EQ(t.toldCalls("__tarvoWorkerHost.fetch(i, u, m, h, b, cache, mode)")[0].args,
                   (nlohmann::json{{"i", 1},
                                   {"u", "https://a.test/x"},
                                   {"m", "POST"},
                                   {"h", "{}"},
                                   {"b", "aGk="},
                                   {"cache", "no-store"},
                                   {"mode", "cors"}}));
         EXPECT_EQ(t.ask("result", 1, {{"status", "201"}, {"text", "Created"}}, {1, 2}).status, 204);
         EXPECT_EQ(t.ask("result", 1, {{"status", "500"}}, {}).status, 204);  // no longer pending
         ASSERT_TRUE(t.eventually(realm, "answers.length === 1"));
         // The callback gets status, text, headers, body and error in that order; no headers were
         // given here, so they show as "{}".
         EXPECT_EQ(t.evaluate(realm, "JSON.stringify(answers[0])"), R"([201,"Created","{}",[1,2],null])");

         t.evaluate(realm, "__native.fetch('https://a.test/y', 'GET', '{}', null, '', '', answer)");
         EXPECT_EQ(t.ask("result", 2, {{"error", "network down"}}, {}).status, 204);
         ASSERT_TRUE(t.eventually(realm, "answers.length === 2"));
         EXPECT_EQ(t.evaluate(realm, "JSON.stringify(answers[1])"), R"([0,"","{}",null,"network down"])");

         // The result is already on its way to the realm when the realm aborts: at most one call.
         t.evaluate(realm, "globalThis.third = __native.fetch('https://a.test/z', 'GET', '{}', null, '', '', answer)");
         std::promise<void> aborted;
         // Both calls run in one task on the realm's thread, so the result's delivery, queued
         // behind this task, cannot run until the abort is done. Made from the test's thread, the
         // delivery could come first.
         performOnRealm(realm, [&] {
           t.ask("result", 3, {{"status", "200"}}, {});
           realm->context->evaluate("__native.fetchAbort(third)");
           aborted.set_value();
         });
         auto done = aborted.get_future();
         ASSERT_TRUE(dispatch::runMainUntil([&] { return done.wait_for(0s) == std::future_status::ready; }, 5s));
         // A result already on its way is queued to the realm ahead of this evaluation.
         EXPECT_EQ(t.evaluate(realm, "answers.length"), "2");
         // The page is still told of the abort, although it had answered already.
         EXPECT_EQ(t.toldCalls("__tarvoWorkerHost.fetchAbort(i)").size(), 1u);
       }},
      {"a route nobody serves answers 404",
       [](PageMessagesTest& t, auto&) { EXPECT_EQ(t.ask("elsewhere", 1).status, 404); }},
  };
  for (const auto& item : cases) {
    // A failed ASSERT inside a case returns only from that case's lambda, so the loop carries on
    // with the next one; the trace tells which case a failure belongs to.
    SCOPED_TRACE(item.name);
    item.run(*this, realm);
  }
}

}  // namespace
}  // namespace tarvo::realm::testing
