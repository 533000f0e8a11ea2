// The shadow meshes' rings: where the umbra and penumbra vertices lie for a card's ambient and
// spot shadows, the filled centre of a see-through occluder, the part of the umbra dropped under
// an opaque one, and the outlines that are not meshed.
#include "gfx/shadow_meshes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tarvo::gfx {
namespace {

Path card() {
  Path p;
  p.moveTo(14, 14).lineTo(54, 14).lineTo(54, 50).lineTo(14, 50).close();
  return p;
}

// Distance from p to the outline of the rectangle r (0 on it).
float distanceToRect(Point p, const Rect& r) {
  const float dx = std::max({r.left - p.x, 0.f, p.x - r.right}), dy = std::max({r.top - p.y, 0.f, p.y - r.bottom});
  if (dx > 0 || dy > 0) return std::hypot(dx, dy);
  return -std::min({p.x - r.left, r.right - p.x, p.y - r.top, r.bottom - p.y});  // inside: negative
}

TEST(ShadowMeshes, AmbientRingsOfACardLieAtTheirDistances) {
  // Height 8: the penumbra reaches 8 / 2 = 4 out, the umbra starts 4 · 8 / 128 = 0.25 in.
  for (bool transparent : {false, true}) {
    auto mesh = ambientShadowMesh(card(), Matrix(), {0, 0, 8}, transparent);
    ASSERT_TRUE(mesh) << transparent;
    const Rect r = Rect::makeLTRB(14, 14, 54, 50);
    int umbra = 0, penumbra = 0, centre = 0;
    for (std::size_t i = 0; i < mesh->positions.size(); ++i) {
      const Point p = mesh->positions[i];
      if (mesh->alphas[i] == 0) {
        ++penumbra;
        EXPECT_NEAR(distanceToRect(p, r), 4, 1e-3) << p.x << "," << p.y;
      } else if (p.x == 34 && p.y == 32) {
        ++centre;
        EXPECT_EQ(mesh->alphas[i], 255);
      } else {
        ++umbra;
        EXPECT_EQ(mesh->alphas[i], 255);
        EXPECT_NEAR(distanceToRect(p, r), -0.25f, 1e-4) << p.x << "," << p.y;
      }
    }
    EXPECT_EQ(umbra, 4);
    EXPECT_GT(penumbra, 8);  // the sides' ends and the corners' fans
    EXPECT_EQ(centre, transparent ? 1 : 0) << "the centre is filled only under a see-through occluder";
    for (uint16_t index : mesh->indices) ASSERT_LT(index, mesh->positions.size());
  }
}

TEST(ShadowMeshes, SpotRingsFollowTheProjectedOutline) {
  // Light at (40, -20, 80), radius 30, card at height 8: the outline scales by 80 / 72 about the
  // origin and moves by −8 / 72 of the light's position; the rings lie 30 · 8 / 72 either side.
  const float zRatio = 8.f / 72, scale = 80.f / 72, ring = 30 * zRatio;
  const Rect projected = Rect::makeLTRB(14 * scale - zRatio * 40, 14 * scale + zRatio * 20, 54 * scale - zRatio * 40,
                                        50 * scale + zRatio * 20);
  for (bool transparent : {false, true}) {
    auto mesh = spotShadowMesh(card(), Matrix(), {0, 0, 8}, {40, -20, 80}, 30, transparent, false);
    ASSERT_TRUE(mesh);
    const Rect occluder = Rect::makeLTRB(14, 14, 54, 50);
    int centre = 0;
    for (std::size_t i = 0; i < mesh->positions.size(); ++i) {
      const Point p = mesh->positions[i];
      const float d = distanceToRect(p, projected);
      if (mesh->alphas[i] == 0) {
        EXPECT_NEAR(d, ring, 0.05f);  // points lie on a sixteenth-pixel grid
      } else if (std::fabs(d + ring) <= 0.05f) {
        // On the umbra ring.
      } else if (std::fabs(distanceToRect(p, occluder)) < 1e-3f) {
        // Where the umbra meets the occluder's edge, beyond which an opaque card hides it.
        EXPECT_FALSE(transparent) << p.x << "," << p.y;
      } else {
        EXPECT_LT(d, -ring - 1) << p.x << "," << p.y;
        ++centre;  // the centre of a filled umbra
      }
    }
    EXPECT_EQ(centre, transparent ? 1 : 0);
  }
}

TEST(ShadowMeshes, OutlinesThatAreNotMeshed) {
  Path two = card();
  two.addRect(Rect::makeLTRB(60, 10, 70, 20));
  Path concave;
  concave.moveTo(0, 0).lineTo(40, 0).lineTo(40, 10).lineTo(10, 10).lineTo(10, 40).lineTo(0, 40).close();
  Path line;
  line.moveTo(0, 0).lineTo(30, 30);
  // Several contours and concave outlines are left to the blurred fallback.
  EXPECT_FALSE(ambientShadowMesh(two, Matrix(), {0, 0, 8}, false));
  EXPECT_FALSE(ambientShadowMesh(concave, Matrix(), {0, 0, 8}, false));
  EXPECT_FALSE(spotShadowMesh(concave, Matrix(), {0, 0, 8}, {0, 0, 100}, 10, false, false));
  // An outline with no area casts nothing, and says so with an empty mesh.
  auto flat = ambientShadowMesh(line, Matrix(), {0, 0, 8}, false);
  ASSERT_TRUE(flat);
  EXPECT_TRUE(flat->indices.empty());
  // A light of no size, or not a number, makes no spot mesh.
  EXPECT_FALSE(spotShadowMesh(card(), Matrix(), {0, 0, 8}, {0, 0, 100}, 0, false, false));
  EXPECT_FALSE(spotShadowMesh(card(), Matrix(), {0, 0, 8}, {NAN, 0, 100}, 10, false, false));
  EXPECT_FALSE(ambientShadowMesh(card(), Matrix(), {0, 0, INFINITY}, false));
}

TEST(ShadowMeshes, FalloffRisesFromNothingToWhole) {
  EXPECT_NEAR(shadowFalloff(0), 0, 1e-3);
  EXPECT_NEAR(shadowFalloff(1), 1, 1e-5);
  for (float a = 0; a < 1; a += 1.f / 64) {
    EXPECT_LT(shadowFalloff(a), shadowFalloff(a + 1.f / 64)) << a;
    // Close to the Gaussian it stands for.
    EXPECT_NEAR(shadowFalloff(a), (std::exp(-4 * (1 - a) * (1 - a)) - 0.018f) / 0.982f, 0.04f) << a;
  }
}

}  // namespace
}  // namespace tarvo::gfx
