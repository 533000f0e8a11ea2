// The far end of a realm channel in tests: raw frames over a socket, read while the
// main context keeps running so the channel under test can deliver and answer.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/plist/bplist.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::realm::fakes {

class WirePeer {
 public:
  explicit WirePeer(int fd) : fd_(fd) {}
  ~WirePeer() { closeEnd(); }
  WirePeer(const WirePeer&) = delete;
  WirePeer& operator=(const WirePeer&) = delete;

  void closeEnd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void send(const plist::Dictionary& message) {
    auto body = plist::encodeBinary(plist::Value(message));
    std::vector<uint8_t> bytes(4);
    uint32_t length = uint32_t(body->size());
    std::memcpy(bytes.data(), &length, 4);
    bytes.insert(bytes.end(), body->begin(), body->end());
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += size_t(n);
    }
  }

  // The next whole frame, iterating the main context meanwhile; nothing when none
  // arrives within `timeout` or the stream ends.
  std::optional<plist::Dictionary> receive(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    uint32_t length = 0;
    if (!readExactly(&length, 4, timeout)) return std::nullopt;
    std::vector<uint8_t> body(length);
    if (!readExactly(body.data(), length, timeout)) return std::nullopt;
    auto value = plist::decodeBinary(body);
    if (!value || !value->is<plist::Dictionary>()) return std::nullopt;
    return *value->as<plist::Dictionary>();
  }

  int fd() const { return fd_; }

 private:
  bool readable() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

  bool readExactly(void* out, size_t size, std::chrono::milliseconds timeout) {
    auto* bytes = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < size) {
      if (!dispatch::runMainUntil([this] { return readable(); }, timeout)) return false;
      ssize_t n = ::read(fd_, bytes + done, size - done);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }

  int fd_;
};

}  // namespace tarvo::realm::fakes
