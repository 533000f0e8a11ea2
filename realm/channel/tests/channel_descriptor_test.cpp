// Descriptors attached to channel messages: each message gets exactly its own, in
// order, whatever plain messages travel between them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "realm/channel/tarvo_channel.h"
#include "tarvo/dispatch/queue.h"

using namespace tarvo;
using namespace std::chrono_literals;
using realm::OwnedFd;
using realm::TarvoChannel;
using Message = TarvoChannel::Message;

namespace {

// Writing leaves the file offset at the end of the text, and a duplicate of the descriptor shares
// that offset.
OwnedFd memfdWith(const std::string& text) {
  OwnedFd fd(memfd_create("channel-test", MFD_CLOEXEC));
  EXPECT_EQ(write(fd.get(), text.data(), text.size()), ssize_t(text.size()));
  return fd;
}

// Reads at offset 0 whatever the shared offset is, so the sender's descriptor and a received
// duplicate can both be read, in either order. At most 64 bytes come back, enough for the short
// texts used here; a failed read gives an empty string.
std::string contentsOf(int fd) {
  char bytes[64] = {};
  ssize_t n = pread(fd, bytes, sizeof bytes, 0);
  return n > 0 ? std::string(bytes, size_t(n)) : std::string();
}

struct Received {
  std::string op;
  std::vector<std::string> contents;
  bool sawCountKey = false;
};

// Two channels over one socket pair; the second keeps what it receives.
struct Ends {
  std::shared_ptr<TarvoChannel> sender, receiver;
  std::vector<Received> received;
  std::vector<int> plainReceived;  // descriptor numbers a plain handler's message had

  Ends() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    sender = TarvoChannel::create(fds[0], TarvoChannel::Handler{});
    // The handler captures this, so an Ends has to stay where it was built for as long as the
    // receiver can call it.
    receiver = TarvoChannel::create(
        fds[1], [this](const Message& m, TarvoChannel::Reply, TarvoChannel::Descriptors descriptors) {
          Received r;
          if (auto* op = plist::find<std::string>(m, "op")) r.op = *op;
          // Noted for each message so a test can tell whether the channel took its own key out
          // before calling the handler.
          r.sawCountKey = m.contains("fdc");
          // The descriptors belong to this call, so their contents are read now instead of keeping
          // their numbers for later.
          for (auto& fd : descriptors) r.contents.push_back(contentsOf(fd.get()));
          received.push_back(std::move(r));
        });
  }
  // Closes both channels while the vectors still exist: members are destroyed after this body, and
  // received goes before the channels whose handler appends to it.
  ~Ends() {
    sender->close();
    receiver->close();
  }
};

}  // namespace

TEST(ChannelDescriptors, EachMessageGetsItsOwnDescriptorsInOrder) {
  Ends ends;
  OwnedFd a = memfdWith("alpha"), b = memfdWith("beta"), c = memfdWith("gamma");
  // Plain messages go before and between the ones with descriptors, so a descriptor credited to a
  // neighbour would show up as wrong contents in one of the four rows below.
  ends.sender->send({{"op", "plain-1"}});
  ASSERT_TRUE(ends.sender->send({{"op", "two"}}, {a.get(), b.get()}));
  ends.sender->send({{"op", "plain-2"}});
  ASSERT_TRUE(ends.sender->send({{"op", "one"}}, {c.get()}));
  ASSERT_TRUE(dispatch::runMainUntil([&] { return ends.received.size() == 4; }, 5000ms));

  struct Expected {
    const char* op;
    std::vector<std::string> contents;
  };
  const Expected expected[] = {{"plain-1", {}}, {"two", {"alpha", "beta"}}, {"plain-2", {}}, {"one", {"gamma"}}};
  // Indexing up to 3 relies on the assertion above that four messages have arrived.
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].op);
    EXPECT_EQ(ends.received[i].op, expected[i].op);
    EXPECT_EQ(ends.received[i].contents, expected[i].contents);
    EXPECT_FALSE(ends.received[i].sawCountKey) << "the count is the channel's own business";
  }
  // The sender sent duplicates: its own descriptors still work.
  EXPECT_EQ(contentsOf(a.get()), "alpha");
}

TEST(ChannelDescriptors, RefusesWhatCannotTravel) {
  Ends ends;
  // Relies on 987654 not being an open descriptor in the test process.
  EXPECT_FALSE(ends.sender->send({{"op", "bad"}}, {987654}));
  OwnedFd one = memfdWith("x");
  // Repeats one valid descriptor, so the count, one above the limit, is the only ground for
  // refusing.
  std::vector<int> tooMany(TarvoChannel::kMaxDescriptors + 1, one.get());
  EXPECT_FALSE(ends.sender->send({{"op", "many"}}, tooMany));
  // Sent last on an ordered stream: had either refused message gone out, it would have arrived
  // first and been received[0].
  ASSERT_TRUE(ends.sender->send({{"op", "after"}}, {one.get()}));
  ASSERT_TRUE(dispatch::runMainUntil([&] { return !ends.received.empty(); }, 5000ms));
  ASSERT_EQ(ends.received.size(), 1u) << "refused messages are not sent at all";
  EXPECT_EQ(ends.received[0].op, "after");
}

TEST(ChannelDescriptors, APlainHandlerClosesDescriptorsItCannotTake) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto sender = TarvoChannel::create(fds[0], TarvoChannel::Handler{});
  int messages = 0;
  auto receiver = TarvoChannel::create(fds[1], [&](const Message&, TarvoChannel::Reply) { ++messages; });
  auto countOpen = [] {
    int open = 0;
    // F_GETFD gives -1 for a number that is not open, so each open number below 1024 adds one.
    for (int fd = 0; fd < 1024; ++fd) open += fcntl(fd, F_GETFD) >= 0;
    return open;
  };
  // A first message warms up the queues and main loop, which keep descriptors of their own.
  sender->send({{"op", "warm"}});
  ASSERT_TRUE(dispatch::runMainUntil([&] { return messages == 1; }, 5000ms));
  OwnedFd payload = memfdWith("dropped");
  // Counted after payload is made, so the sender's own descriptor is part of the baseline and only
  // duplicates left open can raise the count.
  int before = countOpen();
  ASSERT_TRUE(sender->send({{"op", "x"}}, {payload.get()}));
  ASSERT_TRUE(dispatch::runMainUntil([&] { return messages == 2; }, 5000ms));
  // Polls instead of comparing once, since the handler's count can reach 2 before the last
  // duplicate is closed.
  EXPECT_TRUE(dispatch::runMainUntil([&] { return countOpen() == before; }, 5000ms))
      << countOpen() - before << " descriptors more than before";
  sender->close();
  receiver->close();
}
