// GUI tests start and end programs one after another on one Xvfb. The server must accept every
// connection even when its last client has just gone (an X server resets at that moment unless
// told not to, and drops whoever connects meanwhile).
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Connects, makes one round trip and disconnects, `rounds` times; answers how many failed.
int failedConnections(int rounds) {
  int failed = 0;
  for (int i = 0; i < rounds; ++i) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
      ++failed;
    } else {
      auto* reply = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
      if (!reply) ++failed;
      std::free(reply);
    }
    xcb_disconnect(connection);
  }
  return failed;
}

TEST(WithXvfb, ClientsComingAndGoingAllConnect) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tools/with-xvfb";
  // Clients taking turns leave the server without clients hundreds of times.
  constexpr int kClients = 4;
  std::vector<int> failed(kClients, 0);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) clients.emplace_back([&failed, c] { failed[c] = failedConnections(300); });
  for (auto& client : clients) client.join();
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(failed[c], 0) << "client " << c;
}

}  // namespace
