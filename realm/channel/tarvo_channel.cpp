#include "realm/channel/tarvo_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "platform/plist/bplist.h"
#include "realm/channel/frame_reader.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::realm {
namespace {

constexpr size_t kReadStep = 65536;
// One read pass stops taking bytes here (and goes on after its frames are handed over), and the
// reader takes no more while this much that it handed to the main queue waits there: a peer that
// writes faster than the main thread handles its messages fills its own socket, not this process.
constexpr size_t kPassBytes = size_t(1) << 20;
constexpr size_t kHandedOverBytes = size_t(4) << 20;

void waitReadable(int fd, int cancelFd, short events, bool& cancelled) {
  pollfd fds[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
  while (poll(fds, 2, -1) < 0 && errno == EINTR) {
  }
  cancelled = fds[1].revents != 0;
}

std::string opText(const TarvoChannel::Message& message) {
  auto it = message.find("op");
  if (it == message.end()) return "(null)";
  if (auto* s = it->second.as<std::string>()) return *s;
  if (auto* i = it->second.as<int64_t>()) return std::to_string(*i);
  return "(not a string)";
}

}  // namespace

// The descriptor and the two threads that use it. The channel owns it alone; the read
// thread and the write tasks use it by plain pointer, which the destructor keeps
// valid until both have finished.
struct TarvoChannel::Io {
  std::shared_mutex fdLock;  // writers share it; closing the descriptor takes it alone
  int fd = -1;
  int cancelFd = -1;  // eventfd: wakes blocked polls when the descriptor goes
  std::thread reader;
  FrameReader frames;            // read thread only
  std::deque<OwnedFd> received;  // read thread only: descriptors not yet claimed by a frame

  // When the read thread may read: not while the owner holds it or while too much it handed
  // over waits on the main queue.
  std::mutex gateLock;
  std::condition_variable gate;
  bool held = false;
  bool stopping = false;
  size_t handedOver = 0;  // frame bytes on their way to the main queue

  // Bytes queued for writing and not yet written, for senders that wait for room.
  std::mutex roomLock;
  std::condition_variable room;
  size_t unwritten = 0;

  dispatch::SerialQueue writeQueue{"tarvo.realm-channel.write"};

  ~Io() {
    cancel();
    if (reader.joinable()) reader.join();
    closeFd();
    // No write can be waiting on the wake-up descriptor now: closeFd took the
    // descriptor lock alone, and later writes find no descriptor.
    if (cancelFd >= 0) ::close(cancelFd);
    // writeQueue (declared last) is destroyed first: its remaining writes find no
    // descriptor and are dropped.
  }

  void cancel() {
    {
      std::lock_guard lock(gateLock);
      stopping = true;
    }
    gate.notify_all();
    uint64_t one = 1;
    if (cancelFd >= 0) (void)!write(cancelFd, &one, sizeof one);
  }

  // Read thread: waits until reading may go on; false once the channel stops.
  bool mayRead() {
    std::unique_lock lock(gateLock);
    gate.wait(lock, [&] { return stopping || (!held && handedOver < kHandedOverBytes); });
    return !stopping;
  }

  void handOver(size_t bytes, bool taken) {
    {
      std::lock_guard lock(gateLock);
      handedOver = taken ? handedOver + bytes : handedOver - bytes;
    }
    if (!taken) gate.notify_all();
  }

  void queuedForWriting(size_t bytes, bool queued) {
    {
      std::lock_guard lock(roomLock);
      unwritten = queued ? unwritten + bytes : unwritten - bytes;
    }
    if (!queued) room.notify_all();
  }

