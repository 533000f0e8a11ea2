// The pixels of a native surface: a shared-memory buffer (memfd) of premultiplied
// B, G, R, A bytes, rows of exactly 4 × width bytes, top row first. Its descriptor
// crosses to the desktop process, which maps it to show the surface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarvo::realm {

class SurfaceBuffer {
 public:
  // None when the size is zero, too large or the memory cannot be had.
  static std::shared_ptr<SurfaceBuffer> create(uint32_t width, uint32_t height);
  ~SurfaceBuffer();
  SurfaceBuffer(const SurfaceBuffer&) = delete;
  SurfaceBuffer& operator=(const SurfaceBuffer&) = delete;

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  size_t stride() const { return size_t(width_) * 4; }
  size_t byteSize() const { return stride() * height_; }
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  int fd() const { return fd_; }
  // Unique among the buffers of this process.
  uint64_t id() const { return id_; }

 private:
  SurfaceBuffer(uint32_t width, uint32_t height, int fd, uint8_t* data, uint64_t id)
      : width_(width), height_(height), fd_(fd), data_(data), id_(id) {}
  uint32_t width_, height_;
  int fd_;
  uint8_t* data_;
  uint64_t id_;
};

}  // namespace tarvo::realm
