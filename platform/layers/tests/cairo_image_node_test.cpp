// Frames kept as cairo images for the cairo renderer: drawn as their pixels are now, stretched as
// a texture would be, and updated in place where the next frame differs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "cairo_image_node.h"

using namespace tarvo::layers;

namespace {

// B, G, R, A pixels, rows width × 4 bytes apart.
struct Pixels {
  int width = 0, height = 0;
  std::vector<uint8_t> bytes;
  uint8_t* at(int x, int y) { return bytes.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }
};

// A picture whose every pixel differs from its neighbours, so that sampling it anywhere else
// than where a texture is sampled shows.
Pixels gradient(int width, int height) {
  Pixels p{width, height, std::vector<uint8_t>(size_t(width) * 4 * size_t(height))};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* q = p.at(x, y);
      q[0] = uint8_t(x * 255 / std::max(1, width - 1));
      q[1] = uint8_t(y * 255 / std::max(1, height - 1));
      q[2] = uint8_t((x + y) % 2 ? 200 : 40);
      q[3] = 255;
    }
  return p;
}

class CairoDrawing : public testing::Test {
 protected:
  void SetUp() override {
    renderer_ = gsk_cairo_renderer_new();
    ASSERT_TRUE(gsk_renderer_realize(renderer_, nullptr, nullptr));
  }
  void TearDown() override {
    gsk_renderer_unrealize(renderer_);
    g_object_unref(renderer_);
  }
  // What the cairo renderer draws of `node` (taken) over the viewport.
  Pixels draw(GskRenderNode* node, const graphene_rect_t& viewport) {
    GdkTexture* texture = gsk_renderer_render_texture(renderer_, node, &viewport);
    gsk_render_node_unref(node);
    Pixels out{gdk_texture_get_width(texture), gdk_texture_get_height(texture), {}};
    out.bytes.resize(size_t(out.width) * 4 * size_t(out.height));
    gdk_texture_download(texture, out.bytes.data(), size_t(out.width) * 4);
    g_object_unref(texture);
    return out;
  }

  GskRenderer* renderer_ = nullptr;
};

int worstDifference(const Pixels& a, const Pixels& b) {
  if (a.bytes.size() != b.bytes.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.bytes.size(); ++i) worst = std::max(worst, std::abs(int(a.bytes[i]) - int(b.bytes[i])));
  return worst;
}

}  // namespace

// Each change is written into the image the node already shows: the node draws the new pixels,
// and the rectangle answered covers every pixel that changed (with the few around it that a
// stretched picture samples) and nothing far from them.
TEST_F(CairoDrawing, AnUpdatedImageDrawsItsNewPixelsAndSaysWhereTheyChanged) {
  struct Case {
    const char* what;
    int x, y, w, h;  // the pixels that change; none for w == 0
  };
  const Case cases[] = {
      {"nothing", 0, 0, 0, 0},      {"one pixel inside", 9, 5, 1, 1},
      {"a corner", 0, 0, 3, 2},     {"a block at the far edges", 20, 12, 4, 4},
      {"everything", 0, 0, 24, 16},
  };
  const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, 24, 16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pixels before = gradient(24, 16);
    CairoImage image(before.bytes.data(), 24, 16, 24 * 4);
    ASSERT_TRUE(image);
    EXPECT_EQ(worstDifference(draw(placedImageNode(image.node(), 24, 16, viewport), viewport), before), 0);

    // Twice: the image changes in place more than once, each time drawn as it is then.
    Pixels frames[2] = {before, before};
    for (int y = c.y; y < c.y + c.h; ++y)
      for (int x = c.x; x < c.x + c.w; ++x) frames[0].at(x, y)[2] ^= 0xff;
    for (const Pixels& next : frames) {
      const graphene_rect_t changed = image.update(next.bytes.data());
      EXPECT_EQ(worstDifference(draw(placedImageNode(image.node(), 24, 16, viewport), viewport), next), 0);
      if (c.w == 0) {
        EXPECT_EQ(changed.size.width * changed.size.height, 0);
        continue;
      }
      EXPECT_LE(changed.origin.x, c.x);
      EXPECT_LE(changed.origin.y, c.y);
      EXPECT_GE(changed.origin.x + changed.size.width, c.x + c.w);
      EXPECT_GE(changed.origin.y + changed.size.height, c.y + c.h);
      EXPECT_GE(changed.origin.x, std::max(0, c.x - 3));
      EXPECT_GE(changed.origin.y, std::max(0, c.y - 3));
      EXPECT_LE(changed.origin.x + changed.size.width, std::min(24, c.x + c.w + 3));
      EXPECT_LE(changed.origin.y + changed.size.height, std::min(16, c.y + c.h + 3));
    }
  }
}

// Placed anywhere at any size, the image draws the pixels its texture would, its edges included.
TEST_F(CairoDrawing, APlacedImageDrawsAsItsTextureDoes) {
  struct Case {
    const char* what;
    graphene_rect_t area;
  };
  const Case cases[] = {
      {"as it is, moved", GRAPHENE_RECT_INIT(3, 5, 24, 16)},
      {"twice the size", GRAPHENE_RECT_INIT(2, 1, 48, 32)},
      {"half the size", GRAPHENE_RECT_INIT(4, 4, 12, 8)},
      {"stretched unevenly", GRAPHENE_RECT_INIT(1.5f, 2.25f, 37, 21)},
  };
  const Pixels picture = gradient(24, 16);
  CairoImage image(picture.bytes.data(), 24, 16, 24 * 4);
  GBytes* bytes = g_bytes_new(picture.bytes.data(), picture.bytes.size());
  GdkTexture* texture = gdk_memory_texture_new(24, 16, GDK_MEMORY_B8G8R8A8_PREMULTIPLIED, bytes, 24 * 4);
  g_bytes_unref(bytes);
  const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, 56, 40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Pixels expected = draw(gsk_texture_node_new(texture, &c.area), viewport);
    const Pixels shown = draw(placedImageNode(image.node(), 24, 16, c.area), viewport);
    EXPECT_LE(worstDifference(shown, expected), 2);
  }
  g_object_unref(texture);
}
