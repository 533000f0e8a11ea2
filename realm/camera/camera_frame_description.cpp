/*
 * Turns a captured pixel buffer into a description that scripts can be given, or throws
 * CameraError. The buffer is first locked for reading by a storage object, and the description
 * owns that storage, so the plane addresses are examined under the lock and a later refusal
 * releases it. Format, size and surface are checked next, then each plane's shape and its place
 * inside the surface, then the colour attachments. The descriptive fields are filled in last, when
 * the sizes are known to fit in 32 bits.
 */
#include "realm/camera/camera_frame_description.h"

#include <cmath>
#include <limits>

namespace tarvo::realm::camera {
namespace {

constexpr uint64_t kUint32Max = std::numeric_limits<uint32_t>::max();

[[noreturn]] void fail(const char* message) { throw CameraError(message); }

bool isNv12(uint32_t format) { return format == media::kPixelFormat420f || format == media::kPixelFormat420v; }

// An attachment that, when present, must be text.
std::optional<std::string> textAttachment(const media::PixelBuffer& buffer, media::Attachment key,
                                          const char* refusal) {
  auto value = buffer.attachment(key);
  if (!value) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&*value)) return *text;
  fail(refusal);
}

}  // namespace

TarvoCameraStorage::TarvoCameraStorage(std::shared_ptr<media::PixelBuffer> buffer) : buffer_(std::move(buffer)) {
  // When this throws, the destructor does not run, so a buffer whose lock failed is not unlocked.
  if (!buffer_ || !buffer_->lockReadOnly()) {
    buffer_.reset();
    fail("camera CoreVideo read lock failed");
  }
}

TarvoCameraStorage::~TarvoCameraStorage() {
  if (buffer_) buffer_->unlockReadOnly();
}

