// Describing captured pixel buffers: the layout scripts may view, the colour description, and a
// specific refusal for every buffer whose planes could reach outside its surface.
#include "realm/camera/camera_frame_description.h"

#include "fake_pixel_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace tarvo::realm::camera {
namespace {

using testing::FakePixelBuffer;
using media::Attachment;

// Turns the outcome into text, so one comparison covers both a missing refusal and a wrong
// message. On success the returned description is discarded at once. Exceptions other than
// CameraError pass through and fail the test.
std::string refusalOf(const std::shared_ptr<FakePixelBuffer>& buffer) {
  try {
    describePixelBuffer(buffer);
    return "accepted";
  } catch (const CameraError& error) {
    return error.what();
  }
}

TEST(CameraFrameDescription, DescribesNv12AndBgraLayouts) {
  // Odd in both directions, so chroma sizes that round down would show. Rows of 1922 bytes are the
  // shortest that hold 961 chroma pairs of 2 bytes each.
  auto nv12 = FakePixelBuffer::nv12(1921, 5, 1922, media::kPixelFormat420v);
  CameraFrameDescription description = describePixelBuffer(nv12);
  ASSERT_EQ(description.planes.size(), 2u);
  EXPECT_EQ(description.planes[1].width, 960u + 1);  // (1921 + 1) / 2
  EXPECT_EQ(description.planes[1].height, 3u);
  EXPECT_EQ(description.planes[1].offset, 1922u * 5);
  // A plane's length counts whole rows, padding included: 3 × 1922 = 5766 bytes.
  EXPECT_EQ(description.planes[1].length, 1922u * 3);
  EXPECT_EQ(description.planes[1].pixelStride, 2u);
  EXPECT_EQ(description.planes[0].pixelStride, 1u);
  EXPECT_EQ(description.format, "NV12");
  EXPECT_EQ(description.channels, "Y_UV");
  EXPECT_EQ(description.planeConfiguration, "y_uv");
  EXPECT_EQ(description.subsampling, "420");
  EXPECT_EQ(description.fullRange, std::optional<bool>(false));
  // Five luma rows and three chroma rows share one allocation, 8 × 1922 = 15376 bytes.
  EXPECT_EQ(description.allocationByteLength, 1922u * 8);
  EXPECT_EQ(description.nativePixelFormat, 875704438u);
  EXPECT_EQ(description.source, "core-video");
  EXPECT_EQ(description.alpha, "opaque");
  // The picture's width, not the 1922 bytes of a row.
  EXPECT_EQ(description.codedWidth, 1921u);

  auto bgra = FakePixelBuffer::bgra(3, 2);
  description = describePixelBuffer(bgra);
  ASSERT_EQ(description.planes.size(), 1u);
  EXPECT_EQ(description.planes[0].rowBytes, 12u);
  EXPECT_EQ(description.planes[0].pixelStride, 4u);
  EXPECT_EQ(description.format, "BGRA");
  EXPECT_EQ(description.planeConfiguration, "rgb");
  EXPECT_EQ(description.subsampling, "none");
  EXPECT_FALSE(description.fullRange);
  // The description keeps the read lock for as long as it lives, so the count is still 1 after the
  // call has returned.
  EXPECT_EQ(bgra->locks, 1);
  description = {};
  EXPECT_EQ(bgra->locks, 0) << "the last description unlocks the buffer";
}

TEST(CameraFrameDescription, RefusesEveryUnsafeOrUnadmittedBuffer) {
  using Edit = std::function<void(FakePixelBuffer&)>;
  // Each case makes a fresh buffer that would be accepted, spoils it with one edit and names the
  // exact refusal. The edit runs before the description, so it may leave the fake's fields in
  // conflict.
  struct Case {
    const char* name;
    std::function<std::shared_ptr<FakePixelBuffer>()> make;
    Edit edit;
    const char* message;
  };
  const auto bgra = [] { return FakePixelBuffer::bgra(4, 4); };
  // Luma takes 4 × 1922 = 7688 bytes and chroma, 961 × 2, another 3844, so the surface ends at
  // byte 11532. The NV12 edits below work against these numbers.
  const auto nv12 = [] { return FakePixelBuffer::nv12(1921, 4, 1922); };
  // The bounds cases miss by the smallest step. Four BGRA pixels need 16 bytes and get 15; 961
  // chroma pairs need 1922 and get 1921; a width of 960 is 1921 / 2 rounded down; and chroma moved
  // one byte on ends at 11533, past 11532.
  const Case cases[] = {
      {"unlockable", bgra, [](auto& b) { b.lockable = false; }, "camera CoreVideo read lock failed"},
      {"RGBA", bgra, [](auto& b) { b.format = gpu::kPixelFormatRGBA; },
       "camera native Mac CPU source format is unadmitted"},
      {"zero width", bgra, [](auto& b) { b.w = 0; }, "camera CoreVideo plane bounds are invalid"},
      {"no surface", bgra, [](auto& b) { b.surfaceBacked = false; },
       "camera native Mac CPU source requires an IOSurface-backed buffer"},
      {"planar BGRA", bgra, [](auto& b) { b.planar = true; }, "camera CoreVideo plane count differs from format"},
      {"one NV12 plane", nv12, [](auto& b) { b.planes.pop_back(); },
       "camera CoreVideo plane count differs from format"},
      {"short BGRA rows", bgra, [](auto& b) { b.planes[0].rowBytes = 15; },
       "camera CoreVideo plane bounds are invalid"},
      {"short chroma rows", nv12, [](auto& b) { b.planes[1].rowBytes = 1921; },
       "camera CoreVideo plane bounds are invalid"},
      {"wrong chroma width", nv12, [](auto& b) { b.planes[1].width = 960; },
       "camera CoreVideo plane bounds are invalid"},
      {"past the surface", nv12, [](auto& b) { b.planes[1].offset += 1; },
       "camera CoreVideo plane exceeds IOSurface bounds"},
      {"one shared byte", nv12,
       [](auto& b) {
         // Chroma now starts at 7687, on the last byte of luma, which ends at 7688.
         b.planes[1].offset -= 1;
         // The surface shrinks by the same byte, so chroma still ends exactly at its end, 7687 +
         // 3844 = 11531, and the overlap is the only thing left to refuse.
         b.memory.resize(b.memory.size() - 1);
       },
       "camera CoreVideo source planes overlap"},
      {"numeric primaries", bgra, [](auto& b) { b.attachments[Attachment::colorPrimaries] = 1.0; },
       "camera CoreVideo color attachment is invalid"},
      {"ICC profile", bgra,
       [](auto& b) {
         // Primaries in text form keep this case apart from the numeric one above, so the refusal
         // can come only from the profile.
         b.attachments[Attachment::colorPrimaries] = std::string("ITU_R_709_2");
         b.attachments[Attachment::iccProfile] = std::vector<uint8_t>{1, 2};
       },
       "camera CoreVideo ICC profile color is unadmitted"},
      {"numeric chroma location", nv12, [](auto& b) { b.attachments[Attachment::chromaLocationBottomField] = 2.0; },
       "camera CoreVideo chroma location attachment is invalid"},
      {"gamma 0", bgra, [](auto& b) { b.attachments[Attachment::gammaLevel] = 0.0; },
       "camera CoreVideo gamma level attachment is invalid"},
      {"negative gamma", bgra, [](auto& b) { b.attachments[Attachment::gammaLevel] = -1.0; },
       "camera CoreVideo gamma level attachment is invalid"},
      {"infinite gamma", bgra, [](auto& b) { b.attachments[Attachment::gammaLevel] = INFINITY; },
       "camera CoreVideo gamma level attachment is invalid"},
      {"NaN gamma", bgra, [](auto& b) { b.attachments[Attachment::gammaLevel] = NAN; },
       "camera CoreVideo gamma level attachment is invalid"},
      {"text gamma", bgra, [](auto& b) { b.attachments[Attachment::gammaLevel] = std::string("2.2"); },
       "camera CoreVideo gamma level attachment is invalid"},
  };
  for (const Case& c : cases) {
    // A new buffer per case keeps one edit from leaking into the next.
    auto buffer = c.make();
    c.edit(*buffer);
    EXPECT_EQ(refusalOf(buffer), c.message) << c.name;
    // For the unlockable buffer the count never rose; for a buffer refused after locking, this
    // shows that the error path gave the lock back.
    EXPECT_EQ(buffer->locks, 0) << c.name << ": a refused buffer is unlocked";
  }
}

TEST(CameraFrameDescription, AdjacentPlanesAndTinyGammaAreAccepted) {
  // The tightest layout that fits: four chroma pairs fill a row of 8 bytes, and luma's 2 × 8 = 16
  // bytes end where chroma begins.
  auto buffer = FakePixelBuffer::nv12(8, 2, 8);
  // The smallest positive double. With the refusal of 0 above, it pins the limit as strictly
  // greater than zero, with no tolerance.
  buffer->attachments[Attachment::gammaLevel] = std::numeric_limits<double>::denorm_min();
  buffer->attachments[Attachment::chromaLocationTopField] = std::string("Left");
  buffer->attachments[Attachment::yCbCrMatrix] = std::string("ITU_R_601_4");
  CameraFrameDescription description = describePixelBuffer(buffer);
  // Touching is not overlapping: 0 + 16 equals the chroma offset of 16.
  EXPECT_EQ(description.planes[0].offset + description.planes[0].length, description.planes[1].offset);
  EXPECT_EQ(description.matrix, std::optional<std::string>("ITU_R_601_4"));
  EXPECT_EQ(description.storage->chromaLocationTopField, std::optional<std::string>("Left"));
  // Only the top field was attached, and its value must not be copied to the bottom one.
  EXPECT_FALSE(description.storage->chromaLocationBottomField);
  // Compared exactly, so a detour through float, which would turn this value into zero, fails
  // here.
  EXPECT_EQ(description.storage->gammaLevel, std::numeric_limits<double>::denorm_min());
}

TEST(CameraFrameDescription, BgraIgnoresChromaLocation) {
  auto buffer = FakePixelBuffer::bgra(2, 2);
  buffer->attachments[Attachment::chromaLocationTopField] = 7.0;  // not even text: never read for BGRA
  CameraFrameDescription description = describePixelBuffer(buffer);
  // The number is neither refused, as a numeric chroma location is for NV12, nor stored.
  EXPECT_FALSE(description.storage->chromaLocationTopField);
}

}  // namespace
}  // namespace tarvo::realm::camera
