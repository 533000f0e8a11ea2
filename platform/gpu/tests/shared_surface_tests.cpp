// Shared surfaces: sizes that cannot be had are refused, memory is shared through the
// descriptor, and the use count says whether anyone holds the surface.
#include "tarvo/gpu/shared_surface.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

namespace tarvo::gpu {
namespace {

// Each case breaks one limit only: a zero side, a zero element size, or a side of 65536, twice the
// largest that create accepts.
TEST(SharedSurface, RefusesSizesThatCannotBeHad) {
  struct Case {
    uint32_t width, height, bytesPerElement;
  };
  const Case refused[] = {{0, 4, 4}, {4, 0, 4}, {4, 4, 0}, {1u << 16, 4, 4}, {4, 1u << 16, 4}};
  for (const Case& c : refused)
    EXPECT_FALSE(SharedSurface::create(c.width, c.height, kPixelFormatBGRA, c.bytesPerElement))
        << c.width << "x" << c.height << "x" << c.bytesPerElement;
}

TEST(SharedSurface, RowsLiveInMemoryThatTheDescriptorShares) {
  auto surface = SharedSurface::create(3, 2, kPixelFormatRGBAHalf, 8);
  ASSERT_TRUE(surface);
  // Three elements of 8 bytes make a row of 24, and two rows make 48.
  EXPECT_EQ(surface->bytesPerRow(), 24u);
  EXPECT_EQ(surface->byteSize(), 48u);
  EXPECT_EQ(surface->pixelFormat(), fourCharCode("RGhA"));
  // Byte 47 is the last of the 48, so the write also shows that the mapping reaches the end.
  surface->data()[47] = 0x5a;
  // A second, separate mapping of the same descriptor; MAP_SHARED on both sides is what lets it
  // see the byte written above.
  void* other = mmap(nullptr, surface->byteSize(), PROT_READ, MAP_SHARED, surface->fd(), 0);
  ASSERT_NE(other, MAP_FAILED);
  EXPECT_EQ(static_cast<const uint8_t*>(other)[47], 0x5a);
  munmap(other, surface->byteSize());
}

TEST(SharedSurface, UseCountTellsWhetherItIsHeld) {
  auto surface = SharedSurface::create(1, 1, kPixelFormatBGRA, 4);
  ASSERT_TRUE(surface);
  EXPECT_FALSE(surface->isInUse());
  surface->incrementUseCount();
  surface->incrementUseCount();
  // Two holds less one release leave a count of 1, so the surface must still be in use.
  surface->decrementUseCount();
  EXPECT_TRUE(surface->isInUse());
  surface->decrementUseCount();
  EXPECT_FALSE(surface->isInUse());
}

}  // namespace
}  // namespace tarvo::gpu
