// The level pyramid the material and variable-blur programs sample (a downsampled level 0 and
// an atlas of successively halved levels side by side), and the variable blur, which draws a
// region whose blur radius follows a vertical profile of 384 values.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gfx/canvas.h"
#include "gfx/image.h"
#include "gfx/shaders.h"
#include "gfx/surface.h"
#include "glass/effect_library.h"
#include "glass/surface_pool.h"

namespace tarvo::render::glass {

constexpr int kMaxPyramidLevels = 12;

// Values as a uniform block: each narrowed to a 32-bit float, in order.
std::vector<std::uint8_t> floatBlock(const std::vector<double>& values);

struct LevelPyramid {
  gfx::Ref<gfx::Image> level0;
  gfx::Ref<gfx::Image> atlas;
  // Entry 0: (0, 0, level 0's size); entry k: (x in the atlas, 0, level k's size); entries
  // beyond the count: (0, 0, 1, 1).
  std::array<std::array<double, 4>, kMaxPyramidLevels> table{};
  std::int32_t count = 0;
  bool empty() const { return !level0 || !atlas; }
};

// The sizes of the levels below a level 0 of width × height: each the one before halved (a
// side under 4 becomes 1), stopping after a 1 × 1 level and after level 11. Entry 0 is level 0.
std::vector<std::array<int, 2>> pyramidLevelSizes(int width, int height);

// Builds the pyramid: level 0 is the source through the downsample program (uniforms origin x,
// y, f, o) into a pool surface like key; each further level the one before through the
// 13-tap resample (the level before tiled with levelTile), drawn into its place in the atlas.
// At most maxLevels levels. Leaves the pyramid empty when a program, surface or snapshot is
// missing.
void buildLevelPyramid(LevelPyramid& out, EffectLibrary& effects, SurfacePool& pool, gfx::Surface& key,
                       gfx::Ref<gfx::Shader> source, const std::array<double, 4>& downsample, int width, int height,
                       int maxLevels, gfx::TileMode levelTile);

// The variable blur's input block, as scripts write it before each draw (431 doubles).
constexpr std::size_t kVariableBlurInputDoubles = 431;
namespace variable_blur_input {
constexpr std::size_t kDownsample = 0;  // origin x, y, f, o
constexpr std::size_t kWidth = 4;
constexpr std::size_t kHeight = 5;
constexpr std::size_t kDestination = 6;  // x, y, width, height
constexpr std::size_t kUniforms = 10;    // uvA (4), uvB (2), the mask header's 31
constexpr std::size_t kUniformCount = 37;
constexpr std::size_t kProfile = 47;
constexpr std::size_t kProfileLength = 384;
}  // namespace variable_blur_input

// The levels the variable blur's taps can read, at most kMaxPyramidLevels: a tap at a blur
// radius r reads the level of r and the one above it (a mip mixes two), and the radii run
// from the blur's at the profile's greatest byte (of 255) to the fill's. One level more
// covers the rounding between this arithmetic and the program's floats. A radius that is not
// finite or is negative reads any level.
std::int32_t variableBlurLevelCount(double radius, double fillRadius, int greatestProfileByte);

class VariableBlur {
 public:
  double* input() { return input_.data(); }
  // Draws the destination rectangle on canvas; false (drawing nothing) without a surface or
  // image, without the program, with a level 0 size that is not positive, or when the pyramid
  // cannot be built.
  bool draw(gfx::Canvas& canvas, gfx::Surface* surface, gfx::Image* image, EffectLibrary& effects, SurfacePool& pool);

  // The mask made from the last profile: one column of 384 rows, (v, 1, 0, 1) per row.
  const gfx::Ref<gfx::Image>& mask() const { return mask_; }

 private:
  void updateMask();

  std::array<double, kVariableBlurInputDoubles> input_{};
  std::array<double, variable_blur_input::kProfileLength> maskProfile_{};
  gfx::Ref<gfx::Image> mask_;
  int greatestMaskByte_ = 0;  // the mask's greatest value, of 255
};

}  // namespace tarvo::render::glass
