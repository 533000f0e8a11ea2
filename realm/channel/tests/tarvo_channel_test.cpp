#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/plist/bplist.h"
#include "realm/channel/frame_reader.h"
#include "realm/channel/tarvo_channel.h"
#include "tarvo/dispatch/queue.h"

using namespace tarvo;
using namespace std::chrono_literals;
using realm::TarvoChannel;
using Message = TarvoChannel::Message;

namespace {

bool runUntil(const std::function<bool()>& done) { return dispatch::runMainUntil(done, 5000ms); }

// Bytes written on `fd` that the other end has not read yet, and bytes waiting on `fd` to be read.
int unreadByTheOtherEnd(int fd) {
  int bytes = 0;
  return ioctl(fd, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
}
int waitingToBeRead(int fd) {
  int bytes = 0;
  return ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

// The far end of the socket pair, spoken to with raw frames.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  ~Peer() { closeEnd(); }
  int fd() const { return fd_; }
  void closeEnd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  static std::vector<uint8_t> frame(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> out(4);
    uint32_t n = uint32_t(body.size());
    std::memcpy(out.data(), &n, 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
  static std::vector<uint8_t> frame(const plist::Value& v) { return frame(*plist::encodeBinary(v)); }

  void write(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0);
      done += size_t(n);
    }
  }
  void send(const Message& m) { write(frame(plist::Value(m))); }

  // Reads one whole frame (blocking, on the test thread).
  Message receive() {
    uint32_t length = 0;
    readExactly(&length, 4);
    std::vector<uint8_t> body(length);
    readExactly(body.data(), length);
    auto v = plist::decodeBinary(body);
    EXPECT_TRUE(v && v->is<Message>());
    return v && v->is<Message>() ? *v->as<Message>() : Message{};
  }

 private:
  void readExactly(void* out, size_t n) {
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::read(fd_, static_cast<uint8_t*>(out) + done, n - done);
      ASSERT_GT(r, 0) << "peer stream ended";
      done += size_t(r);
    }
  }
  int fd_;
};

struct Pair {
  std::shared_ptr<TarvoChannel> channel;
  std::unique_ptr<Peer> peer;
  std::vector<Message> received;
  std::vector<TarvoChannel::Reply> replies;
  int closedCalls = 0;
  std::vector<std::string> events;  // order of pending callbacks and the closed callback

  Pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peer = std::make_unique<Peer>(fds[1]);
    channel = TarvoChannel::create(
        fds[0],
        [this](const Message& m, TarvoChannel::Reply reply) {
          received.push_back(m);
          replies.push_back(std::move(reply));
        },
        [this] {
          ++closedCalls;
          events.push_back("closed");
        });
  }
};

std::string str(const Message& m, const char* key) {
  auto* s = plist::find<std::string>(m, key);
  return s ? *s : "";
}
int64_t num(const Message& m, const char* key) {
  auto* i = plist::find<int64_t>(m, key);
  return i ? *i : -1;
}

}  // namespace

TEST(TarvoChannel, RequestsCarryIncreasingIdsAndRepliesFindTheirCallbacks) {
  Pair p;
  std::optional<Message> first, second;
  p.channel->request({{"op", plist::Value("capture")}}, [&](std::optional<Message> r) { first = r; });
  p.channel->request({{"op", plist::Value("presents")}}, [&](std::optional<Message> r) { second = r; });
  Message r1 = p.peer->receive(), r2 = p.peer->receive();
  EXPECT_EQ(num(r1, "rid"), 1);
  EXPECT_EQ(str(r1, "op"), "capture");
  EXPECT_EQ(num(r2, "rid"), 2);
  // Answered out of order, plus one stray reply for a request nobody made.
  p.peer->send({{"re", plist::Value(2)}, {"n", plist::Value("two")}});
  p.peer->send({{"re", plist::Value(9)}, {"n", plist::Value("stray")}});
  p.peer->send({{"re", plist::Value(1)}, {"n", plist::Value("one")}});
  ASSERT_TRUE(runUntil([&] { return first && second; }));
  EXPECT_EQ(str(*first, "n"), "one");
  EXPECT_EQ(str(*second, "n"), "two");
  EXPECT_TRUE(p.received.empty()) << "replies never reach the handler";
}

