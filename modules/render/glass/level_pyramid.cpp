/*
 * Turns a source shader into a chain of ever smaller images and draws a blur of varying strength
 * from it. Level 0 gets an image of its own; the later levels stand side by side in one atlas,
 * each resampled from the level before. The blur first refreshes its mask, because the mask's
 * greatest value and the radii decide how many levels are built, and then hands the level table,
 * both images and the mask to its program. Surfaces come from the shared pool, and the effects are
 * built on first use.
 */
#include "glass/level_pyramid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gfx/paint.h"
#include "gfx/runtime_effect.h"

namespace tarvo::render::glass {

// Uniform blocks hold 32-bit floats, so each double is narrowed before its bytes are copied.
std::vector<std::uint8_t> floatBlock(const std::vector<double>& values) {
  std::vector<std::uint8_t> out(values.size() * 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float v = static_cast<float>(values[i]);
    std::memcpy(out.data() + 4 * i, &v, 4);
  }
  return out;
}

namespace {

// The lower bound matters for 1, which integer division would turn into an empty level of size 0.
int halve(int n) { return n < 4 ? 1 : n / 2; }

// A double read as a 32-bit integer (truncated; out of range and not-a-number read as 0).
std::int32_t readInt(double v) {
  // The negated test also catches not-a-number, and it keeps the cast defined. The lower bound
  // lies one below the smallest integer because truncation still brings -2147483648.5 into range.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return 0;
  return static_cast<std::int32_t>(v);
}

const ShapeEffectSet& continuousSet(EffectLibrary& effects) {
  if (!effects.set(ShapeFamily::kContinuous).built) effects.buildContinuousSet();
  return effects.set(ShapeFamily::kContinuous);
}

}  // namespace

// Each side halves on its own and stays at 1 once there: 100 by 30 gives 50 by 15, 25 by 7, 12 by
// 3, 6 by 1, 3 by 1 and 1 by 1, unless the level cap ends the list sooner.
std::vector<std::array<int, 2>> pyramidLevelSizes(int width, int height) {
  std::vector<std::array<int, 2>> sizes{{width, height}};
  while (sizes.size() < kMaxPyramidLevels && !(sizes.back()[0] == 1 && sizes.back()[1] == 1))
    sizes.push_back({halve(sizes.back()[0]), halve(sizes.back()[1])});
  return sizes;
}

// The result is emptied first and filled only after the last step that can fail, so an early
// return leaves an empty pyramid, never a partial one.
void buildLevelPyramid(LevelPyramid& out, EffectLibrary& effects, SurfacePool& pool, gfx::Surface& key,
                       gfx::Ref<gfx::Shader> source, const std::array<double, 4>& downsample, int width, int height,
                       int maxLevels, gfx::TileMode levelTile) {
  out = {};
  const ShapeEffectSet& set = continuousSet(effects);
  if (!set.downsample || !set.resample || !source || width <= 0 || height <= 0) return;

  // Level 0.
  gfx::Ref<gfx::Shader> level0Shader = set.downsample->makeShader(
      floatBlock({downsample[0], downsample[1], downsample[2], downsample[3]}), {source}, nullptr, nullptr);
  gfx::Ref<gfx::Surface> level0Surface = pool.surface(key, width, height);
  if (!level0Shader || !level0Surface) return;
  gfx::Paint copy;
  copy.setShader(level0Shader);
  // The source mode replaces whatever the pooled surface held, so no clear is needed before this
  // draw.
  copy.setBlendMode(gfx::BlendMode::kSrc);
  level0Surface->getCanvas()->drawRect(gfx::Rect::makeWH(float(width), float(height)), copy);
  gfx::Ref<gfx::Image> level0 = level0Surface->makeImageSnapshot();
  if (!level0) return;

  // Where the levels sit in the atlas.
  const std::vector<std::array<int, 2>> sizes = pyramidLevelSizes(width, height);
  // Level 0 always counts, even when maxLevels is zero or negative.
  const int count = std::max(1, std::min<int>(maxLevels, static_cast<int>(sizes.size())));
  std::vector<int> x(sizes.size(), 0);
  int atlasWidth = 0, atlasHeight = 0;
  // Places are laid out for every possible level, not just the first count, so the atlas size
  // depends on width and height alone. For 100 by 30 the offsets of levels 1 to 3 are 0, 50 and
  // 75, and the atlas is 97 by 15.
  for (std::size_t k = 1; k < sizes.size(); ++k) {
    x[k] = atlasWidth;
    atlasWidth += sizes[k][0];
    atlasHeight = std::max(atlasHeight, sizes[k][1]);
  }
  // A level 0 of 1 by 1 has no further levels; the bound keeps the atlas from having no size.
  gfx::Ref<gfx::Surface> atlasSurface = pool.surface(key, std::max(atlasWidth, 1), std::max(atlasHeight, 1));
  if (!atlasSurface) return;
  gfx::Canvas& canvas = *atlasSurface->getCanvas();
  // Levels that are not built, and the space below the shorter ones, would otherwise show the
  // surface's earlier contents.
  canvas.clear(gfx::Color{0});
  gfx::Ref<gfx::Image> previous = level0;
  for (int k = 1; k < count; ++k) {
    const float w = float(sizes[k][0]), h = float(sizes[k][1]);
    auto src = gfx::ImageShader::make(previous, levelTile, levelTile, gfx::SamplingOptions::linear());
    auto resample = src ? set.resample->makeShader(
                              floatBlock({double(previous->width()), double(previous->height()), double(w), double(h)}),
                              {src}, nullptr, nullptr)
                        : nullptr;
    if (!resample) return;
    gfx::Paint paint;
    paint.setShader(resample);
    // Each level lands on its own cleared part of the atlas, where source-over a transparent
    // pixel is the source itself: the source mode stores it without reading the pixel first.
    paint.setBlendMode(gfx::BlendMode::kSrc);
    canvas.save();
    canvas.translate(float(x[k]), 0);
    canvas.drawRect(gfx::Rect::makeWH(w, h), paint);
    canvas.restore();
    // The level just drawn is copied out only if another one will read it.
    if (k + 1 < count) {
      previous = atlasSurface->makeImageSnapshot(gfx::IRect::makeXYWH(x[k], 0, sizes[k][0], sizes[k][1]));
      if (!previous) return;
    }
  }
  gfx::Ref<gfx::Image> atlas = atlasSurface->makeImageSnapshot();
  if (!atlas) return;

  out.level0 = std::move(level0);
  out.atlas = std::move(atlas);
  out.count = count;
  // Entries are x, y, width and height. Level 0 is measured in its own image, the others in the
  // atlas, and unused entries get a size of 1 by 1 rather than zero.
  for (int k = 0; k < kMaxPyramidLevels; ++k) {
    if (k == 0) out.table[k] = {0, 0, double(width), double(height)};
    else if (k < count) out.table[k] = {double(x[k]), 0, double(sizes[k][0]), double(sizes[k][1])};
    else out.table[k] = {0, 0, 1, 1};
  }
}

// The greatest mask byte scales the radius down to the strongest blur in use. With radius 20 and
// no fill radius, byte 255 gives log2(20), about 4.3, so 7 levels; byte 51 gives radius 4, level
// 2, so 5 levels, both before the cap. A negative or non-finite radius asks for all levels.
std::int32_t variableBlurLevelCount(double radius, double fillRadius, int greatestProfileByte) {
  // The program's levelOfBlurRadius: max(0, log2(r < 2 ? r / 2 + 1 : r)).
  const auto levelOf = [](double r) { return std::max(0.0, std::log2(r < 2 ? 0.5 * r + 1 : r)); };
  const double greatest = radius * (std::clamp(greatestProfileByte, 0, 255) / 255.0);
  if (!(std::isfinite(radius) && radius >= 0 && std::isfinite(fillRadius) && fillRadius >= 0)) return kMaxPyramidLevels;
  const double lod = std::max(levelOf(greatest), levelOf(fillRadius));
  if (!(lod < kMaxPyramidLevels)) return kMaxPyramidLevels;
  return std::min<std::int32_t>(kMaxPyramidLevels, static_cast<std::int32_t>(std::floor(lod)) + 3);
}

void VariableBlur::updateMask() {
  using namespace variable_blur_input;
  const double* profile = input_.data() + kProfile;
  // The mask and its greatest byte are kept while the profile is unchanged. A profile holding
  // not-a-number never equals itself, so it is rebuilt on each call.
  if (mask_ && std::equal(profile, profile + kProfileLength, maskProfile_.begin())) return;
  std::copy(profile, profile + kProfileLength, maskProfile_.begin());
  std::vector<std::uint8_t> rows(kProfileLength * 4);
  greatestMaskByte_ = 0;
  for (std::size_t j = 0; j < kProfileLength; ++j) {
    // One byte per value: values outside 0 to 1 (and not-a-number, as 0) are clamped.
    const double v = profile[j] > 0 ? std::min(profile[j], 1.0) : 0.0;
    // Only red carries the profile; 0.5 becomes 128.
    rows[4 * j] = static_cast<std::uint8_t>(std::lround(255 * v));
    greatestMaskByte_ = std::max<int>(greatestMaskByte_, rows[4 * j]);
    rows[4 * j + 1] = 255;
    rows[4 * j + 2] = 0;
    rows[4 * j + 3] = 255;
  }
  // One pixel wide and one row per profile value.
  mask_ = gfx::Image::makeFromRGBA(1, static_cast<int>(kProfileLength), std::move(rows));
}

// The canvas is touched only by the last call, so a false result means nothing was drawn on it.
bool VariableBlur::draw(gfx::Canvas& canvas, gfx::Surface* surface, gfx::Image* image, EffectLibrary& effects,
                        SurfacePool& pool) {
  using namespace variable_blur_input;
  const ShapeEffectSet& set = continuousSet(effects);
  const std::int32_t width = readInt(input_[kWidth]), height = readInt(input_[kHeight]);
  if (!surface || !image || !set.variableBlur || width <= 0 || height <= 0) return false;

  // The mask first: its greatest value bounds the levels the taps read, and only those are
  // built (the level count the program sees changes none of its taps then).
  updateMask();
  LevelPyramid pyramid;
  auto source = gfx::ImageShader::make(gfx::Ref<gfx::Image>::retain(image), gfx::TileMode::kDecal,
                                       gfx::TileMode::kDecal, gfx::SamplingOptions::linear());
  // The radii as the program reads them, 32-bit floats.
  const double radius = static_cast<float>(input_[kUniforms + 8]),
               fillRadius = static_cast<float>(input_[kUniforms + 9]);
  buildLevelPyramid(pyramid, effects, pool, *surface, source,
                    {input_[kDownsample], input_[kDownsample + 1], input_[kDownsample + 2], input_[kDownsample + 3]},
                    width, height, variableBlurLevelCount(radius, fillRadius, greatestMaskByte_),
                    gfx::TileMode::kDecal);
  if (pyramid.empty()) return false;

  std::vector<double> uniforms;
  uniforms.reserve(86);
  // The block carries no names, so this order has to match the program's: the level table, the
  // count, then the caller's uniforms, which include the two radii read above.
  for (const auto& entry : pyramid.table) uniforms.insert(uniforms.end(), entry.begin(), entry.end());
  uniforms.push_back(pyramid.count);
  uniforms.insert(uniforms.end(), input_.begin() + kUniforms, input_.begin() + kUniforms + kUniformCount);

  auto level0 = gfx::ImageShader::make(pyramid.level0, gfx::TileMode::kDecal, gfx::TileMode::kDecal,
                                       gfx::SamplingOptions::linear());
  // Clamping acts at the atlas's outer border only; neighbouring levels are told apart by the
  // table.
  auto atlas = gfx::ImageShader::make(pyramid.atlas, gfx::TileMode::kClamp, gfx::TileMode::kClamp,
                                      gfx::SamplingOptions::linear());
  // Clamped, so a position past either end of the profile takes the end value.
  auto mask = mask_ ? gfx::ImageShader::make(mask_, gfx::TileMode::kClamp, gfx::TileMode::kClamp,
                                             gfx::SamplingOptions::linear())
                    : nullptr;
  if (!level0 || !atlas || !mask) return false;
  auto shader = set.variableBlur->makeShader(floatBlock(uniforms), {level0, atlas, mask}, nullptr, nullptr);
  if (!shader) return false;
  gfx::Paint paint;
  paint.setShader(shader);
  const double* d = input_.data() + kDestination;
  canvas.drawRect(gfx::Rect::makeXYWH(float(d[0]), float(d[1]), float(d[2]), float(d[3])), paint);
  return true;
}

}  // namespace tarvo::render::glass
