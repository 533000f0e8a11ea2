// The realm channel: messages between the desktop process and a realm process over
// one connected Unix stream socket. Each message is a 32-bit body length in native
// byte order followed by a binary property list whose top is a dictionary. Requests
// carry "rid" (1, 2, … per channel) and their replies carry "re".
//
// Reading and decoding happen on the channel's read thread, writing on its serial
// write queue; the handler, reply callbacks and the closed callback always run on the
// main queue, in the order the frames arrived.
//
// A message may carry file descriptors (shared-memory frames): they travel as
// SCM_RIGHTS on the first byte of the message's frame, and the body counts them under
// "fdc", so the reader hands each message exactly its own descriptors.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/plist/plist_value.h"
#include "realm/channel/owned_fd.h"

namespace tarvo::realm {

class TarvoChannel : public std::enable_shared_from_this<TarvoChannel> {
 public:
  using Message = plist::Dictionary;
  // Answers a request; absent for a plain message.
  using Reply = std::function<void(Message reply)>;
  using Handler = std::function<void(const Message& message, Reply reply)>;
  // Receives the reply, or nothing when the channel ends first.
  using ReplyCallback = std::function<void(std::optional<Message> reply)>;
  // Descriptors that came with a message, in the order they were sent.
  using Descriptors = std::vector<OwnedFd>;
  using DescriptorHandler = std::function<void(const Message& message, Reply reply, Descriptors descriptors)>;
  // At most this many descriptors travel with one message.
  static constexpr size_t kMaxDescriptors = 250;

  // Takes ownership of `fd` and starts reading at once. `closed` runs on the main
  // queue when the stream ends by itself (never after `close`).
  static std::shared_ptr<TarvoChannel> create(int fd, Handler handler, std::function<void()> closed = {});
  // The same, with the message's descriptors handed to the handler (a plain handler's
  // are closed).
  static std::shared_ptr<TarvoChannel> create(int fd, DescriptorHandler handler, std::function<void()> closed = {});
  ~TarvoChannel();
  TarvoChannel(const TarvoChannel&) = delete;
  TarvoChannel& operator=(const TarvoChannel&) = delete;

  // Encodes and queues the message; returns at once. Any thread.
  void send(const Message& message);
  // Sends the message with descriptors, which are duplicated first (the caller keeps
  // its own). False, sending nothing, with more than kMaxDescriptors or one that
  // cannot be duplicated.
  bool send(const Message& message, const std::vector<int>& descriptors);
  // Back-pressure for a sender that must not outrun its peer: waits while more than `limit`
  // bytes queued here wait to be written (the peer is not reading), until they drop to it or
  // `abandoned` (asked every few milliseconds) says to give up: false then. Queued writes of an
  // ended channel are dropped at once, so its waits end too. Never on the main thread.
  bool waitForRoom(size_t limit, const std::function<bool()>& abandoned = {});
  // While held, nothing more is read from the socket: the peer's writes then wait in its own
  // queue (see waitForRoom). Messages already read are still delivered. Main thread only.
  void holdReading(bool hold);
  // Adds a fresh "rid" and sends. Main thread only.
  void request(Message message, ReplyCallback reply);
  // Shuts the channel down from this side: pending requests get nothing, the closed
  // callback is not called. Main thread only.
  void close();
  // True once the stream ended or `close` ran. Main thread only.
  bool ended() const { return ended_; }

  struct Io;  // descriptor, read thread and write queue, shared with those threads

 private:
  TarvoChannel(DescriptorHandler handler, std::function<void()> closed);
  void receive(Message message, Descriptors descriptors);
  void end();

  std::unique_ptr<Io> io_;
  DescriptorHandler handler_;
  std::function<void()> closed_;
  // Main thread only.
  std::map<int64_t, ReplyCallback> pending_;
  int64_t lastRequestId_ = 0;
  bool ended_ = false;
};

}  // namespace tarvo::realm
