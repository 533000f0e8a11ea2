#pragma once
// A captured camera image as the camera hands it over: one or more planes inside one shared
// allocation (the surface), a four-character pixel format, a read lock on its memory and the
// colour attachments the capture set on it.

#include <tarvo/gpu/shared_surface.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tarvo::media {

// The three formats a camera delivers: full- and video-range NV12 and BGRA.
inline constexpr uint32_t kPixelFormat420f = gpu::fourCharCode("420f");  // 875704422
inline constexpr uint32_t kPixelFormat420v = gpu::fourCharCode("420v");  // 875704438
inline constexpr uint32_t kPixelFormatBGRA = gpu::kPixelFormatBGRA;      // 1111970369

enum class Attachment {
  colorPrimaries,
  transferFunction,
  yCbCrMatrix,
  iccProfile,
  chromaLocationTopField,
  chromaLocationBottomField,
  gammaLevel,
};

// Attachments are loosely typed, as the capture may set anything under a key.
using AttachmentValue = std::variant<std::string, double, std::vector<uint8_t>>;

class PixelBuffer {
 public:
  virtual ~PixelBuffer() = default;

  virtual uint32_t pixelFormat() const = 0;
  virtual size_t width() const = 0;
  virtual size_t height() const = 0;

  // The memory may be read only between a successful lock and its unlock.
  virtual bool lockReadOnly() = 0;
  virtual void unlockReadOnly() = 0;

  virtual bool isPlanar() const = 0;
  virtual size_t planeCount() const = 0;
  // The whole buffer (non-planar buffers).
  virtual size_t bytesPerRow() const = 0;
  virtual const uint8_t* baseAddress() const = 0;
  // One plane (planar buffers).
  virtual size_t widthOfPlane(size_t plane) const = 0;
  virtual size_t heightOfPlane(size_t plane) const = 0;
  virtual size_t bytesPerRowOfPlane(size_t plane) const = 0;
  virtual const uint8_t* baseAddressOfPlane(size_t plane) const = 0;

  // The allocation every plane should lie in; none when the buffer is not surface-backed.
  virtual std::optional<std::span<const uint8_t>> surfaceMemory() const = 0;
  // The same allocation as a surface that devices can import; none when it cannot be shared.
  virtual std::shared_ptr<gpu::SharedSurface> sharedSurface() const = 0;

  virtual std::optional<AttachmentValue> attachment(Attachment key) const = 0;
};

// A pixel buffer in shared memory (memfd): NV12 as a luma plane followed by the interleaved
// chroma plane, both with the same even row length, or BGRA rows of exactly 4·width bytes.
// None for another format or a size the surface cannot have.
class SharedPixelBuffer final : public PixelBuffer {
 public:
  static std::shared_ptr<SharedPixelBuffer> create(uint32_t pixelFormat, uint32_t width, uint32_t height);

  uint32_t pixelFormat() const override { return format_; }
  size_t width() const override { return width_; }
  size_t height() const override { return height_; }
  bool lockReadOnly() override { return true; }
  void unlockReadOnly() override {}
  bool isPlanar() const override { return format_ != kPixelFormatBGRA; }
  size_t planeCount() const override { return isPlanar() ? 2 : 0; }
  size_t bytesPerRow() const override { return rowBytes_; }
  const uint8_t* baseAddress() const override { return surface_->data(); }
  size_t widthOfPlane(size_t plane) const override;
  size_t heightOfPlane(size_t plane) const override;
  size_t bytesPerRowOfPlane(size_t plane) const override;
  const uint8_t* baseAddressOfPlane(size_t plane) const override;
  std::optional<std::span<const uint8_t>> surfaceMemory() const override;
  std::shared_ptr<gpu::SharedSurface> sharedSurface() const override { return surface_; }
  std::optional<AttachmentValue> attachment(Attachment key) const override;

  // Writable rows of a plane (0 for BGRA), for the producer that fills the buffer.
  uint8_t* mutablePlane(size_t plane);
  void setAttachment(Attachment key, AttachmentValue value);

 private:
  SharedPixelBuffer(uint32_t format, uint32_t width, uint32_t height, size_t rowBytes,
                    std::shared_ptr<gpu::SharedSurface> surface);
  uint32_t format_;
  uint32_t width_;
  uint32_t height_;
  size_t rowBytes_;
  std::shared_ptr<gpu::SharedSurface> surface_;
  std::vector<std::pair<Attachment, AttachmentValue>> attachments_;
};

}  // namespace tarvo::media