CameraFrameDescription describePixelBuffer(std::shared_ptr<media::PixelBuffer> pixelBuffer) {
  CameraFrameDescription description;
  // Held by the description from here on, so a refusal below unlocks and lets the buffer go.
  description.storage = std::make_shared<TarvoCameraStorage>(std::move(pixelBuffer));
  const media::PixelBuffer& buffer = *description.storage->pixelBuffer();

  const uint32_t format = buffer.pixelFormat();
  if (format != media::kPixelFormatBGRA && !isNv12(format)) fail("camera native Mac CPU source format is unadmitted");
  const size_t width = buffer.width();
  const size_t height = buffer.height();
  if (width < 1 || width > kUint32Max || height < 1 || height > kUint32Max)
    fail("camera CoreVideo plane bounds are invalid");

  const auto surface = buffer.surfaceMemory();
  if (!surface) fail("camera native Mac CPU source requires an IOSurface-backed buffer");
  const size_t allocationSize = surface->size();
  if (allocationSize < 1 || allocationSize > kUint32Max) fail("camera CoreVideo plane bounds are invalid");

  // BGRA must come as one unplanar block and NV12 as exactly two planes, because the loop below
  // picks its accessors by format alone.
  if (buffer.isPlanar() != isNv12(format) || (isNv12(format) && buffer.planeCount() != 2))
    fail("camera CoreVideo plane count differs from format");

  const size_t planeCount = isNv12(format) ? 2 : 1;
  for (size_t index = 0; index < planeCount; ++index) {
    const bool planar = isNv12(format);
    const size_t planeWidth = planar ? buffer.widthOfPlane(index) : width;
    const size_t planeHeight = planar ? buffer.heightOfPlane(index) : height;
    const size_t rowBytes = planar ? buffer.bytesPerRowOfPlane(index) : buffer.bytesPerRow();
    const uint8_t* base = planar ? buffer.baseAddressOfPlane(index) : buffer.baseAddress();
    // The second NV12 plane is half as large in both directions, rounded up: a width of 1919 needs
    // 960 columns.
    const size_t expectedWidth = index == 0 ? width : (width + 1) / 2;
    const size_t expectedHeight = index == 0 ? height : (height + 1) / 2;
    // Bytes from one sample position to the next: 4 for a BGRA pixel, 1 for luma, 2 for a pair of
    // chroma values.
    const size_t bytesPerStep = !planar ? 4 : index == 0 ? 1 : 2;
    // Dividing avoids an overflow that multiplying could cause. A BGRA row of 399 bytes holds 399
    // / 4 = 99 whole pixels and is too short for a width of 100. The test for zero row bytes must
    // stand before the division by them.
    if (!base || planeWidth != expectedWidth || planeHeight != expectedHeight || rowBytes / bytesPerStep < planeWidth ||
        rowBytes == 0 || rowBytes > kUint32Max || planeHeight > kUint32Max / rowBytes)
      fail("camera CoreVideo plane bounds are invalid");
    const uint64_t length = uint64_t(planeHeight) * rowBytes;
    if (length < 1 || length > kUint32Max) fail("camera CoreVideo plane bounds are invalid");
    const uint8_t* surfaceBase = surface->data();
    // The plane must not begin before the surface, or the unsigned offset below would wrap to a
    // huge number.
    if (!surfaceBase || surfaceBase > base) fail("camera CoreVideo source is outside its IOSurface");
    const auto offset = uint64_t(base - surfaceBase);
    // Subtracting after the first test keeps the sum of offset and length out of it. With 1000
    // bytes, offset 900 and length 200, only 100 remain and the plane is refused.
    if (offset > allocationSize || allocationSize - offset < length)
      fail("camera CoreVideo plane exceeds IOSurface bounds");
    // Ranges are half open, so a plane may begin at the very byte where another ends. The order of
    // the planes in memory does not matter.
    for (const CameraPlane& accepted : description.planes) {
      if (offset < uint64_t(accepted.offset) + accepted.length && uint64_t(accepted.offset) < offset + length)
        fail("camera CoreVideo source planes overlap");
    }
    description.planes.push_back({uint32_t(planeWidth), uint32_t(planeHeight), uint32_t(offset), uint32_t(length),
                                  uint32_t(rowBytes), uint32_t(bytesPerStep)});
  }

  const char* colorRefusal = "camera CoreVideo color attachment is invalid";
  description.primaries = textAttachment(buffer, media::Attachment::colorPrimaries, colorRefusal);
  description.transfer = textAttachment(buffer, media::Attachment::transferFunction, colorRefusal);
  description.matrix = textAttachment(buffer, media::Attachment::yCbCrMatrix, colorRefusal);
  // Left unset for BGRA, so a reader can tell "not applicable" from video range.
  if (isNv12(format)) description.fullRange = format == media::kPixelFormat420f;

  if (buffer.attachment(media::Attachment::iccProfile)) fail("camera CoreVideo ICC profile color is unadmitted");

  TarvoCameraStorage& storage = *description.storage;
  // Chroma position has a meaning only for subsampled formats; for BGRA these attachments are not
  // even looked at. They stay on the storage, not among the description's own fields.
  if (isNv12(format)) {
    const char* chromaRefusal = "camera CoreVideo chroma location attachment is invalid";
    storage.chromaLocationTopField = textAttachment(buffer, media::Attachment::chromaLocationTopField, chromaRefusal);
    storage.chromaLocationBottomField =
        textAttachment(buffer, media::Attachment::chromaLocationBottomField, chromaRefusal);
  }
  if (auto gamma = buffer.attachment(media::Attachment::gammaLevel)) {
    const double* level = std::get_if<double>(&*gamma);
    // Written as a negated comparison so that NaN is refused too; infinity needs the separate
    // test.
    if (!level || !(*level > 0) || !std::isfinite(*level)) fail("camera CoreVideo gamma level attachment is invalid");
    storage.gammaLevel = *level;
  }

  description.width = uint32_t(width);
  description.height = uint32_t(height);
  description.codedWidth = uint32_t(width);
  description.codedHeight = uint32_t(height);
  description.allocationByteLength = uint32_t(allocationSize);
  description.bitDepth = 8;
  description.storageBits = 8;
  description.sampleShift = 0;
  description.nativePixelFormat = format;
  description.source = "core-video";
  description.alpha = "opaque";
  if (isNv12(format)) {
    description.format = "NV12";
    description.channels = "Y_UV";
    description.planeConfiguration = "y_uv";
    description.subsampling = "420";
  } else {
    description.format = "BGRA";
    description.channels = "BGRA";
    description.planeConfiguration = "rgb";
    description.subsampling = "none";
  }
  return description;
}

}  // namespace tarvo::realm::camera
