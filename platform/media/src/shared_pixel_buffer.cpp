/*
 * Lays a camera image out in one shared surface and answers where its planes lie. create picks the
 * surface's size from the format, and the plane methods derive their addresses and sizes from the
 * same row length and height, so the two must change together. NV12 is stored as rows of single
 * bytes, BGRA as pixels of four. Attachments sit beside the surface in a small list with one entry
 * per key.
 */
#include "tarvo/media/pixel_buffer.h"

#include <algorithm>

namespace tarvo::media {

std::shared_ptr<SharedPixelBuffer> SharedPixelBuffer::create(uint32_t pixelFormat, uint32_t width, uint32_t height) {
  if (!width || !height) return nullptr;
  if (pixelFormat == kPixelFormatBGRA) {
    auto surface = gpu::SharedSurface::create(width, height, kPixelFormatBGRA, 4);
    if (!surface) return nullptr;
    return std::shared_ptr<SharedPixelBuffer>(
        new SharedPixelBuffer(pixelFormat, width, height, size_t(width) * 4, std::move(surface)));
  }
  if (pixelFormat != kPixelFormat420f && pixelFormat != kPixelFormat420v) return nullptr;
  // One allocation of byte rows: the luma rows, then the chroma rows. An odd width rounds the
  // row up, so the chroma plane's (width + 1) / 2 pairs fit as well.
  const uint64_t rowBytes = (uint64_t(width) + 1) & ~uint64_t(1);
  // Chroma has half the rows, rounded up. A 5 × 3 image gets 6-byte rows and 3 + 2 of them, 30
  // bytes in all.
  const uint64_t rows = uint64_t(height) + (uint64_t(height) + 1) / 2;
  // Computed in 64 bits so that this test sees the true size before the casts below narrow it; a
  // width of 4294967295 would round up past the limit.
  if (rowBytes > UINT32_MAX || rows > UINT32_MAX) return nullptr;
  auto surface = gpu::SharedSurface::create(uint32_t(rowBytes), uint32_t(rows), pixelFormat, 1);
  if (!surface) return nullptr;
  return std::shared_ptr<SharedPixelBuffer>(
      new SharedPixelBuffer(pixelFormat, width, height, size_t(rowBytes), std::move(surface)));
}

SharedPixelBuffer::SharedPixelBuffer(uint32_t format, uint32_t width, uint32_t height, size_t rowBytes,
                                     std::shared_ptr<gpu::SharedSurface> surface)
    : format_(format), width_(width), height_(height), rowBytes_(rowBytes), surface_(std::move(surface)) {}

size_t SharedPixelBuffer::widthOfPlane(size_t plane) const {
  if (!isPlanar() || plane > 1) return 0;
  // Counted in U, V pairs, not bytes: width 5 gives 3 pairs, which fill the 6-byte row.
  return plane == 0 ? width_ : (size_t(width_) + 1) / 2;
}

size_t SharedPixelBuffer::heightOfPlane(size_t plane) const {
  if (!isPlanar() || plane > 1) return 0;
  return plane == 0 ? height_ : (size_t(height_) + 1) / 2;
}

size_t SharedPixelBuffer::bytesPerRowOfPlane(size_t plane) const { return isPlanar() && plane <= 1 ? rowBytes_ : 0; }

const uint8_t* SharedPixelBuffer::baseAddressOfPlane(size_t plane) const {
  if (!isPlanar() || plane > 1) return nullptr;
  // Chroma starts right after the last luma row, at byte 18 for the 5 × 3 image.
  return surface_->data() + (plane == 0 ? 0 : rowBytes_ * height_);
}

uint8_t* SharedPixelBuffer::mutablePlane(size_t plane) {
  // BGRA needs its own case, since baseAddressOfPlane answers null for non-planar buffers.
  if (!isPlanar()) return plane == 0 ? surface_->data() : nullptr;
  return const_cast<uint8_t*>(baseAddressOfPlane(plane));
}

std::optional<std::span<const uint8_t>> SharedPixelBuffer::surfaceMemory() const {
  return std::span<const uint8_t>(surface_->data(), surface_->byteSize());
}

std::optional<AttachmentValue> SharedPixelBuffer::attachment(Attachment key) const {
  auto found =
      std::find_if(attachments_.begin(), attachments_.end(), [&](const auto& entry) { return entry.first == key; });
  if (found == attachments_.end()) return std::nullopt;
  return found->second;
}

void SharedPixelBuffer::setAttachment(Attachment key, AttachmentValue value) {
  auto found =
      std::find_if(attachments_.begin(), attachments_.end(), [&](const auto& entry) { return entry.first == key; });
  // Replacing keeps keys unique, so the first match in attachment is the only one.
  if (found != attachments_.end()) found->second = std::move(value);
  else attachments_.emplace_back(key, std::move(value));
}

}  // namespace tarvo::media
