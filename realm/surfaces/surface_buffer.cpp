#include "realm/surfaces/surface_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace tarvo::realm {
namespace {

// Surfaces larger than a 16384 × 16384 texture are refused, as the GPU would.
constexpr uint32_t kMaxSide = 16384;

uint64_t nextBufferId() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

}  // namespace

std::shared_ptr<SurfaceBuffer> SurfaceBuffer::create(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  const size_t bytes = size_t(width) * 4 * height;
  int fd = memfd_create("tarvo-surface", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, off_t(bytes)) != 0) {
    ::close(fd);
    return nullptr;
  }
  // The size never changes again, so a reader may trust it.
  fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
  void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<SurfaceBuffer>(
      new SurfaceBuffer(width, height, fd, static_cast<uint8_t*>(map), nextBufferId()));
}

SurfaceBuffer::~SurfaceBuffer() {
  munmap(data_, byteSize());
  ::close(fd_);
}

}  // namespace tarvo::realm
