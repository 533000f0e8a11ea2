// A pixel buffer whose every reported fact the test chooses, over memory the test owns.
#pragma once

#include <tarvo/media/pixel_buffer.h>

#include <map>
#include <vector>

namespace tarvo::realm::camera::testing {

// Width and height are in pixels of the plane itself, while rowBytes and offset are in bytes, with
// offset counted from the start of the buffer's memory.
struct FakePlane {
  size_t width = 0, height = 0, rowBytes = 0, offset = 0;
};

// Tests build a buffer with a factory, then overwrite its public fields. Nothing ties one field to
// another, so an edit to a plane or to the memory size can make the reported facts disagree.
class FakePixelBuffer final : public media::PixelBuffer {
 public:
  // BGRA of `width` × `height` with tightly packed rows, or NV12 with rows of `rowBytes`.
  static std::shared_ptr<FakePixelBuffer> bgra(size_t width, size_t height) {
    auto buffer = std::make_shared<FakePixelBuffer>();
    buffer->format = media::kPixelFormatBGRA;
    buffer->w = width;
    buffer->h = height;
    buffer->planes = {{width, height, width * 4, 0}};
    buffer->memory.resize(width * height * 4);
    return buffer;
  }
  static std::shared_ptr<FakePixelBuffer> nv12(size_t width, size_t height, size_t rowBytes,
                                               uint32_t format = media::kPixelFormat420f) {
    auto buffer = std::make_shared<FakePixelBuffer>();
    buffer->format = format;
    buffer->w = width;
    buffer->h = height;
    buffer->planar = true;
    // Chroma halves round up so that an odd last column or row keeps its sample. For 1921 × 5 with
    // rows of 1922 bytes, chroma is 961 × 3 at offset 9610, and memory holds 1922 × 8 = 15376
    // bytes.
    buffer->planes = {{width, height, rowBytes, 0}, {(width + 1) / 2, (height + 1) / 2, rowBytes, rowBytes * height}};
    buffer->memory.resize(rowBytes * (height + (height + 1) / 2));
    return buffer;
  }

  uint32_t pixelFormat() const override { return format; }
  size_t width() const override { return w; }
  size_t height() const override { return h; }
  // A refused lock leaves the count alone, so a caller must not unlock after false.
  bool lockReadOnly() override {
    if (!lockable) return false;
    ++locks;
    return true;
  }
  void unlockReadOnly() override { --locks; }
  bool isPlanar() const override { return planar; }
  // A buffer that is not planar reports no planes, yet planes[0] must still exist, because
  // bytesPerRow and baseAddress read it unchecked.
  size_t planeCount() const override { return planar ? planes.size() : 0; }
  size_t bytesPerRow() const override { return planes[0].rowBytes; }
  const uint8_t* baseAddress() const override { return memory.data() + planes[0].offset; }
  size_t widthOfPlane(size_t i) const override { return planes.at(i).width; }
  size_t heightOfPlane(size_t i) const override { return planes.at(i).height; }
  size_t bytesPerRowOfPlane(size_t i) const override { return planes.at(i).rowBytes; }
  const uint8_t* baseAddressOfPlane(size_t i) const override { return memory.data() + planes.at(i).offset; }
  std::optional<std::span<const uint8_t>> surfaceMemory() const override {
    if (!surfaceBacked) return std::nullopt;
    // The span follows the vector's current size, so resizing memory moves the surface's end.
    return std::span<const uint8_t>(memory.data(), memory.size());
  }
  std::shared_ptr<gpu::SharedSurface> sharedSurface() const override { return nullptr; }
  std::optional<media::AttachmentValue> attachment(media::Attachment key) const override {
    auto found = attachments.find(key);
    if (found == attachments.end()) return std::nullopt;
    return found->second;
  }

  uint32_t format = 0;
  size_t w = 0, h = 0;
  bool planar = false;
  bool lockable = true;
  bool surfaceBacked = true;
  // Locks minus unlocks: zero means balanced.
  int locks = 0;
  std::vector<FakePlane> planes;
  std::vector<uint8_t> memory;
  std::map<media::Attachment, media::AttachmentValue> attachments;
};

}  // namespace tarvo::realm::camera::testing
