// The shadow model's numbers: height from the z-plane, ambient sigma, the spot shadow's
// projection from a point light and its penumbra, a directional light, and no shadow at
// or below the canvas.
#include "gfx/shadows.h"

#include <gtest/gtest.h>

namespace tarvo::gfx {
namespace {

TEST(ShadowsTest, Layout) {
  const Rect card = Rect::makeXYWH(0, 0, 100, 50);  // centre (50, 25)
  auto spot = layoutShadow(card, {0, 0.2f, 5}, {50, 0, 110}, 20, kShadowNone);
  ASSERT_TRUE(spot);
  EXPECT_FLOAT_EQ(spot->height, 10);  // 0.2 · 25 + 5
  EXPECT_FLOAT_EQ(spot->ambientSigma, 10 * kAmbientSigmaPerHeight);
  ASSERT_TRUE(spot->hasSpot);
  EXPECT_FLOAT_EQ(spot->spotSigma, 20.f * 10 / 100 / 2);
  // Scale 110 / 100 about the light's foot (50, 0).
  Point p = spot->spotMatrix.mapXY(100, 50);
  EXPECT_FLOAT_EQ(p.x, 50 + 50 * 1.1f);
  EXPECT_FLOAT_EQ(p.y, 50 * 1.1f);

  auto directional = layoutShadow(card, {0, 0, 8}, {-0.5f, -1, 2}, 0.5f, kShadowDirectionalLight);
  ASSERT_TRUE(directional && directional->hasSpot);
  Point q = directional->spotMatrix.mapXY(0, 0);
  EXPECT_FLOAT_EQ(q.x, 2);  // −8 · −0.5 / 2
  EXPECT_FLOAT_EQ(q.y, 4);
  EXPECT_FLOAT_EQ(directional->spotSigma, 0.5f * 8 / 2);

  auto grounded = layoutShadow(card, {0, 0, 0}, {50, 0, 110}, 20, kShadowNone);
  ASSERT_TRUE(grounded);
  EXPECT_FALSE(grounded->hasSpot);
  EXPECT_FLOAT_EQ(grounded->ambientSigma, 0);
  auto lowLight = layoutShadow(card, {0, 0, 10}, {50, 0, 10}, 20, kShadowNone);
  ASSERT_TRUE(lowLight);
  EXPECT_FALSE(lowLight->hasSpot);
  EXPECT_FALSE(layoutShadow(card, {0, 0, NAN}, {0, 0, 1}, 1, kShadowNone));
}

}  // namespace
}  // namespace tarvo::gfx
