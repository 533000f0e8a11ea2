// The daemon stand-in's agent WebSocket: who may connect, and where answers go.
#include "agent_socket.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::daemon {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Runs the default main context without blocking until the condition holds or the limit passes.
// The clients' libsoup callbacks are dispatched from this loop, so a test sees no new message
// unless it spins.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = Clock::now() + limit;
  while (!done() && Clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  // Asked once more, so a condition met by the last iteration counts even when the time has run
  // out.
  return done();
}

// One client connection, with the messages it received.
struct Client {
  SoupSession* session = soup_session_new();
  SoupWebsocketConnection* connection = nullptr;
  // Empty while the handshake is pending, then whether it succeeded; the constructor waits for it
  // to be set.
  std::optional<bool> connected;
  std::vector<json> received;
  bool closed = false;
  int closeCode = 0;
  std::string closeReason;

  // Returns once the handshake has an outcome or the wait times out. A null origin sends no Origin
  // header, as a program other than a browser would.
  Client(int port, const char* origin) {
    auto url = "ws://127.0.0.1:" + std::to_string(port) + "/";
    SoupMessage* message = soup_message_new("GET", url.c_str());
    // The callbacks keep this object's address, so a Client must stay where it was constructed.
    soup_session_websocket_connect_async(
        session, message, origin, nullptr, G_PRIORITY_DEFAULT, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<Client*>(data);
          // The finish call hands over a reference, which the destructor releases; a refused
          // handshake leaves null here.
          self->connection = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
          self->connected = self->connection != nullptr;
          if (!self->connection) return;
          // Connected before control returns to the main loop, so the first message cannot slip
          // past the handler.
          g_signal_connect(self->connection, "message",
                           G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* bytes, gpointer data) {
                             gsize size = 0;
                             auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                             // Parsed by length, because the bytes of a message need not end in a
                             // zero.
                             static_cast<Client*>(data)->received.push_back(json::parse(text, text + size));
                           }),
                           self);
          // Zero lifts libsoup's limit on incoming messages, so a long answer does not close the
          // connection from the client's side.
          soup_websocket_connection_set_max_incoming_payload_size(self->connection, 0);
          g_signal_connect(self->connection, "closed",
                           G_CALLBACK(+[](SoupWebsocketConnection* connection, gpointer data) {
                             auto* client = static_cast<Client*>(data);
                             client->closed = true;
                             client->closeCode = soup_websocket_connection_get_close_code(connection);
                             const char* reason = soup_websocket_connection_get_close_data(connection);
                             // The close data is null when the peer gave no reason, and a
                             // std::string cannot be built from null.
                             client->closeReason = reason ? reason : "";
                           }),
                           self);
        },
        this);
    g_object_unref(message);
    spinUntil([this] { return connected.has_value(); });
  }
  ~Client() {
    if (connection) {
      // The handlers point at this object, so they go first: the connection may outlive this
      // reference to it.
      g_signal_handlers_disconnect_by_data(connection, this);
      g_object_unref(connection);
    }
    g_object_unref(session);
  }
  // Open, and still open once the server had its chance to refuse.
  bool open() {
    if (!connection) return false;
    // A server can accept the handshake and close straight afterwards. A refused client returns as
    // soon as that close arrives; an accepted one costs the full 300 ms.
    spinUntil([this] { return closed; }, std::chrono::milliseconds(300));
    return !closed;
  }
  void send(const json& request) { soup_websocket_connection_send_text(connection, request.dump().c_str()); }
  void sendText(const std::string& text) { soup_websocket_connection_send_text(connection, text.c_str()); }
  // Sends by size, so the bytes need not be valid UTF-8. As with the other senders, the connection
  // must exist: tests assert open() first.
  void sendBinary(const std::string& bytes) {
    soup_websocket_connection_send_binary(connection, bytes.data(), bytes.size());
  }
};

class AgentSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // Port 0 lets the system choose a free port; clients read the actual one from socket.port().
    ASSERT_TRUE(socket.listen(0, error)) << error;
  }
  // These are the origins allowed to connect. Their port is that of the page, not the port this
  // socket listens on.
  AgentSocket socket{AgentSocket::answerAsStandIn, {"http://127.0.0.1:7668", "http://localhost:7668"}};
};

