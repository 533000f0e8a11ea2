#pragma once
// A pixel buffer that several devices and realm threads share: rows in shared memory (memfd),
// a four-character pixel format and a use count that says whether anyone still holds it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarvo::gpu {

constexpr uint32_t fourCharCode(const char (&code)[5]) {
  return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 |
         uint32_t(uint8_t(code[3]));
}

inline constexpr uint32_t kPixelFormatBGRA = fourCharCode("BGRA");
inline constexpr uint32_t kPixelFormatRGBA = fourCharCode("RGBA");
inline constexpr uint32_t kPixelFormatRGBAHalf = fourCharCode("RGhA");

class SharedSurface {
 public:
  // None when a size is zero, the buffer would be too large, or the memory cannot be had.
  static std::shared_ptr<SharedSurface> create(uint32_t width, uint32_t height, uint32_t pixelFormat,
                                               uint32_t bytesPerElement);
  ~SharedSurface();
  SharedSurface(const SharedSurface&) = delete;
  SharedSurface& operator=(const SharedSurface&) = delete;

  uint32_t width() const { return m_width; }
  uint32_t height() const { return m_height; }
  uint32_t pixelFormat() const { return m_pixelFormat; }
  uint32_t bytesPerElement() const { return m_bytesPerElement; }
  size_t bytesPerRow() const { return size_t(m_width) * m_bytesPerElement; }
  size_t byteSize() const { return bytesPerRow() * m_height; }
  uint8_t* data() { return m_data; }
  const uint8_t* data() const { return m_data; }
  int fd() const { return m_fd; }

  void incrementUseCount() { m_useCount.fetch_add(1, std::memory_order_acq_rel); }
  void decrementUseCount() { m_useCount.fetch_sub(1, std::memory_order_acq_rel); }
  bool isInUse() const { return m_useCount.load(std::memory_order_acquire) > 0; }
  int32_t useCount() const { return m_useCount.load(std::memory_order_acquire); }

 private:
  SharedSurface(uint32_t width, uint32_t height, uint32_t pixelFormat, uint32_t bytesPerElement, int fd, uint8_t* data);
  uint32_t m_width;
  uint32_t m_height;
  uint32_t m_pixelFormat;
  uint32_t m_bytesPerElement;
  int m_fd;
  uint8_t* m_data;
  std::atomic<int32_t> m_useCount{0};
};

}  // namespace tarvo::gpu
