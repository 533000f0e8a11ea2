// Shared pixel buffers: planes lie side by side inside one shared allocation, in the layout the
// camera formats need, and other formats or sizes are refused.
#include "tarvo/media/pixel_buffer.h"

#include <gtest/gtest.h>

namespace tarvo::media {
namespace {

// Checks the two-plane layout by address arithmetic: luma starts the allocation, chroma follows at
// once, and chroma ends exactly where the allocation does.
TEST(SharedPixelBuffer, PlanesFillOneAllocationWithoutOverlap) {
  struct Case {
    uint32_t format, width, height;
    size_t chromaWidth, chromaHeight, rowBytes, allocation;
  };
  // For 1921 × 3 the chroma plane rounds up to 961 × 2 pairs. A pair takes two bytes, so rows are
  // 1922 bytes, one more than the luma needs. Three luma rows and two chroma rows make 1922 * 5 =
  // 9610 bytes.
  const Case cases[] = {
      {kPixelFormat420f, 1921, 3, 961, 2, 1922, 1922 * 5},
      {kPixelFormat420v, 4, 4, 2, 2, 4, 4 * 6},
  };
  for (const Case& c : cases) {
    auto buffer = SharedPixelBuffer::create(c.format, c.width, c.height);
    ASSERT_TRUE(buffer);
    ASSERT_TRUE(buffer->isPlanar());
    ASSERT_EQ(buffer->planeCount(), 2u);
    EXPECT_EQ(buffer->widthOfPlane(1), c.chromaWidth);
    EXPECT_EQ(buffer->heightOfPlane(1), c.chromaHeight);
    EXPECT_GE(buffer->bytesPerRowOfPlane(1), 2 * c.chromaWidth);
    EXPECT_EQ(buffer->bytesPerRowOfPlane(0), c.rowBytes);
    auto memory = buffer->surfaceMemory();
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->size(), c.allocation);
    EXPECT_EQ(buffer->baseAddressOfPlane(0), memory->data());
    // In the 1921 × 3 case chroma begins at byte 1922 * 3 = 5766.
    EXPECT_EQ(buffer->baseAddressOfPlane(1), memory->data() + c.rowBytes * c.height);
    EXPECT_EQ(buffer->baseAddressOfPlane(1) + c.rowBytes * c.chromaHeight, memory->data() + memory->size());
  }
}

// A BGRA buffer has a single plane of four bytes a pixel, so 3 pixels give a 12-byte row. Its base
// address must be the surface's own memory, not a copy.
TEST(SharedPixelBuffer, BgraIsOneSurfaceThatDevicesCanImport) {
  auto buffer = SharedPixelBuffer::create(kPixelFormatBGRA, 3, 2);
  ASSERT_TRUE(buffer);
  EXPECT_FALSE(buffer->isPlanar());
  EXPECT_EQ(buffer->bytesPerRow(), 12u);
  ASSERT_TRUE(buffer->sharedSurface());
  EXPECT_EQ(buffer->sharedSurface()->pixelFormat(), gpu::kPixelFormatBGRA);
  EXPECT_EQ(buffer->baseAddress(), buffer->sharedSurface()->data());
}

TEST(SharedPixelBuffer, RefusesOtherFormatsAndEmptySizes) {
  EXPECT_FALSE(SharedPixelBuffer::create(gpu::kPixelFormatRGBA, 4, 4));
  EXPECT_FALSE(SharedPixelBuffer::create(kPixelFormatBGRA, 0, 4));
  EXPECT_FALSE(SharedPixelBuffer::create(kPixelFormat420f, 4, 0));
}

// The second value has another type than the first, a string after a number, so the replacement
// must change the type held as well.
TEST(SharedPixelBuffer, AttachmentsAreReplacedByKey) {
  auto buffer = SharedPixelBuffer::create(kPixelFormatBGRA, 1, 1);
  ASSERT_TRUE(buffer);
  EXPECT_FALSE(buffer->attachment(Attachment::gammaLevel));
  buffer->setAttachment(Attachment::gammaLevel, 2.2);
  buffer->setAttachment(Attachment::gammaLevel, std::string("ITU_R_709_2"));
  ASSERT_TRUE(buffer->attachment(Attachment::gammaLevel));
  EXPECT_EQ(std::get<std::string>(*buffer->attachment(Attachment::gammaLevel)), "ITU_R_709_2");
}

}  // namespace
}  // namespace tarvo::media
