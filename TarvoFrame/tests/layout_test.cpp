#include <gtest/gtest.h>

#include "canvas.h"
#include "layout.h"

namespace tarvo::frame {
namespace {

TEST(FrameLayout, CenterOffsetCentresOnTheGridAndPinsWhenTooLarge) {
  const struct {
    double available, needed, offset;
  } cases[] = {
      {100.5, 100, 0.25},         {100, 100.5, 0},                    // n = −32: pinned to the edge
      {100, 100.015625, 0},                                           // n = −1 still halves toward zero: 0
      {1000, 410, 295},           {101, 100, 0.5}, {100.01, 100, 0},  // the available width is cut to 1/64 first
      {100.03125, 100, 0.015625},
  };
  for (const auto& c : cases)
    EXPECT_EQ(centerOffset(c.available, c.needed), c.offset) << c.available << " " << c.needed;
}

TEST(FrameLayout, NativePlacementFitsThePoseInsideTheReserve) {
  Art art;
  art.reserve = {20, 20, 30, 30};
  art.minScale = 0.25;
  Pose pose;
  pose.width = 400;
  pose.height = 800;
  EXPECT_EQ(*nativePlacement(art, pose, 1000, 800), (Placement{295, 0, 20, 30, 0.925, 0, 0}));
  // Smaller than the device at the least scale: pinned at the top left, never negative.
  const Placement tiny = *nativePlacement(art, pose, 50, 60);
  EXPECT_EQ(tiny.scale, 0.25);
  EXPECT_EQ(tiny.layoutX, 0);
  EXPECT_EQ(tiny.layoutY, 0);
  EXPECT_FALSE(nativePlacement(art, pose, 0, 800));
}

// The bezel's context menu opens where the body shows around the screen, nowhere else.
TEST(FrameLayout, BezelIsTheBodyOffTheScreen) {
  Pose phone;
  phone.kind = "phone";
  phone.width = 414;
  phone.height = 868;
  phone.screen = {12, 12, 390, 844, {50, 50, 50, 50}};
  Pose bare = phone;
  bare.kind = "bare";
  // The window of the demo: 24 points of reserve around the device at scale 1.
  const Placement placed{0, 0, 24, 24, 1, 0, 0};
  const Placement half{0, 0, 24, 24, 0.5, 0, 0};
  const struct {
    const char* what;
    const Pose& pose;
    const Placement& placement;
    double x, y;
    bool bezel;
  } cases[] = {
      {"top bezel", phone, placed, 231, 30, true},
      {"left bezel", phone, placed, 26, 400, true},
      {"body's last point", phone, placed, 437.5, 891.5, true},
      {"screen", phone, placed, 231, 458, false},
      {"screen's first point", phone, placed, 36, 36, false},
      {"reserve outside the body", phone, placed, 10, 400, false},
      {"past the body", phone, placed, 438, 400, false},
      {"scaled: bezel", phone, half, 26, 200, true},
      {"scaled: screen", phone, half, 100, 200, false},
      {"a bare pose has no bezel", bare, placed, 30, 30, false},
  };
  for (const auto& c : cases) EXPECT_EQ(onBezel(c.pose, c.placement, 2, c.x, c.y), c.bezel) << c.what;
}

TEST(FrameLayout, LayersAreAlignedToDevicePixels) {
  const Placement placement{10.3, 0, 0, 0, 1.5, 0, 0};
  int painted = 0;
  const auto layer = renderLayer({0, 0, 10, 10}, 2, placement, [&](cairo_t* cr) {
    ++painted;
    cairo_rectangle(cr, 0, 0, 1000, 1000);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_fill(cr);
  });
  ASSERT_TRUE(layer);
  EXPECT_EQ(painted, 1);
  // placeRect: x = 10.5 + 1.5 × (10.3 − 10.5) = 10.2 → floor to 10.0; right edge 25.2 → 25.5.
  EXPECT_EQ(layer->frame, (Rect{10, 0, 15.5, 15}));
  EXPECT_EQ(cairo_image_surface_get_width(layer->surface.get()), 31);
  EXPECT_EQ(cairo_image_surface_get_height(layer->surface.get()), 30);

  EXPECT_FALSE(renderLayer(Rect::nullRect(), 2, placement, [](cairo_t*) {}));
  EXPECT_FALSE(renderLayer({0, 0, 0, 0}, 2, placement, [](cairo_t*) {}));
}

}  // namespace
}  // namespace tarvo::frame
