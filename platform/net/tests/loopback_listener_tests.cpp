// The loopback listener in front of an HTTP server, driven by raw client sockets on the main context.

#include "net/LoopbackListener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Criticals GLib logs while a test runs (a weak reference dropped that was never taken, …).
class CriticalCount {
 public:
  CriticalCount() {
    for (const char* domain : {"GLib", "GLib-GObject", "GLib-GIO", "libsoup"})
      handlers_.emplace_back(domain, g_log_set_handler(
                                         domain, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                         +[](const char*, GLogLevelFlags, const char* message, gpointer count) {
                                           ADD_FAILURE() << message;
                                           ++*static_cast<int*>(count);
                                         },
                                         &count_));
  }
  ~CriticalCount() {
    for (auto& [domain, id] : handlers_) g_log_remove_handler(domain, id);
  }
  int count() const { return count_; }

 private:
  int count_ = 0;
  std::vector<std::pair<const char*, guint>> handlers_;
};

// A client that sends its whole request as soon as it has connected, before the server's
// context has run at all, and reads the answer while the context runs.
class EagerClient {
 public:
  EagerClient(int port, const std::string& request) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
  }
  ~EagerClient() { ::close(fd_); }
  bool connected() const { return connected_; }

  // Everything the server sent until it closed, the main context running meanwhile.
  std::string answer(std::chrono::milliseconds timeout = 10s) {
    std::string text;
    for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
      g_main_context_iteration(nullptr, FALSE);
      char buffer[4096];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0) return text;
      if (n > 0) text.append(buffer, size_t(n));
      else g_usleep(1000);
    }
    return text + "<timed out>";
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

void answerAndClose(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
  soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection", "close");
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
  soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "done", 4);
}

// Requests already waiting when the listener takes their connections are answered while the
// server takes them, and those answers close their connections there and then: each place is
// given back once, and the listener does not touch the connection it has forgotten.
TEST(LoopbackListener, ConnectionsAnsweredAndClosedWhileBeingTakenAreForgottenOnce) {
  CriticalCount criticals;
  auto server = tarvo::app::GObjectPtr<SoupServer>::adopt(soup_server_new(nullptr, nullptr));
  soup_server_add_handler(server.get(), nullptr, answerAndClose, nullptr, nullptr);
  std::string error;
  tarvo::net::ListenerLimits limits;
  limits.maxConnections = 4;
  auto listener = tarvo::net::LoopbackListener::listen(server.get(), 0, limits, error);
  ASSERT_TRUE(listener) << error;

  constexpr int clients = 40;
  std::vector<std::unique_ptr<EagerClient>> waiting;
  for (int i = 0; i < clients; ++i) {
    waiting.push_back(std::make_unique<EagerClient>(
        listener->port(), "GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(waiting.back()->connected());
  }
  for (int i = 0; i < clients; ++i) {
    std::string answer = waiting[size_t(i)]->answer();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "client " << i << ": " << answer;
    EXPECT_NE(answer.find("\r\n\r\ndone"), std::string::npos) << "client " << i << ": " << answer;
  }
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       listener->openConnections() > 0 && std::chrono::steady_clock::now() < deadline;)
    g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(listener->openConnections(), 0u);
  EXPECT_EQ(criticals.count(), 0);
}

}  // namespace
