// The layer host's buffers: mapped once, copied per frame, let go when gone, and never
// read past what their descriptors hold.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "hosted_fixture.h"

using namespace tarvo;
using namespace tarvo::layers;
using namespace tarvo::layers::fixtures;

namespace {

std::array<uint8_t, 4> firstPixel(GdkTexture* texture) {
  std::vector<uint8_t> bytes(size_t(gdk_texture_get_width(texture)) * 4 * gdk_texture_get_height(texture));
  gdk_texture_download(texture, bytes.data(), size_t(gdk_texture_get_width(texture)) * 4);
  return {bytes[0], bytes[1], bytes[2], bytes[3]};  // cairo order: B, G, R, A on little-endian
}

}  // namespace

TEST(HostedContents, AFrameIsCopiedWhenItsCommitArrives) {
  HostedFixture f;
  auto layer = f.surface(1, 4, 4, {0, 0, 255, 255});
  f.surfaces->layout(R"([{"id":1,"visible":true,"width":4,"height":4,"clip":{"x":0,"y":0,"width":9,"height":9}}])");
  f.commit();
  auto shown = layer->shownTexture();
  GdkTexture* first = f.contents.texture(shown->id());
  ASSERT_TRUE(first);
  EXPECT_EQ(firstPixel(first), (std::array<uint8_t, 4>{0, 0, 255, 255}));

  // The realm process writes into the same buffer again: the host keeps its copy until
  // a commit names the new frame.
  std::memset(const_cast<uint8_t*>(shown->data()), 0x80, 4);
  f.commit();
  EXPECT_EQ(firstPixel(f.contents.texture(shown->id())), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(f.contents.bufferCount(), 1u);
}

// A host off screen takes no copies as commits arrive; it copies the newest frame when it draws.
TEST(HostedContents, OffScreenCommitsAreCopiedOnlyWhenDrawn) {
  HostedFixture f;
  auto layer = f.surface(1, 4, 4, {0, 0, 255, 255});
  f.surfaces->layout(R"([{"id":1,"visible":true,"width":4,"height":4,"clip":{"x":0,"y":0,"width":9,"height":9}}])");
  f.commit(false);
  auto shown = layer->shownTexture();
  EXPECT_EQ(f.contents.texture(shown->id()), nullptr) << "no copy while off screen";
  std::memset(const_cast<uint8_t*>(shown->data()), 0x80, 4);
  f.commit(false);
  EXPECT_EQ(f.contents.texture(shown->id()), nullptr);
  f.contents.copyFrames(f.tree->root);
  ASSERT_TRUE(f.contents.texture(shown->id()));
  EXPECT_EQ(firstPixel(f.contents.texture(shown->id())), (std::array<uint8_t, 4>{0x80, 0x80, 0x80, 0x80}))
      << "the frame as it is when drawn";
}

TEST(HostedContents, ABufferShorterThanItsSizeIsRefused) {
  HostedContents contents;
  int fd = memfd_create("short", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 64 * 4 * 10), 0);  // ten rows of a surface that claims 64
  realm::HostedCommit commit;
  commit.contextId = 1;
  commit.buffers = {{9, 64, 64}};
  commit.root.contents = std::pair<uint64_t, uint64_t>{9, 1};
  realm::TarvoChannel::Descriptors descriptors;
  descriptors.emplace_back(fd);
  contents.apply(commit, std::move(descriptors));
  EXPECT_EQ(contents.texture(9), nullptr);
  EXPECT_EQ(contents.bufferCount(), 0u);
}

TEST(HostedContents, GoneBuffersAreLetGo) {
  HostedFixture f;
  auto layer = f.surface(1, 4, 4);
  f.surfaces->layout(R"([{"id":1,"visible":true,"width":4,"height":4,"clip":{"x":0,"y":0,"width":9,"height":9}}])");
  f.commit();
  ASSERT_EQ(f.contents.bufferCount(), 1u);
  f.surfaces->remove({layer});
  layer.reset();
  HostedFixture::drain();
  f.commit();
  EXPECT_EQ(f.contents.bufferCount(), 0u);
}
