// Layouts as the layer host draws them: each layout value becomes the GSK node that
// shows it, with the expected parameters.
#include <gtest/gtest.h>

#include <cmath>

#include "hosted_fixture.h"

using namespace tarvo;
using namespace tarvo::layers;
using namespace tarvo::layers::fixtures;

namespace {

// A 100 × 50 box at (30, 40), wholly inside its clip, which spans x 10 to 310 and y 20 to 420. A
// test that leaves these values alone therefore sees the box uncut.
nlohmann::json placed(int id, double order = 0) {
  return {{"id", id},
          {"visible", true},
          {"x", 30},
          {"y", 40},
          {"width", 100},
          {"height", 50},
          {"clip", {{"x", 10}, {"y", 20}, {"width", 300}, {"height", 400}}},
          {"order", order},
          {"opacity", 1}};
}

// The bounds are in the node's own coordinate space: transforms above it in the tree are not
// applied. A root can be at (30, 40) while the texture inside it is at (0, 0).
graphene_rect_t boundsOf(GskRenderNode* node) {
  graphene_rect_t r;
  gsk_render_node_get_bounds(node, &r);
  return r;
}

// The tolerance absorbs float rounding in transforms; a turn by M_PI / 2, for one, has no exact
// float matrix.
void expectRect(const graphene_rect_t& r, float x, float y, float w, float h) {
  EXPECT_NEAR(r.origin.x, x, 1e-3);
  EXPECT_NEAR(r.origin.y, y, 1e-3);
  EXPECT_NEAR(r.size.width, w, 1e-3);
  EXPECT_NEAR(r.size.height, h, 1e-3);
}

}  // namespace