  // The read source's cancellation: the descriptor is closed exactly once.
  void closeFd() {
    cancel();
    std::unique_lock lock(fdLock);
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  void shutdownBoth() {
    std::shared_lock lock(fdLock);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }

  // Length and body in one gathered write; a full socket blocks only this queue.
  void writeFrame(const std::vector<uint8_t>& body, const std::vector<OwnedFd>& descriptors = {}) {
    std::shared_lock lock(fdLock);
    if (fd < 0) return;
    // The descriptors ride on the frame's first byte, sent with the first sendmsg.
    std::vector<char> control;
    if (!descriptors.empty()) {
      control.assign(CMSG_SPACE(descriptors.size() * sizeof(int)), 0);
    }
    uint32_t length = uint32_t(body.size());
    iovec iov[2] = {{&length, sizeof length}, {const_cast<uint8_t*>(body.data()), body.size()}};
    int count = 2;
    iovec* next = iov;
    while (count > 0) {
      msghdr msg{};
      msg.msg_iov = next;
      msg.msg_iovlen = size_t(count);
      if (!control.empty()) {
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        cmsghdr* header = CMSG_FIRSTHDR(&msg);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(descriptors.size() * sizeof(int));
        int* slots = reinterpret_cast<int*>(CMSG_DATA(header));
        for (size_t i = 0; i < descriptors.size(); ++i) slots[i] = descriptors[i].get();
      }
      // MSG_NOSIGNAL: a peer that went away must not raise SIGPIPE here.
      ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
      if (n > 0) control.clear();  // sent with these bytes; never again
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return;  // the reading side notices the end
        bool cancelled = false;
        waitReadable(fd, cancelFd, POLLOUT, cancelled);
        if (cancelled) return;
        continue;
      }
      while (count > 0 && size_t(n) >= next->iov_len) {
        n -= ssize_t(next->iov_len);
        ++next;
        --count;
      }
      if (count > 0) {
        next->iov_base = static_cast<uint8_t*>(next->iov_base) + n;
        next->iov_len -= size_t(n);
      }
    }
  }

  // Drains the socket, up to a pass's worth of bytes; returns true when the stream ended.
  bool readAvailable() {
    uint8_t scratch[kReadStep];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 253)];
    for (size_t taken = 0; taken < kPassBytes;) {
      iovec iov{scratch, sizeof scratch};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      ssize_t n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
      if (n >= 0) keepDescriptors(msg);
      if (n > 0) {
        frames.append(scratch, size_t(n));
        taken += size_t(n);
      } else if (n == 0) {
        return true;
      } else if (errno == EINTR) {
        continue;
      } else {
        return errno != EAGAIN;
      }
    }
    return false;  // more may wait: the next pass takes it
  }

  void keepDescriptors(msghdr& msg) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      const unsigned char* data = CMSG_DATA(c);
      for (size_t i = 0; i < count; ++i) {
        int received_fd;
        std::memcpy(&received_fd, data + i * sizeof(int), sizeof(int));
        received.emplace_back(received_fd);
      }
    }
  }

  // Complete frames from the start of the buffer, each with the descriptors its "fdc"
  // counts; bodies that are not dictionaries are consumed and dropped.
  std::vector<std::pair<Message, Descriptors>> takeFrames(size_t& frameBytes) {
    std::vector<std::pair<Message, Descriptors>> messages;
    for (Message& message : frames.take(frameBytes)) {
      Descriptors descriptors;
      if (auto count = message.find("fdc"); count != message.end()) {
        const int64_t* n = count->second.as<int64_t>();
        for (int64_t i = 0; n && i < *n && !received.empty(); ++i) {
          descriptors.push_back(std::move(received.front()));
          received.pop_front();
        }
        message.erase(count);
      }
      messages.emplace_back(std::move(message), std::move(descriptors));
    }
    return messages;
  }
};

TarvoChannel::TarvoChannel(DescriptorHandler handler, std::function<void()> closed)
    : handler_(std::move(handler)), closed_(std::move(closed)) {}

std::shared_ptr<TarvoChannel> TarvoChannel::create(int fd, Handler handler, std::function<void()> closed) {
  DescriptorHandler plain;
  if (handler)
    plain = [handler = std::move(handler)](const Message& message, Reply reply, Descriptors) {
      handler(message, std::move(reply));
    };
  return create(fd, std::move(plain), std::move(closed));
}

std::shared_ptr<TarvoChannel> TarvoChannel::create(int fd, DescriptorHandler handler, std::function<void()> closed) {
  std::shared_ptr<TarvoChannel> channel(new TarvoChannel(std::move(handler), std::move(closed)));
  channel->io_ = std::make_unique<Io>();
  Io* io = channel->io_.get();
  io->fd = fd;
  io->cancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

  std::weak_ptr<TarvoChannel> weak = channel;
  io->reader = std::thread([io, weak] {
    prctl(PR_SET_NAME, "realm-chan.read");  // the channel's read queue
    for (;;) {
      if (!io->mayRead()) return;
      bool cancelled = false;
      waitReadable(io->fd, io->cancelFd, POLLIN, cancelled);
      if (cancelled) return;
      bool ended = io->readAvailable();
      size_t frameBytes = 0;
      auto messages = io->takeFrames(frameBytes);
      if (io->frames.broken()) {
        // The frames before it are delivered; the peer is not heard from again.
        std::fprintf(stderr, "[realm channel] %s; closing the channel\n", io->frames.error().c_str());
        ended = true;
      }
      if (!messages.empty()) {
        io->handOver(frameBytes, true);
        dispatch::mainQueue().async([weak, frameBytes, messages = std::move(messages)]() mutable {
          for (auto& [m, descriptors] : messages) {
            auto channel = weak.lock();
            if (!channel) return;  // and its Io with it
            channel->receive(std::move(m), std::move(descriptors));
          }
          if (auto channel = weak.lock()) channel->io_->handOver(frameBytes, false);
        });
      }
      if (ended) {
        io->closeFd();  // a partly received frame is discarded with the buffer
        dispatch::mainQueue().async([weak] {
          if (auto channel = weak.lock()) channel->end();
        });
        return;
      }
    }
  });
  return channel;
}

