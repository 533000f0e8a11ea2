// The frames of the realm channel's byte stream, as the read thread takes them: each a 32-bit
// body length in native byte order, then the body, a binary property list whose top is a
// dictionary. Bytes are appended as they arrive and complete frames taken from the front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/plist/plist_value.h"

namespace tarvo::realm {

class FrameReader {
 public:
  // A body longer than this is no message either process sends (the largest, a capture of a
  // surface of the largest size, 16384 pixels square, is 1 GiB and its values): the stream is
  // broken and read no further, rather than buffered up to 4 GiB. A fuzzing build shrinks it
  // so that runs reach it.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  static constexpr uint32_t kMaxBody = uint32_t(1) << 20;
#else
  static constexpr uint32_t kMaxBody = (uint32_t(1) << 30) + (uint32_t(16) << 20);
#endif

  void append(const uint8_t* bytes, size_t size) { buffer_.insert(buffer_.end(), bytes, bytes + size); }

  // The complete frames at the front, in order, with the bytes they took in `frameBytes`;
  // bodies that are not dictionaries are consumed and dropped. Nothing once broken.
  std::vector<plist::Dictionary> take(size_t& frameBytes);

  // True once a frame announced a body past kMaxBody; `error` says so.
  bool broken() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // Bytes held for frames not complete yet.
  size_t buffered() const { return buffer_.size(); }

 private:
  std::vector<uint8_t> buffer_;
  std::string error_;
};

}  // namespace tarvo::realm
