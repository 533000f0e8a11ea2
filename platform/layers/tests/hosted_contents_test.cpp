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

// For the cairo renderer a surface's two buffers share one cairo image: each frame is written into
// it where it differs from the frame shown before, and drawn as it is, frame after frame, with a
// node over what changed (the window draws only there again) while the image's node stays the same.
TEST(HostedContents, BuffersTakingTurnsShareOneCairoImageUpdatedWhereTheyDiffer) {
  HostedFixture f;
  f.contents.keepCairoImages(true);
  auto layer = f.surface(1, 8, 8, {0, 0, 255, 255});
  f.surfaces->layout(R"([{"id":1,"visible":true,"width":8,"height":8,"clip":{"x":0,"y":0,"width":9,"height":9}}])");
  f.commit();
  GskRenderer* renderer = gsk_cairo_renderer_new();
  ASSERT_TRUE(gsk_renderer_realize(renderer, nullptr, nullptr));
  const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, 8, 8);
  auto shown = [&] {
    GskRenderNode* node = renderHostedLayer(
        f.tree->root, 0,
        ContentsLookup([&](uint64_t id, const graphene_rect_t& area) { return f.contents.node(id, area); }));
    std::vector<uint8_t> pixels(8 * 8 * 4);
    std::vector<GskRenderNode*> cairo;
    if (node) {
      cairo = nodesOfType(node, GSK_CAIRO_NODE);
      GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
      gdk_texture_download(texture, pixels.data(), 8 * 4);
      g_object_unref(texture);
      gsk_render_node_unref(node);  // the kept image's node lives on in the contents
    }
    return std::pair{pixels, cairo};
  };
  // Each frame: the whole buffer one colour, then pixel (x, y) another; what differs from the
  // frame before spans `changed` (x, y, width, height), nothing when its width is 0.
  struct Frame {
    std::array<uint8_t, 4> fill, dot;
    int x, y;
    std::array<int, 4> changed;
  };
  const Frame frames[] = {
      {{0, 0, 255, 255}, {0, 255, 0, 255}, 2, 3, {2, 3, 1, 1}},  // the other buffer: the image taken over
      {{0, 0, 255, 255}, {255, 0, 0, 255}, 6, 1, {2, 1, 5, 3}},  // the first buffer again
      {{0, 0, 255, 255}, {255, 0, 0, 255}, 6, 1, {0, 0, 0, 0}},  // the other again, the same picture
  };
  GskRenderNode* image = nullptr;
  for (const Frame& frame : frames) {
    SCOPED_TRACE(testing::Message() << "dot at " << frame.x << ", " << frame.y);
    auto drawable = layer->nextDrawable();
    ASSERT_TRUE(drawable);
    uint8_t* data = drawable->texture->data();
    for (size_t i = 0; i < drawable->texture->byteSize(); i += 4) std::memcpy(data + i, frame.fill.data(), 4);
    std::memcpy(data + (size_t(frame.y) * 8 + size_t(frame.x)) * 4, frame.dot.data(), 4);
    drawable.reset();
    layer->presenting()();
    f.commit();
    EXPECT_EQ(f.contents.bufferCount(), 2u);
    auto [pixels, cairo] = shown();
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const auto& want = x == frame.x && y == frame.y ? frame.dot : frame.fill;
        ASSERT_EQ(std::memcmp(pixels.data() + (size_t(y) * 8 + size_t(x)) * 4, want.data(), 4), 0)
            << "pixel " << x << ", " << y;
      }
    ASSERT_FALSE(cairo.empty());
    if (!image) image = cairo.front();
    EXPECT_EQ(cairo.front(), image) << "the same image node, frame after frame";
    // What changed is marked, with no more than a few pixels around it; nothing when nothing did.
    const auto [cx, cy, cw, ch] = frame.changed;
    ASSERT_EQ(cairo.size(), cw > 0 ? 2u : 1u);
    if (cw == 0) continue;
    graphene_rect_t marked;
    gsk_render_node_get_bounds(cairo[1], &marked);
    EXPECT_LE(marked.origin.x, cx);
    EXPECT_LE(marked.origin.y, cy);
    EXPECT_GE(marked.origin.x + marked.size.width, cx + cw);
    EXPECT_GE(marked.origin.y + marked.size.height, cy + ch);
    EXPECT_LE(marked.size.width, cw + 6);
    EXPECT_LE(marked.size.height, ch + 6);
  }
  gsk_renderer_unrealize(renderer);
  g_object_unref(renderer);
}
