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

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = Clock::now() + limit;
  while (!done() && Clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  return done();
}

// One client connection, with the messages it received.
struct Client {
  SoupSession* session = soup_session_new();
  SoupWebsocketConnection* connection = nullptr;
  std::optional<bool> connected;
  std::vector<json> received;
  bool closed = false;

  Client(int port, const char* origin) {
    auto url = "ws://127.0.0.1:" + std::to_string(port) + "/";
    SoupMessage* message = soup_message_new("GET", url.c_str());
    soup_session_websocket_connect_async(
        session, message, origin, nullptr, G_PRIORITY_DEFAULT, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<Client*>(data);
          self->connection = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
          self->connected = self->connection != nullptr;
          if (!self->connection) return;
          g_signal_connect(self->connection, "message",
                           G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* bytes, gpointer data) {
                             gsize size = 0;
                             auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                             static_cast<Client*>(data)->received.push_back(json::parse(text, text + size));
                           }),
                           self);
          g_signal_connect(self->connection, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer data) {
                             static_cast<Client*>(data)->closed = true;
                           }),
                           self);
        },
        this);
    g_object_unref(message);
    spinUntil([this] { return connected.has_value(); });
  }
  ~Client() {
    if (connection) {
      g_signal_handlers_disconnect_by_data(connection, this);
      g_object_unref(connection);
    }
    g_object_unref(session);
  }
  // Open, and still open once the server had its chance to refuse.
  bool open() {
    if (!connection) return false;
    spinUntil([this] { return closed; }, std::chrono::milliseconds(300));
    return !closed;
  }
  void send(const json& request) { soup_websocket_connection_send_text(connection, request.dump().c_str()); }
};

class AgentSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(socket.listen(0, error)) << error;
  }
  AgentSocket socket{AgentSocket::answerAsStandIn, {"http://127.0.0.1:7668", "http://localhost:7668"}};
};

TEST_F(AgentSocketTest, OnlyTheRuntimeOriginAndNonBrowserClientsConnect) {
  struct Case {
    const char* origin;
    bool connects;
  };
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

  first.send({{"id", 1}, {"type", "agent:list-projects"}});
  ASSERT_TRUE(spinUntil([&] { return first.received.size() == 1; }));
  second.send({{"id", 7}, {"type", "agent:get-paths"}});
  ASSERT_TRUE(spinUntil([&] { return second.received.size() == 1; }));
  // One more question on each: answers on a connection keep their order, so anything sent
  // astray to it has arrived by the time its own second answer does.
  first.send({{"id", 2}, {"type", "agent:list-projects"}});
  second.send({{"id", 8}, {"type", "agent:get-paths"}});
  ASSERT_TRUE(spinUntil([&] { return !first.received.empty() && first.received.back().value("id", 0) == 2; }));
  ASSERT_TRUE(spinUntil([&] { return !second.received.empty() && second.received.back().value("id", 0) == 8; }));

  EXPECT_EQ(first.received,
            (std::vector<json>{{{"id", 1}, {"result", json::array()}}, {{"id", 2}, {"result", json::array()}}}));
  EXPECT_EQ(second.received,
            (std::vector<json>{{{"id", 7}, {"result", json::object()}}, {{"id", 8}, {"result", json::object()}}}));
}

// A request whose "type" is not text is one the stand-in cannot serve; the daemon stays up.
TEST(AgentStandIn, AnswersATypeThatIsNotTextAsUnavailable) {
  AgentSocket socket{AgentSocket::answerAsStandIn};
  for (const json& type : {json(5), json::array(), json(nullptr)}) {
    json answer;
    AgentSocket::answerAsStandIn(socket, {{"id", 3}, {"type", type}}, [&](const json& reply) { answer = reply; });
    EXPECT_EQ(answer.value("code", ""), "UNAVAILABLE") << type;
    EXPECT_EQ(answer.value("id", 0), 3) << type;
  }
}

}  // namespace
}  // namespace tarvo::daemon