TEST(HostedRender, LayoutValuesBecomeTheirNodes) {
  struct Case {
    const char* name;
    nlohmann::json extra;
    // The root is lent to the check, and the loop below releases it. A failed ASSERT inside a
    // check leaves that lambda alone, so the release still happens.
    std::function<void(GskRenderNode*)> check;
  };
  const Case cases[] = {
      {"placement and clip", nlohmann::json::object(),
       [](GskRenderNode* root) {
         expectRect(boundsOf(root), 30, 40, 100, 50);
         auto clips = nodesOfType(root, GSK_CLIP_NODE);
         ASSERT_EQ(clips.size(), 1u);
         // The clip is expected at its own origin, so its (10, 20) must come from a transform
         // above it.
         expectRect(*gsk_clip_node_get_clip(clips[0]), 0, 0, 300, 400);
         // Full opacity and absent radii must add no nodes at all.
         EXPECT_TRUE(nodesOfType(root, GSK_OPACITY_NODE).empty());
         EXPECT_TRUE(nodesOfType(root, GSK_ROUNDED_CLIP_NODE).empty());
         auto textures = nodesOfType(root, GSK_TEXTURE_NODE);
         ASSERT_EQ(textures.size(), 1u);
         expectRect(boundsOf(textures[0]), 0, 0, 100, 50);
       }},
      {"clipped by the clip rectangle",
       {{"clip", {{"x", 50}, {"y", 20}, {"width", 40}, {"height", 400}}}},
       [](GskRenderNode* root) { expectRect(boundsOf(root), 50, 40, 40, 50); }},
      {"opacity",
       {{"opacity", 0.25}},
       [](GskRenderNode* root) {
         auto nodes = nodesOfType(root, GSK_OPACITY_NODE);
         ASSERT_EQ(nodes.size(), 1u);
         EXPECT_FLOAT_EQ(gsk_opacity_node_get_opacity(nodes[0]), 0.25f);
       }},
      {"equal radii",
       {{"radius", {8, 8, 8, 8}}},
       [](GskRenderNode* root) {
         auto nodes = nodesOfType(root, GSK_ROUNDED_CLIP_NODE);
         ASSERT_EQ(nodes.size(), 1u);
         const GskRoundedRect* r = gsk_rounded_clip_node_get_clip(nodes[0]);
         expectRect(r->bounds, 0, 0, 100, 50);
         // The layout gives one number for each corner, in the order top left, top right, bottom
         // right, bottom left.
         for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(r->corner[i].width, 8);
       }},
      {"unequal radii, one too large",
       {{"radius", {80, 0, 8, 0}}},
       [](GskRenderNode* root) {
         auto nodes = nodesOfType(root, GSK_ROUNDED_CLIP_NODE);
         ASSERT_EQ(nodes.size(), 1u);
         const GskRoundedRect* r = gsk_rounded_clip_node_get_clip(nodes[0]);
         // Each corner is limited by itself: 80 is cut to 50 / 2 = 25 while the 8 stays. Scaling
         // all corners by 25 / 80 would have made that 8 a 2.5.
         EXPECT_FLOAT_EQ(r->corner[GSK_CORNER_TOP_LEFT].width, 25) << "half the shorter side";
         EXPECT_FLOAT_EQ(r->corner[GSK_CORNER_TOP_RIGHT].width, 0);
         EXPECT_FLOAT_EQ(r->corner[GSK_CORNER_BOTTOM_RIGHT].width, 8);
         EXPECT_FLOAT_EQ(r->corner[GSK_CORNER_BOTTOM_LEFT].width, 0);
       }},
      {"blur",
       {{"blur", 3}},
       [](GskRenderNode* root) {
         auto nodes = nodesOfType(root, GSK_BLUR_NODE);
         ASSERT_EQ(nodes.size(), 1u);
         // GSK's blur radius is twice the standard deviation, so the layout's 3 becomes 6.
         EXPECT_FLOAT_EQ(gsk_blur_node_get_radius(nodes[0]), 6) << "a deviation of 3";
       }},
      {"shadow",
       {{"radius", {4, 4, 4, 4}},
        {"shadows", {{{"color", {255, 0, 0, 0.5}}, {"x", 2}, {"y", 3}, {"blur", 10}, {"spread", 1}}}}},
       [](GskRenderNode* root) {
         auto nodes = nodesOfType(root, GSK_OUTSET_SHADOW_NODE);
         ASSERT_EQ(nodes.size(), 1u);
         GskRenderNode* s = nodes[0];
         const GdkRGBA* color = gsk_outset_shadow_node_get_color(s);
         // Colour channels come as 0 to 255 and are divided down (255 becomes 1), but alpha is
         // already 0 to 1 and passes as it is.
         EXPECT_FLOAT_EQ(color->red, 1);
         EXPECT_FLOAT_EQ(color->blue, 0);
         EXPECT_FLOAT_EQ(color->alpha, 0.5);
         EXPECT_FLOAT_EQ(gsk_outset_shadow_node_get_dx(s), 2);
         EXPECT_FLOAT_EQ(gsk_outset_shadow_node_get_dy(s), 3);
         EXPECT_FLOAT_EQ(gsk_outset_shadow_node_get_spread(s), 1);
         // Unlike the blur above, a shadow's blur is not doubled: 10 stays 10.
         EXPECT_FLOAT_EQ(gsk_outset_shadow_node_get_blur_radius(s), 10);
         const GskRoundedRect* outline = gsk_outset_shadow_node_get_outline(s);
         // The outline is the plain box with its radii; offset and spread stay separate parameters
         // and must not be added to it as well.
         expectRect(outline->bounds, 0, 0, 100, 50);
         EXPECT_FLOAT_EQ(outline->corner[0].width, 4);
       }},
      {"inner clip",
       {{"innerClip", {{"x", 1}, {"y", 2}, {"width", 30}, {"height", 40}}}},
       [](GskRenderNode* root) { expectRect(boundsOf(root), 31, 42, 30, 40); }},
      {"angle",
       {{"angle", M_PI / 2}},
       [](GskRenderNode* root) {
         // A quarter turn about the centre (80, 65): 100 × 50 becomes 50 × 100,
         // the top cut by the clip at y 20.
         expectRect(boundsOf(root), 55, 20, 50, 95);  // cut at the clip's top
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, so no layout or buffer carries over from the one before.
    HostedFixture f;
    f.surface(1, 100, 50);
    nlohmann::json entry = placed(1);
    // update() replaces whole top-level keys and does not merge nested ones, so a case that
    // changes the clip gives all four of its values. With x 50 and width 40, the box's 30 to 130
    // is cut to 50 to 90.
    entry.update(c.extra);
    f.surfaces->layout(nlohmann::json::array({entry}).dump());
    // render() reads the tree that commit() stores, so the commit has to come first.
    f.commit();
    GskRenderNode* root = f.render();
    ASSERT_TRUE(root);
    c.check(root);
    gsk_render_node_unref(root);
  }
}

TEST(HostedRender, OrderStacksSurfacesAndHiddenOnesDrawNothing) {
  HostedFixture f;
  auto red = f.surface(1, 10, 10, {0, 0, 255, 255});
  auto green = f.surface(2, 10, 10, {0, 255, 0, 255});
  // Both surfaces have the same place, and the one added first has the higher order, so neither
  // position nor order of creation can give the expected result.
  f.surfaces->layout(nlohmann::json::array({placed(1, 5), placed(2, 1)}).dump());
  f.commit();
  GskRenderNode* root = f.render();
  // Nodes are collected depth first with children in drawing order, so index 0 is the bottom
  // surface.
  auto textures = nodesOfType(root, GSK_TEXTURE_NODE);
  ASSERT_EQ(textures.size(), 2u);
  EXPECT_EQ(gsk_texture_node_get_texture(textures[0]), f.contents.texture(green->shownTexture()->id()))
      << "the lower order is drawn first";
  EXPECT_EQ(gsk_texture_node_get_texture(textures[1]), f.contents.texture(red->shownTexture()->id()));
  gsk_render_node_unref(root);

  // The layers themselves are still held here; leaving the layout is enough to hide them. The null
  // result needs no unref.
  f.surfaces->layout("[]");
  f.commit();
  EXPECT_EQ(f.render(), nullptr) << "surfaces gone from the layout are gone from the screen";
}

TEST(HostedRender, AMotionMovesTheSurfaceAtTheSampledTime) {
  HostedFixture f;
  f.surface(1, 100, 50);
  nlohmann::json entry = placed(1);
  entry["motion"] = {{"frames",
                      {{{"offset", 0}, {"s", 1}, {"tx", 0}, {"ty", 0}, {"r", 0}, {"o", 1}},
                       {{"offset", 1}, {"s", 1}, {"tx", 40}, {"ty", 0}, {"r", 0}, {"o", 0}}}},
                     {"durationMs", 1000},
                     {"rate", 1},
                     {"compositorStart", 100.0},
                     {"iterations", 1}};
  // One commit serves all the moments below: the motion is sampled at the time given to render().
  f.surfaces->layout(nlohmann::json::array({entry}).dump());
  f.commit();
  struct Moment {
    double now, x, opacity;
  };
  // Times are in seconds and the duration in milliseconds. At 100.5 the motion is half done: x is
  // 30 + 20 = 50 and opacity 0.5. At 200 it is long over and holds its last frame, 30 + 40 = 70
  // and opacity 0, still with a node.
  for (Moment m : {Moment{100, 30, 1}, Moment{100.5, 50, 0.5}, Moment{200, 70, 0}}) {
    SCOPED_TRACE(m.now);
    GskRenderNode* root = f.render(m.now);
    ASSERT_TRUE(root);
    EXPECT_NEAR(boundsOf(root).origin.x, m.x, 1e-3);
    auto opacity = nodesOfType(root, GSK_OPACITY_NODE);
    if (m.opacity < 1) {
      ASSERT_EQ(opacity.size(), 1u);
      EXPECT_NEAR(gsk_opacity_node_get_opacity(opacity[0]), m.opacity, 1e-6);
    }
    gsk_render_node_unref(root);
  }
  EXPECT_TRUE(hostedTreeAnimates(f.tree->root, 100.5));
  EXPECT_FALSE(hostedTreeAnimates(f.tree->root, 200)) << "one iteration, then still";
}

namespace {

// The renderer must be realized already. The node stays the caller's, and the viewport sets the
// size of the result, four bytes a pixel.
std::vector<uint8_t> pixelsOf(GskRenderer* renderer, GskRenderNode* node, const graphene_rect_t& viewport) {
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
  std::vector<uint8_t> out(size_t(gdk_texture_get_width(texture)) * gdk_texture_get_height(texture) * 4);
  gdk_texture_download(texture, out.data(), size_t(gdk_texture_get_width(texture)) * 4);
  g_object_unref(texture);
  return out;
}

}  // namespace

// A shadow is blurred once and shown as a texture on later frames, with the pixels the
// shadow node itself gives.
TEST(HostedRender, ShadowsAreDrawnOnceAndShowTheSamePixels) {
  HostedFixture f;
  f.surface(1, 100, 50);
  nlohmann::json entry = placed(1);
  entry["radius"] = {12, 12, 12, 12};
  // The extra braces make an array of one shadow, which the loop at the end changes through index
  // 0.
  entry["shadows"] = {{{"color", {0, 0, 0, 0.4}}, {"x", 0}, {"y", 6}, {"blur", 12}, {"spread", 0}}};
  f.surfaces->layout(nlohmann::json::array({entry}).dump());
  f.commit();

  ShadowTextures shadows;
  const auto lookup = [&](uint64_t id) { return f.contents.texture(id); };
  // Without a cache the shadow node itself is kept, which gives the reference pixels. The other
  // two share a cache and differ in time, so a later moment must still find the same shadow.
  GskRenderNode* plain = renderHostedLayer(f.tree->root, 0, lookup);
  GskRenderNode* first = renderHostedLayer(f.tree->root, 0, lookup, &shadows);
  GskRenderNode* second = renderHostedLayer(f.tree->root, 1, lookup, &shadows);
  ASSERT_TRUE(plain && first && second);
  EXPECT_EQ(nodesOfType(plain, GSK_OUTSET_SHADOW_NODE).size(), 1u);
  EXPECT_TRUE(nodesOfType(first, GSK_OUTSET_SHADOW_NODE).empty());
  EXPECT_EQ(shadows.drawn(), 1u);
  EXPECT_EQ(shadows.size(), 1u);
  const auto firstTextures = nodesOfType(first, GSK_TEXTURE_NODE);
  const auto secondTextures = nodesOfType(second, GSK_TEXTURE_NODE);
  // One texture is the surface's own, the other takes the place of the shadow node.
  ASSERT_EQ(firstTextures.size(), 2u);
  ASSERT_EQ(secondTextures.size(), 2u);
  EXPECT_EQ(gsk_texture_node_get_texture(firstTextures[0]), gsk_texture_node_get_texture(secondTextures[0]));

  GskRenderer* renderer = gsk_cairo_renderer_new();
  ASSERT_TRUE(gsk_renderer_realize(renderer, nullptr, nullptr));
  // The box ends at (130, 90), which leaves 70 pixels to the right and 60 below for the shadow.
  const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, 200, 150);
  const std::vector<uint8_t> expected = pixelsOf(renderer, plain, viewport);
  // The second tree is compared, as its shadow comes from the cache.
  const std::vector<uint8_t> shown = pixelsOf(renderer, second, viewport);
  int worst = 0, shaded = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    worst = std::max(worst, std::abs(int(expected[i]) - int(shown[i])));
    // Every fourth byte is alpha. Counting partly transparent pixels makes sure that two blank
    // pictures cannot pass as equal.
    if (i % 4 == 3 && expected[i] != 0 && expected[i] != 255) ++shaded;
  }
  EXPECT_GT(shaded, 500) << "the shadow shows";
  EXPECT_LE(worst, 1);
  // GSK wants a realized renderer unrealized before its last reference goes.
  gsk_renderer_unrealize(renderer);
  g_object_unref(renderer);

  // A different shadow is drawn anew; the cache keeps only the most recent few.
  for (int blur = 1; blur <= int(ShadowTextures::kKept) + 2; ++blur) {
    entry["shadows"][0]["blur"] = blur;
    f.surfaces->layout(nlohmann::json::array({entry}).dump());
    f.commit();
    // The node is released at once, so what remains counted below is what the cache itself keeps.
    gsk_render_node_unref(renderHostedLayer(f.tree->root, 0, lookup, &shadows));
  }
  EXPECT_EQ(shadows.size(), ShadowTextures::kKept);
  // drawn() counts every drawing, also of shadows since dropped: the first one, then one for each
  // of the kKept + 2 blurs.
  EXPECT_EQ(shadows.drawn(), 1u + ShadowTextures::kKept + 2);
  // These nodes hold their own references to their textures, so they stay valid after the cache
  // has dropped the first shadow.
  gsk_render_node_unref(plain);
  gsk_render_node_unref(first);
  gsk_render_node_unref(second);
}