TEST(TarvoChannel, ARequestFromThePeerIsAnsweredWithRe) {
  Pair p;
  p.peer->send({{"op", plist::Value("route")}, {"rid", plist::Value(5)}});
  p.peer->send({{"op", plist::Value("m")}});
  ASSERT_TRUE(runUntil([&] { return p.received.size() == 2; }));
  ASSERT_TRUE(p.replies[0]);
  EXPECT_FALSE(p.replies[1]) << "a plain message has no reply function";
  p.replies[0]({{"status", plist::Value(200)}});
  Message answer = p.peer->receive();
  EXPECT_EQ(num(answer, "re"), 5);
  EXPECT_EQ(num(answer, "status"), 200);
  EXPECT_EQ(answer.count("op"), 0u);
}

TEST(TarvoChannel, AMessageWithOpAndReIsAReply) {
  Pair p;
  p.peer->send({{"op", plist::Value("tell")}, {"re", plist::Value(1)}});
  p.peer->send({{"op", plist::Value("after")}});
  ASSERT_TRUE(runUntil([&] { return p.received.size() == 1; }));
  EXPECT_EQ(str(p.received[0], "op"), "after");
}

TEST(TarvoChannel, FramesSplitOrBatchedArriveOnceAndInOrder) {
  Pair p;
  std::string big(300 * 1024, 'x');
  for (size_t i = 0; i < big.size(); i += 997) big[i] = char('a' + i % 26);
  std::vector<uint8_t> bytes = Peer::frame(plist::Value(Message{{"op", plist::Value("m")}, {"j", plist::Value(big)}}));
  // A 300 KiB frame written in three pieces, each read by the channel before the next is written.
  size_t third = bytes.size() / 3;
  p.peer->write({bytes.begin(), bytes.begin() + third});
  ASSERT_TRUE(runUntil([&] { return unreadByTheOtherEnd(p.peer->fd()) == 0; }));
  p.peer->write({bytes.begin() + third, bytes.begin() + 2 * third});
  ASSERT_TRUE(runUntil([&] { return unreadByTheOtherEnd(p.peer->fd()) == 0; }));
  // The last piece is followed in the same write by an empty frame, a frame whose body
  // is an array, one that is not a property list, and two good frames.
  std::vector<uint8_t> tail(bytes.begin() + 2 * third, bytes.end());
  for (const auto& f : {Peer::frame(std::vector<uint8_t>{}), Peer::frame(plist::Value(plist::Array{plist::Value(1)})),
                        Peer::frame(std::vector<uint8_t>{'n', 'o', 'p', 'e'}),
                        Peer::frame(plist::Value(Message{{"op", plist::Value("a")}})),
                        Peer::frame(plist::Value(Message{{"op", plist::Value("b")}}))})
    tail.insert(tail.end(), f.begin(), f.end());
  p.peer->write(tail);
  ASSERT_TRUE(runUntil([&] { return p.received.size() >= 3; }));
  // Frames are read in order: once a later frame is in, anything the bad ones made would be too.
  p.peer->send({{"op", plist::Value("c")}});
  ASSERT_TRUE(runUntil([&] { return p.received.size() >= 4; }));
  ASSERT_EQ(p.received.size(), 4u);
  EXPECT_EQ(str(p.received[0], "j"), big);
  EXPECT_EQ(str(p.received[1], "op"), "a");
  EXPECT_EQ(str(p.received[2], "op"), "b");
  EXPECT_EQ(str(p.received[3], "op"), "c");
}

