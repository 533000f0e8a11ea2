#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tarvo::raster {

// Large byte buffers kept between frames: a full-screen layer, its filter's output and the
// blur's scratch are each megabytes, and fresh ones cost a page fault per 4 KiB every frame.
// Buffers given back are handed out again to the next request they fit (the smallest that
// does); at most kKeep buffers and kKeepBytes in all are held, the largest kept first.
// Thread-safe.
class ScratchBytes {
 public:
  // A layer over the whole screen is a buffer per band (80 on a phone's screen) beside the
  // few of a filter's passes: six kept left the bands' layers to fault in every frame.
  static constexpr size_t kKeep = 128;
  static constexpr size_t kKeepBytes = size_t(64) << 20;
  // Buffers smaller than this are not worth keeping.
  static constexpr size_t kSmallest = size_t(1) << 16;

  // A buffer of size bytes whose contents are unspecified (zero where it had to grow).
  std::vector<uint8_t> take(size_t size);
  // A buffer of size bytes, all zero.
  std::vector<uint8_t> takeZeroed(size_t size);
  void give(std::vector<uint8_t>&& bytes);

 private:
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> spare_;
};

}  // namespace tarvo::raster