TarvoChannel::~TarvoChannel() = default;

void TarvoChannel::send(const Message& message) {
  std::string error;
  auto body = plist::encodeBinary(plist::Value(message), &error);
  if (!body) {
    std::fprintf(stderr, "[realm channel] unencodable message %s\n", opText(message).c_str());
    return;
  }
  Io* io = io_.get();
  const size_t bytes = body->size();
  io->queuedForWriting(bytes, true);
  io->writeQueue.async([io, bytes, body = std::move(*body)] {
    io->writeFrame(body);
    io->queuedForWriting(bytes, false);
  });
}

bool TarvoChannel::send(const Message& message, const std::vector<int>& descriptors) {
  if (descriptors.empty()) {
    send(message);
    return true;
  }
  if (descriptors.size() > kMaxDescriptors) return false;
  Descriptors copies;
  for (int fd : descriptors) {
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    copies.emplace_back(copy);
  }
  Message counted = message;
  counted["fdc"] = plist::Value(int64_t(copies.size()));
  std::string error;
  auto body = plist::encodeBinary(plist::Value(counted), &error);
  if (!body) {
    std::fprintf(stderr, "[realm channel] unencodable message %s\n", opText(message).c_str());
    return false;
  }
  Io* io = io_.get();
  const size_t bytes = body->size();
  io->queuedForWriting(bytes, true);
  io->writeQueue.async([io, bytes, body = std::move(*body), copies = std::move(copies)] {
    io->writeFrame(body, copies);
    io->queuedForWriting(bytes, false);
  });
  return true;
}

bool TarvoChannel::waitForRoom(size_t limit, const std::function<bool()>& abandoned) {
  Io* io = io_.get();
  std::unique_lock lock(io->roomLock);
  while (io->unwritten > limit) {
    // Woken by every finished write; asked again now and then for the caller's own reasons.
    io->room.wait_for(lock, std::chrono::milliseconds(10));
    if (io->unwritten <= limit) break;
    if (abandoned && abandoned()) return false;
  }
  return true;
}

void TarvoChannel::holdReading(bool hold) {
  {
    std::lock_guard lock(io_->gateLock);
    io_->held = hold;
  }
  io_->gate.notify_all();
}

void TarvoChannel::request(Message message, ReplyCallback reply) {
  if (ended_) {
    if (reply) reply(std::nullopt);
    return;
  }
  int64_t rid = ++lastRequestId_;
  pending_[rid] = std::move(reply);
  message["rid"] = plist::Value(rid);
  send(message);
}

void TarvoChannel::receive(Message message, Descriptors descriptors) {
  if (ended_) return;
  if (auto re = message.find("re"); re != message.end()) {
    const int64_t* id = re->second.as<int64_t>();
    if (!id) return;
    auto it = pending_.find(*id);
    if (it == pending_.end()) return;
    ReplyCallback callback = std::move(it->second);
    pending_.erase(it);
    if (callback) callback(std::move(message));
    return;
  }
  Reply reply;
  if (auto rid = message.find("rid"); rid != message.end()) {
    std::weak_ptr<TarvoChannel> weak = weak_from_this();
    plist::Value ridValue = rid->second;
    reply = [weak, ridValue](Message answer) {
      if (auto channel = weak.lock()) {
        answer["re"] = ridValue;
        channel->send(answer);
      }
    };
  }
  if (handler_) handler_(message, std::move(reply), std::move(descriptors));
}

void TarvoChannel::end() {
  if (ended_) return;
  ended_ = true;
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [rid, callback] : pending)
    if (callback) callback(std::nullopt);
  if (auto closed = std::move(closed_)) closed();
}

void TarvoChannel::close() {
  io_->shutdownBoth();
  closed_ = nullptr;
  end();
}

}  // namespace tarvo::realm