TEST(TarvoChannel, PeerCloseEndsPendingRequestsThenCallsClosedOnce) {
  Pair p;
  for (int i = 0; i < 2; ++i)
    p.channel->request({{"op", plist::Value("capture")}}, [&p, i](std::optional<Message> r) {
      p.events.push_back(r ? "reply" : "nothing " + std::to_string(i));
    });
  p.peer->receive();
  p.peer->receive();
  p.peer->closeEnd();
  ASSERT_TRUE(runUntil([&] { return p.closedCalls > 0; }));
  ASSERT_TRUE(dispatch::drainMainQueue());
  EXPECT_EQ(p.events, (std::vector<std::string>{"nothing 0", "nothing 1", "closed"}));
  EXPECT_TRUE(p.channel->ended());
  // After the end: requests get nothing at once, sends touch no descriptor.
  bool answered = false;
  p.channel->request({{"op", plist::Value("x")}}, [&](std::optional<Message> r) { answered = !r; });
  EXPECT_TRUE(answered);
  p.channel->send({{"op", plist::Value("late")}});
  p.channel->close();
  EXPECT_EQ(p.closedCalls, 1);
}

// A length past any message ends the channel as soon as it arrives, instead of the reader
// buffering the peer's bytes towards 4 GiB; the frames before it are delivered.
TEST(TarvoChannel, AFrameLongerThanAnyMessageEndsTheChannel) {
  Pair p;
  std::vector<uint8_t> bytes = Peer::frame(plist::Value(Message{{"op", plist::Value("before")}}));
  const uint32_t tooLong = realm::FrameReader::kMaxBody + 1;
  bytes.resize(bytes.size() + 4);
  std::memcpy(bytes.data() + bytes.size() - 4, &tooLong, 4);
  bytes.resize(bytes.size() + 4096, 0x42);  // the start of that body; the peer stays connected
  p.peer->write(bytes);
  ASSERT_TRUE(runUntil([&] { return p.closedCalls > 0; }));
  ASSERT_EQ(p.received.size(), 1u);
  EXPECT_EQ(str(p.received[0], "op"), "before");
  EXPECT_TRUE(p.channel->ended());
}

TEST(TarvoChannel, CloseEndsPendingRequestsWithoutTheClosedCallback) {
  Pair p;
  bool nothing = false;
  p.channel->request({{"op", plist::Value("capture")}}, [&](std::optional<Message> r) { nothing = !r; });
  p.channel->close();
  EXPECT_TRUE(nothing);
  EXPECT_TRUE(p.channel->ended());
  ASSERT_TRUE(dispatch::drainMainQueue());
  EXPECT_EQ(p.closedCalls, 0);
}

TEST(TarvoChannel, AnUnencodableMessageIsReportedAndNotSent) {
  Pair p;
  testing::internal::CaptureStderr();
  p.channel->send({{"op", plist::Value("tell")}, {"args", plist::Value(plist::Null{})}});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[realm channel] unencodable message tell\n");
  p.channel->send({{"op", plist::Value("after")}});
  EXPECT_EQ(str(p.peer->receive(), "op"), "after") << "nothing was written for the unencodable message";
}

