// The material operation's pass values: their layout against the programs' declarations and
// the documented spot values.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "glass/effect_declarations.h"
#include "glass/material_pass_values.h"
#include "glass/material_tables.h"

namespace tarvo::render::glass {
namespace {

// A single 100 × 60 glass at (10, 20) captured at half scale with 2 pixels per point.
MaterialInputs glass(double kind) {
  MaterialInputs in;
  in.kind = kind;
  in.strength = 1;
  in.amount = 1;
  in.width = 100;
  in.height = 60;
  in.ov = in.ow = 60;
  in.captureScale = 0.5;
  in.pixelsPerPoint = 2;
  in.matrix = {2, 0, 4, 0, 2, 6};
  in.gridX = 0;
  in.gridY = 2;
  in.gridWidth = 260;
  in.gridHeight = 180;
  in.captureX = 0;
  in.captureY = 2;
  in.shape = {60, 50, 50, 30, 12, 0.5};
  return in;
}

// A value by its uniform's name in a program's declarations; the pass list starts at the
// uniform named first.
double valueOf(const std::vector<double>& values, EffectProgram program, const char* first, const std::string& name,
               int component = 0) {
  std::uint32_t start = 0, at = 0;
  bool found = false;
  for (const auto& slot : gfx::uniformLayout(composedProgram(program).descriptor)) {
    if (slot.name == first) start = slot.offset;
    if (slot.name == name) {
      at = slot.offset;
      found = true;
    }
  }
  EXPECT_TRUE(found) << name;
  const std::size_t index = (at - start) / 4 + static_cast<std::size_t>(component);
  EXPECT_LT(index, values.size()) << name;
  return index < values.size() ? values[index] : std::nan("");
}
double material(const MaterialPassValues& v, const std::string& name, int component = 0) {
  return valueOf(v.material, EffectProgram::kContinuousMaterial, "uvA", name, component);
}

TEST(MaterialPassValues, ListsFillTheProgramsBlocks) {
  for (std::int32_t kind = 0; kind <= 7; ++kind) {
    SCOPED_TRACE(kind);
    MaterialInputs in = glass(kind);
    in.fillAlpha = 1;
    in.coverage = 0.5;
    const MaterialPassValues v = materialPassValues(in);
    // The level table (48 floats) and level count go in front of the material values.
    EXPECT_EQ(4 * (v.material.size() + 49), 556u);
    EXPECT_EQ(4 * v.fill.size(), 28u);
    EXPECT_EQ(4 * v.fillMatrix.size(), 72u);
    EXPECT_EQ(4 * v.band.size(), kind == 6 ? 0u : 84u);
    EXPECT_EQ(4 * v.bandMatrix.size(), kind == 6 ? 0u : 72u);
    EXPECT_EQ(4 * v.warp.size(), kind == 4 || kind == 5 ? 104u : 0u);
    EXPECT_EQ(4 * v.coverage.size(), 28u);
    EXPECT_EQ(4 * v.coverageMatrix.size(), 72u);
  }
  // Fill and coverage only when asked for; a popover's shape values widen every list.
  MaterialInputs popover = glass(4);
  popover.shape.resize(14, 1.0);
  const MaterialPassValues v = materialPassValues(popover);
  EXPECT_TRUE(v.fill.empty());
  EXPECT_TRUE(v.coverage.empty());
  EXPECT_EQ(4 * (v.material.size() + 49), 588u);
  EXPECT_EQ(4 * v.warp.size(), 136u);
}

TEST(MaterialPassValues, GridMappingAndShape) {
  const MaterialPassValues v = materialPassValues(glass(1));
  EXPECT_EQ(std::vector<double>(v.material.begin(), v.material.begin() + 12),
            (std::vector<double>{2.0 / 260, 0, 0, 2.0 / 180, 4.0 / 260, 4.0 / 180, 60, 50, 50, 30, 12, 0.5}));
}

TEST(MaterialPassValues, KindZeroBelowTheSizeRamp) {
  const MaterialPassValues v = materialPassValues(glass(0));  // ov = 60: J = 0
  EXPECT_EQ(material(v, "bleed", 2), 0);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(material(v, "blurAlpha", c), (c < 2 ? 0.0 : -0.5)) << c;
  EXPECT_NEAR(material(v, "shadow", 3), 0.04, 1e-15);
  EXPECT_EQ(material(v, "shadow", 2), 1.0 / 4);
  EXPECT_EQ(material(v, "maxLumaC"), 0.06);
  // Light appearance: the light tables and the cosine of 106°.
  EXPECT_EQ(material(v, "faceB"), static_cast<double>(0.52f));
  EXPECT_EQ(material(v, "kfh", 3), -0.27563736);
}

TEST(MaterialPassValues, StrengthDrivesKindsFourAndFive) {
  MaterialInputs five = glass(5);
  five.strength = 2;
  EXPECT_EQ(valueOf(materialPassValues(five).warp, EffectProgram::kContinuousWarp, "center", "warpRotation", 3), -50);
  five.strength = 1;
  EXPECT_EQ(valueOf(materialPassValues(five).warp, EffectProgram::kContinuousWarp, "center", "warpRotation", 3), 0);
  MaterialInputs four = glass(4);
  four.strength = 0.5;
  EXPECT_EQ(valueOf(materialPassValues(four).warp, EffectProgram::kContinuousWarp, "center", "warpRotation", 3),
            50 - 20.5);
  for (double strength : {0.0, -3.0}) {
    SCOPED_TRACE(strength);
    four.strength = strength;
    const MaterialPassValues v = materialPassValues(four);
    EXPECT_EQ(material(v, "refr", 1), 1e30);
    EXPECT_EQ(material(v, "shadow", 2), 1e30);
    EXPECT_EQ(valueOf(v.band, EffectProgram::kContinuousBand, "center", "amounts", 1), 1e30);
    EXPECT_EQ(material(v, "refr", 0), 0);  // the clamped strength
  }
  // The flattening matrix at strength 1: L is the 32-bit 0.1.
  four.strength = 1;
  const MaterialPassValues v = materialPassValues(four);
  const double L = 0.10000000149011612;
  EXPECT_EQ(material(v, "faceM", 0), 1 - 0.2126 * L);
  EXPECT_EQ(material(v, "faceB", 2), L);
  EXPECT_EQ(v.bandMatrix[15], 1.0);  // alphaRow.w = min(s, 1)
  EXPECT_EQ(v.bandMatrix[17], 1.0);  // clampRgb
  // The warp maps snapshot pixels to points and back.
  EXPECT_EQ(valueOf(v.warp, EffectProgram::kContinuousWarp, "center", "toPoints", 0), 0.5);
  EXPECT_EQ(valueOf(v.warp, EffectProgram::kContinuousWarp, "center", "toPointsB", 0), -2);
  EXPECT_EQ(valueOf(v.warp, EffectProgram::kContinuousWarp, "center", "toPointsB", 1), -2);
  EXPECT_EQ(valueOf(v.warp, EffectProgram::kContinuousWarp, "center", "toDeviceB", 1), 4);
}

TEST(MaterialPassValues, BlurScaleFollowsCaptureScaleAndPixels) {
  // c = 0.5 and k = 2: k' = 1.6, so a kind-1 glass with a = 1 blurs by 1.2.
  const MaterialPassValues v = materialPassValues(glass(1));
  EXPECT_NEAR(material(v, "blurRadius"), 1.2, 1e-12);
  MaterialInputs seven = glass(7);
  seven.dark = 1;
  seven.quarter = 1;
  EXPECT_NEAR(material(materialPassValues(seven), "blurRadius"), 4 * 1.6, 1e-12);
  // The kind-7 distances are 32-bit values.
  EXPECT_EQ(material(materialPassValues(seven), "blurDist", 1), static_cast<double>(-66.67f));
  EXPECT_EQ(material(materialPassValues(seven), "blurDist", 0), static_cast<double>(-66.67f));
}

TEST(MaterialPassValues, KindSixIgnoresTheDarkOperand) {
  MaterialInputs light = glass(6), dark = glass(6);
  dark.dark = 1;
  light.fillAlpha = dark.fillAlpha = 0.5;
  light.coverage = dark.coverage = 1;
  const MaterialPassValues a = materialPassValues(light), b = materialPassValues(dark);
  EXPECT_EQ(a.material, b.material);
  EXPECT_EQ(a.fill, b.fill);
  EXPECT_EQ(material(b, "kfh", 3), -0.27563736);
  EXPECT_EQ(material(b, "fill", 1), 0.9);
  EXPECT_EQ(material(b, "faceM", 0), static_cast<double>(materialTables().faceLight0[0]));
  EXPECT_EQ(b.fill.back(), -0.5333333333333333);
  // No band and no warp: the coverage values come right after the fill colour matrix.
  EXPECT_TRUE(b.band.empty());
  EXPECT_TRUE(b.warp.empty());
  EXPECT_NEAR(b.coverage.back(), 0.8448275862068966, 1e-15);
}

TEST(MaterialPassValues, AppearanceChoices) {
  MaterialInputs three = glass(3);
  EXPECT_EQ(material(materialPassValues(three), "refr", 0), -12);
  three.dark = 1;
  three.fillAlpha = 1;
  const MaterialPassValues dark = materialPassValues(three);
  EXPECT_EQ(material(dark, "refr", 0), -13.2);
  EXPECT_EQ(dark.fill.back(), 0);
  EXPECT_EQ(dark.bandMatrix[0], static_cast<double>(materialTables().bandDark2[0]));
  EXPECT_EQ(material(dark, "refrOpacity"), static_cast<double>(0.2f));
  // Unknown kinds are kind 1.
  EXPECT_EQ(materialPassValues(glass(12)).material, materialPassValues(glass(1)).material);
  EXPECT_EQ(materialKind(std::nan("")), 0);
  EXPECT_EQ(materialKind(-1), 1);
}

}  // namespace
}  // namespace tarvo::render::glass