TEST_F(AgentSocketTest, OnlyTheRuntimeOriginAndNonBrowserClientsConnect) {
  struct Case {
    const char* origin;
    bool connects;
  };
  // The LOCALHOST row shows that host case is ignored. The next three refused rows each change one
  // part of an allowed origin: address, port, then scheme. The last is the text "null", unlike the
  // null pointer of the first row, which means no origin at all.
  const Case cases[] = {
      {nullptr, true},
      {"http://127.0.0.1:7668", true},
      {"http://LOCALHOST:7668", true},
      {"http://127.0.0.2:7668", false},
      {"http://127.0.0.1:7669", false},
      {"https://127.0.0.1:7668", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    Client client(socket.port(), c.origin);
    EXPECT_EQ(client.open(), c.connects) << (c.origin ? c.origin : "no origin");
  }
}

TEST_F(AgentSocketTest, EachAnswerGoesOnlyToTheConnectionThatAsked) {
  Client first(socket.port(), nullptr);
  Client second(socket.port(), "http://127.0.0.1:7668");
  ASSERT_TRUE(first.open());
  ASSERT_TRUE(second.open());

  // The two clients use different ids and request types, one answered with an array and the other
  // with an object, so an answer that went astray is recognisable.
  first.send({{"id", 1}, {"type", "agent:list-projects"}});
  ASSERT_TRUE(spinUntil([&] { return first.received.size() == 1; }));
  second.send({{"id", 7}, {"type", "agent:get-paths"}});
  ASSERT_TRUE(spinUntil([&] { return second.received.size() == 1; }));
  // One more question on each: answers on a connection keep their order, so anything sent
  // astray to it has arrived by the time its own second answer does.
  first.send({{"id", 2}, {"type", "agent:list-projects"}});
  second.send({{"id", 8}, {"type", "agent:get-paths"}});
  // Waits for the last id rather than a count of two: a stray message would satisfy a count, but
  // here it stays in the list and fails the comparison below.
  ASSERT_TRUE(spinUntil([&] { return !first.received.empty() && first.received.back().value("id", 0) == 2; }));
  ASSERT_TRUE(spinUntil([&] { return !second.received.empty() && second.received.back().value("id", 0) == 8; }));

  EXPECT_EQ(first.received,
            (std::vector<json>{{{"id", 1}, {"result", json::array()}}, {{"id", 2}, {"result", json::array()}}}));
  EXPECT_EQ(second.received,
            (std::vector<json>{{{"id", 7}, {"result", json::object()}}, {{"id", 8}, {"result", json::object()}}}));
}

// Any local program can write to the socket: a frame that is not a request of the right shape is
// answered with an error, and the socket goes on serving the same connection.
TEST_F(AgentSocketTest, FramesOfTheWrongShapeGetAnErrorAnswerAndTheSocketStaysUp) {
  struct Case {
    const char* frame;
    // The id the answer must carry: the request's own when it is a number, otherwise null.
    json id;
    const char* error;
  };
  // The id is checked before the type, so the first row, wrong in both, reports the id. The text
  // "5" is not converted to a number.
  const Case cases[] = {
      {R"({"type":5})", nullptr, "the request's \"id\" is not a number"},
      {R"({"id":1,"type":5})", 1, "the request's \"type\" is not a string"},
      {R"({"id":2,"type":null})", 2, "the request's \"type\" is not a string"},
      {R"({"id":3,"type":["agent:list-projects"]})", 3, "the request's \"type\" is not a string"},
      {R"({"id":4})", 4, "the request's \"type\" is not a string"},
      {R"({"id":"5","type":"agent:list-projects"})", nullptr, "the request's \"id\" is not a number"},
      {R"({"id":null,"type":"agent:get-paths"})", nullptr, "the request's \"id\" is not a number"},
      {R"({"id":{},"type":"agent:get-paths"})", nullptr, "the request's \"id\" is not a number"},
      {R"([1,2])", nullptr, "the message is not a JSON object"},
      {R"("agent:list-projects")", nullptr, "the message is not a JSON object"},
      {R"(17)", nullptr, "the message is not a JSON object"},
      {R"(null)", nullptr, "the message is not a JSON object"},
      {R"({"id":1,)", nullptr, "the message is not JSON"},
      {"", nullptr, "the message is not JSON"},
      {"\xff\xfe", nullptr, "the message is not JSON"},
  };
  Client client(socket.port(), nullptr);
  ASSERT_TRUE(client.open());
  for (const auto& c : cases) {
    // Text frames must be UTF-8 (the engine checks); binary frames carry the same JSON bytes.
    for (bool binary : {false, true}) {
      // Just the \xff\xfe row fails this check, so the 15 rows make 29 exchanges.
      if (!binary && !g_utf8_validate(c.frame, -1, nullptr)) continue;
      // Counted before sending, so the wait below ends on the answer to this frame and not on an
      // earlier one.
      const size_t before = client.received.size();
      binary ? client.sendBinary(c.frame) : client.sendText(c.frame);
      ASSERT_TRUE(spinUntil([&] { return client.received.size() > before; })) << c.frame;
      EXPECT_EQ(client.received.back(), (json{{"id", c.id}, {"error", c.error}, {"code", AgentSocket::badRequestCode}}))
          << c.frame << (binary ? " (binary)" : "");
    }
  }
  const size_t before = client.received.size();
  // Well-formed JSON, 300 arrays deep, so it is the depth that gets refused and not the syntax.
  client.sendBinary(std::string(300, '[') + std::string(300, ']'));
  ASSERT_TRUE(spinUntil([&] { return client.received.size() > before; }));
  EXPECT_EQ(client.received.back().value("error", ""), "the message nests too deep");

  client.sendBinary(R"({"id":9,"type":"agent:list-sessions"})");
  // Until the new answer arrives, the last message is still the nesting error, whose id is not 9.
  ASSERT_TRUE(spinUntil([&] { return client.received.back()["id"] == 9; }));
  EXPECT_EQ(client.received.back(), (json{{"id", 9}, {"result", json::array()}})) << "still answering";
  // Spins a little longer, so a close that follows the last answer would also be noticed.
  EXPECT_TRUE(client.open());
}

TEST_F(AgentSocketTest, AMessageOverTheBoundClosesItsConnectionWithTheReason) {
  Client big(socket.port(), nullptr);
  Client other(socket.port(), nullptr);
  ASSERT_TRUE(big.open());
  ASSERT_TRUE(other.open());
  // The prompt alone is as long as the bound, so the JSON around it takes the message over.
  json request{{"id", 1}, {"type", "agent:send-prompt"}, {"prompt", std::string(AgentSocket::maxMessageBytes, 'x')}};
  big.send(request);
  ASSERT_TRUE(spinUntil([&] { return big.closed; }));
  EXPECT_EQ(big.closeCode, SOUP_WEBSOCKET_CLOSE_TOO_BIG);
  EXPECT_EQ(big.closeReason, "message larger than " + std::to_string(AgentSocket::maxMessageBytes) + " bytes");
  // The close is the whole reply: no error answer comes before it.
  EXPECT_TRUE(big.received.empty());

  // The connection that stayed within the bound must be unaffected by the other's close.
  other.send({{"id", 2}, {"type", "agent:list-projects"}});
  ASSERT_TRUE(spinUntil([&] { return other.received.size() == 1; }));
  EXPECT_EQ(other.received[0], (json{{"id", 2}, {"result", json::array()}}));
}

// A burst of clients waits for the socket instead of being turned away before the handshake.
TEST_F(AgentSocketTest, AThousandClientsAtOnceAreAllServed) {
  constexpr int clients = 1000, sessions = 20;
  // The clients come from several sessions: one client session walks all of its connections for
  // each message it queues, which is the test's own cost, not the socket's.
  std::vector<SoupSession*> session;
  // Each session carries 1000 / 20 = 50 clients and may hold 51 connections. WebSockets keep their
  // connections, so libsoup's much lower defaults would leave most clients queued inside the
  // session.
  for (int i = 0; i < sessions; ++i)
    session.push_back(soup_session_new_with_options("max-conns", clients / sessions + 1, "max-conns-per-host",
                                                    clients / sessions + 1, nullptr));
  struct Outcome {
    // A client ends up either failed or answered once, so those two add up to 1000 when all are
    // settled; connected only helps to explain a shortfall.
    int connected = 0, failed = 0, answered = 0;
    std::vector<SoupWebsocketConnection*> connections;
  } outcome;
  const auto url = "ws://127.0.0.1:" + std::to_string(socket.port()) + "/";
  // Nothing spins inside this loop, so all the connection attempts are queued before any callback
  // runs.
  for (int i = 0; i < clients; ++i) {
    SoupMessage* message = soup_message_new("GET", url.c_str());
    soup_session_websocket_connect_async(
        session[i % sessions], message, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* outcome = static_cast<Outcome*>(data);
          auto* connection = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
          if (!connection) return void(++outcome->failed);
          ++outcome->connected;
          outcome->connections.push_back(connection);
          // Connected before the request is sent, so its answer is always counted.
          g_signal_connect(connection, "message",
                           G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes*, gpointer data) {
                             ++static_cast<Outcome*>(data)->answered;
                           }),
                           outcome);
          soup_websocket_connection_send_text(connection, R"({"id":1,"type":"agent:list-projects"})");
        },
        &outcome);
    g_object_unref(message);
  }
  // The result is not checked here, because the expectations below show which count fell short.
  spinUntil([&] { return outcome.answered + outcome.failed == clients; }, std::chrono::seconds(20));
  EXPECT_EQ(outcome.failed, 0);
  EXPECT_EQ(outcome.answered, clients) << "connected " << outcome.connected;
  for (auto* connection : outcome.connections) {
    // The handlers point at a local variable, so they are removed before the connection is
    // released.
    g_signal_handlers_disconnect_by_data(connection, &outcome);
    g_object_unref(connection);
  }
  for (SoupSession* each : session) g_object_unref(each);
}

}  // namespace
}  // namespace tarvo::daemon
