// A later launch hands its URLs to the running process over the home directory's socket, and
// hears back what the running process refused.
#include "tarvo/desktop/app/instance_channel.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include <atomic>
#include <filesystem>
#include <thread>

namespace tarvo {
namespace {

class InstanceChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/instance-channel-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // Hands the URLs over from another thread while this one runs the main context.
  HandOver handOver(const std::vector<std::string>& urls,
                    std::chrono::milliseconds patience = std::chrono::minutes(2)) {
    std::atomic<bool> done = false;
    HandOver result;
    std::thread launch([&] {
      result = handOverToRunningInstance(socket(), urls, patience);
      done = true;
      g_main_context_wakeup(nullptr);
    });
    while (!done) g_main_context_iteration(nullptr, TRUE);
    launch.join();
    return result;
  }

  std::filesystem::path socket() const { return folder / "desktop" / "instance.sock"; }

  // A bare listening socket at socket(), for a peer that does not follow the protocol.
  int socket_fd() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket().c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) return -1;
    return fd;
  }

  std::filesystem::path folder;
};

TEST_F(InstanceChannel, TheRunningProcessOpensTheURLsAndAnswersWhatItRefused) {
  std::vector<std::vector<std::string>> opened;
  auto listener = InstanceListener::listen(socket(), [&](std::vector<std::string> urls) {
    opened.push_back(urls);
    std::vector<std::string> refused;
    for (const auto& url : urls)
      if (url.find("bad") != std::string::npos) refused.push_back("unknown tarvo link: " + url + "\nsecond line");
    return refused;
  });
  ASSERT_TRUE(listener);
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(socket()).permissions() & (perms::group_all | perms::others_all), perms::none)
      << "only this user may hand over URLs";
  EXPECT_FALSE(InstanceListener::listen(socket(), nullptr)) << "one listener a socket";

  auto taken = handOver({"tarvo://dev?profile=default"});
  EXPECT_TRUE(taken.taken);
  EXPECT_TRUE(taken.refused.empty());

  auto refused = handOver({"tarvo://bad", "tarvo://dev", "tarvo://bad2"});
  EXPECT_TRUE(refused.taken);
  EXPECT_EQ(refused.refused, (std::vector<std::string>{"unknown tarvo link: tarvo://bad second line",
                                                       "unknown tarvo link: tarvo://bad2 second line"}));
  EXPECT_EQ(opened, (std::vector<std::vector<std::string>>{{"tarvo://dev?profile=default"},
                                                           {"tarvo://bad", "tarvo://dev", "tarvo://bad2"}}));

  listener.reset();
  EXPECT_FALSE(std::filesystem::exists(socket()));
  EXPECT_FALSE(handOver({"tarvo://dev"}).taken) << "nobody listens: the launch runs on its own";
}

// The running process answers from its main thread, which a busy process (fifty windows drawing on
// a loaded machine) reaches late: the launch waits for it rather than taking it as absent and
// opening a second window of its own beside the one the running process opens.
TEST_F(InstanceChannel, ALaunchWaitsForARunningProcessThatIsSlowToAnswer) {
  int openedCount = 0;
  auto busy = std::chrono::milliseconds(11000);  // the main thread busy past the launch's old 10 s
  auto listener = InstanceListener::listen(socket(), [&](std::vector<std::string>) {
    ++openedCount;
    std::this_thread::sleep_for(busy);
    return std::vector<std::string>{};
  });
  ASSERT_TRUE(listener);
  auto slow = handOver({"tarvo://dev?new=1"});
  EXPECT_TRUE(slow.taken) << "a busy running process was taken as absent";
  EXPECT_FALSE(slow.unanswered);
  EXPECT_EQ(openedCount, 1);

  // One that never answers within the launch's patience took the URLs all the same: the launch
  // says so instead of opening them itself.
  busy = std::chrono::milliseconds(2500);
  auto late = handOver({"tarvo://dev?new=1"}, std::chrono::seconds(1));
  EXPECT_FALSE(late.taken);
  EXPECT_TRUE(late.unanswered);
  while (openedCount < 2) g_main_context_iteration(nullptr, TRUE);
  // Let the running process finish its answer to the connection the launch gave up on.
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
}

// A process that ends, or closes the connection, without answering took nothing: the launch runs on
// its own.
TEST_F(InstanceChannel, ALaunchRunsOnItsOwnWhenTheListenerClosesWithoutAnswer) {
  std::filesystem::create_directories(socket().parent_path());
  int server = socket_fd();
  ASSERT_GE(server, 0);
  std::thread closer([server] {
    int connection = accept(server, nullptr, nullptr);
    if (connection >= 0) close(connection);
  });
  auto result = handOverToRunningInstance(socket(), {"tarvo://dev"}, std::chrono::seconds(30));
  closer.join();
  close(server);
  EXPECT_FALSE(result.taken);
  EXPECT_FALSE(result.unanswered);
}

TEST(InstanceSocket, OneForEachDisplay) {
  EXPECT_EQ(instanceSocketPath(":0").filename(), "instance-:0.sock");
  EXPECT_EQ(instanceSocketPath("host/unix:12.0").filename(), "instance-host_unix:12.0.sock");
  EXPECT_EQ(instanceSocketPath("").filename(), "instance.sock");
  EXPECT_EQ(instanceSocketPath(nullptr).filename(), "instance.sock");
}

}  // namespace
}  // namespace tarvo