TEST(TarvoChannel, DestroyingTheChannelWhileAWriteIsBlockedDoesNotHang) {
  Pair p;
  // Nobody reads the peer end: fill the socket until writes block on the write queue.
  std::string chunk(1 << 20, 'z');
  for (int i = 0; i < 8; ++i) p.channel->send({{"op", plist::Value("m")}, {"j", plist::Value(chunk)}});
  // The socket holds far less than the 8 MiB queued, so once writing has begun it blocks.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (waitingToBeRead(p.peer->fd()) < 32 * 1024 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  ASSERT_GE(waitingToBeRead(p.peer->fd()), 32 * 1024) << "the channel never began writing";
  auto start = std::chrono::steady_clock::now();
  p.channel.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// Open descriptors of this process.
size_t openDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(TarvoChannel, AChannelLeavesNoDescriptorBehind) {
  // Each respawned realm process gets a new channel, so a descriptor kept per channel
  // would pile up over a long session. Both ways a channel goes: by itself and by close.
  // One channel first, so descriptors the main context makes once are not counted.
  {
    Pair warmUp;
    warmUp.channel->close();
    ASSERT_TRUE(dispatch::drainMainQueue());
  }
  for (bool closeFirst : {false, true}) {
    size_t before = openDescriptors();
    {
      Pair p;
      p.channel->send({{"op", plist::Value("m")}});
      p.peer->receive();
      if (closeFirst) {
        p.channel->close();
      } else {
        p.peer->closeEnd();
        ASSERT_TRUE(runUntil([&] { return p.closedCalls > 0; }));
      }
    }
    EXPECT_EQ(openDescriptors(), before) << (closeFirst ? "closed" : "ended by the peer");
  }
}

// Back-pressure from end to end: while the receiving end holds its reading, a sender on another
// thread that waits for room stops once its own queue passes the limit (its socket full, nothing
// more read); released, every message arrives whole and in order. A peer writing without end
// therefore fills its own queue, never the reader's process.
TEST(TarvoChannel, AHeldReaderMakesAWaitingSenderWaitAndLosesNothing) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::vector<int64_t> received;
  auto reader =
      TarvoChannel::create(fds[0], [&](const Message& m, TarvoChannel::Reply) { received.push_back(num(m, "n")); });
  auto sender = TarvoChannel::create(fds[1], TarvoChannel::Handler{});
  reader->holdReading(true);

  constexpr size_t kLimit = 1 << 20;
  constexpr int64_t kMessages = 2000;
  const std::string pad(8192, 'x');  // 16 MB in all: far past the socket, the limit and a read pass
  std::atomic<int64_t> sent = 0;
  std::atomic<bool> stop = false;
  std::thread posting([&] {
    for (int64_t n = 0; n < kMessages && !stop; ++n) {
      if (!sender->waitForRoom(kLimit, [&] { return stop.load(); })) return;
      sender->send({{"op", "post"}, {"n", n}, {"pad", pad}});
      sent = n + 1;
    }
  });
  // The sender comes to a stop once its queue is past the limit (however slowly a busy machine
  // lets it get there): what it got out is the limit plus what the sockets and one read hold.
  const int64_t pastTheLimit = int64_t(kLimit / pad.size());
  int64_t before = -1;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (int settled = 0; settled < 5 && std::chrono::steady_clock::now() < deadline;) {
    dispatch::runMainUntil([] { return false; }, 100ms);
    settled = sent == before && sent > pastTheLimit ? settled + 1 : 0;
    before = sent;
  }
  EXPECT_LT(sent.load(), kMessages / 4) << "the sender was never held back";
  EXPECT_LT(int64_t(received.size()), sent.load());

  reader->holdReading(false);
  const bool all = dispatch::runMainUntil([&] { return int64_t(received.size()) == kMessages; }, 20000ms);
  stop = true;
  posting.join();
  ASSERT_TRUE(all) << received.size() << " of " << kMessages;
  for (int64_t n = 0; n < kMessages; ++n) ASSERT_EQ(received[size_t(n)], n);
  sender->close();
  reader->close();
}

// A sender waiting for room gives up when told to, and when its channel ends.
TEST(TarvoChannel, AWaitForRoomEndsWhenAbandoned) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto reader = TarvoChannel::create(fds[0], TarvoChannel::Handler{});
  auto sender = TarvoChannel::create(fds[1], TarvoChannel::Handler{});
  reader->holdReading(true);
  const std::string pad(1 << 16, 'x');
  for (int n = 0; n < 64; ++n) sender->send({{"op", "post"}, {"pad", pad}});  // 4 MB queued
  std::atomic<bool> abandon = false;
  std::atomic<int> outcome = -1;
  std::thread waiting([&] { outcome = sender->waitForRoom(1 << 16, [&] { return abandon.load(); }) ? 1 : 0; });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(outcome.load(), -1) << "it waits";
  abandon = true;
  waiting.join();
  EXPECT_EQ(outcome.load(), 0);
  reader->close();
  sender->close();
}
