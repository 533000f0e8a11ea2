/*
 * Builds a surface in steps: an anonymous memory file, its size, then a shared mapping of it. A
 * step that fails closes the descriptor and gives null; after success the surface owns both
 * mapping and descriptor.
 */
#include "tarvo/gpu/shared_surface.h"

#include <sys/mman.h>
#include <unistd.h>

#include <limits>

namespace tarvo::gpu {

namespace {

// Larger than any canvas a device may have; keeps the size arithmetic far from overflow.
constexpr uint32_t kMaximumDimension = 1 << 15;

}

std::shared_ptr<SharedSurface> SharedSurface::create(uint32_t width, uint32_t height, uint32_t pixelFormat,
                                                     uint32_t bytesPerElement) {
  // With both sides at 32768 and 16 bytes an element, the largest size let through is 2^34 bytes,
  // which a 64-bit size_t holds easily.
  if (!width || !height || width > kMaximumDimension || height > kMaximumDimension || !bytesPerElement ||
      bytesPerElement > 16)
    return nullptr;
  const size_t size = size_t(width) * height * bytesPerElement;
  int fd = memfd_create("tarvo-shared-surface", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  // A new memory file is empty, and touching mapped pages beyond its end raises SIGBUS, so it is
  // grown before use.
  if (ftruncate(fd, off_t(size)) != 0) {
    close(fd);
    return nullptr;
  }
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  return std::shared_ptr<SharedSurface>(
      new SharedSurface(width, height, pixelFormat, bytesPerElement, fd, static_cast<uint8_t*>(data)));
}

SharedSurface::SharedSurface(uint32_t width, uint32_t height, uint32_t pixelFormat, uint32_t bytesPerElement, int fd,
                             uint8_t* data)
    : m_width(width),
      m_height(height),
      m_pixelFormat(pixelFormat),
      m_bytesPerElement(bytesPerElement),
      m_fd(fd),
      m_data(data) {}

SharedSurface::~SharedSurface() {
  munmap(m_data, byteSize());
  close(m_fd);
}

}  // namespace tarvo::gpu
