// The variable blur's lane program against its one-pixel-at-a-time form: on every instruction
// set the processor runs, over a pyramid of a decal level 0 and a clamped atlas of five halved
// levels, with a profile that ramps, holds and jumps (so steps stand on one level, straddle two
// and change row), at rows of points (across the region and away from its sides, and across a
// full-width bar's) and at points scattered over rows and beyond the region's edges, the colours
// agree within 2·10⁻⁵.
#include "raster/effects/effect_kernels.h"
#include "raster/effects/glass_kernels.h"
#include "raster/effects/material_kernels.h"
#include "raster/image_taps.h"
#include "raster/pixel_rows.h"
#include "raster/shading.h"

#include "lanes/lanes.h"
#include "lanes/targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace tarvo::raster::effects {
namespace {

constexpr int kW = 240, kH = 96;  // the region, in pixels

std::shared_ptr<const RasterImage> imageOf(int w, int h, int seed) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      const uint8_t a = uint8_t(120 + (x * 5 + y * 3 + seed) % 136);
      p[0] = uint8_t(std::min<int>(a, (x * 11 + seed) % 256));
      p[1] = uint8_t(std::min<int>(a, ((x / 7 + y / 5) % 2) * 230));
      p[2] = uint8_t(std::min<int>(a, (y * 13 + seed * 7) % 256));
      p[3] = a;
    }
  return RasterImage::makeFromPixels(w, h, PixelFormat::kRGBA8888, px.data(), size_t(w) * 4);
}

struct Pyramid {
  // The taps read the images' pixels, which these keep.
  std::vector<std::shared_ptr<const RasterImage>> images;
  std::vector<ImageTaps> taps;
  Child children[3];
  std::vector<uint8_t> block = std::vector<uint8_t>(344);
  void set(uint32_t at, std::initializer_list<float> values) {
    std::memcpy(block.data() + at, values.begin(), values.size() * 4);
  }

  // The region's size in pixels: the default's levels are laid out by hand; another region's
  // halve as the pyramid's do, side by side in the atlas. map: the level images' own, from the
  // program's space to theirs.
  explicit Pyramid(int w = kW, int h = kH, const gfx::Matrix& map = gfx::Matrix()) {
    const int l0w = w / 2, l0h = h / 2;
    std::vector<std::array<float, 4>> levels{{0, 0, float(l0w), float(l0h)}};
    if (w == kW && h == kH) {
      levels.insert(levels.end(), {{0, 0, 60, 24}, {60, 0, 30, 12}, {90, 0, 15, 6}, {105, 0, 7, 3}, {112, 0, 1, 1}});
    } else {
      const auto halve = [](int n) { return n < 4 ? 1 : n / 2; };
      int x = 0, lw = l0w, lh = l0h;
      for (int k = 1; k < 6; ++k) {
        lw = halve(lw), lh = halve(lh);
        levels.push_back({float(x), 0, float(lw), float(lh)});
        x += lw;
      }
    }
    int atlasW = 0, atlasH = 0;
    for (size_t k = 1; k < levels.size(); ++k)
      atlasW = std::max(atlasW, int(levels[k][0] + levels[k][2])), atlasH = std::max(atlasH, int(levels[k][3]));
    ShaderNode node;
    node.kind = gfx::cmd::ShaderKind::kImage;
    node.sampling = gfx::SamplingOptions::linear();
    taps.reserve(3);
    node.image = images.emplace_back(imageOf(l0w, l0h, 1));
    node.tile = node.tileY = Tile::kDecal;
    taps.push_back(*ImageTaps::make(node, map, {}));
    node.image = images.emplace_back(imageOf(atlasW, atlasH, 2));
    node.tile = node.tileY = Tile::kClamp;
    taps.push_back(*ImageTaps::make(node, map, {}));
    // The profile: a column of 384 rows that ramps up, holds, then jumps down.
    std::vector<uint8_t> profile(384 * 4);
    for (int j = 0; j < 384; ++j) {
      const int v = j < 160 ? j * 255 / 160 : j < 260 ? 255 : 40;
      profile[j * 4] = uint8_t(v), profile[j * 4 + 1] = 255, profile[j * 4 + 2] = 0, profile[j * 4 + 3] = 255;
    }
    node.image = images.emplace_back(RasterImage::makeFromPixels(1, 384, PixelFormat::kRGBA8888, profile.data(), 4));
    taps.push_back(*ImageTaps::make(node, gfx::Matrix(), {}));
    for (int i = 0; i < 3; ++i) children[i] = taps[i].child();
    for (int k = 0; k < 12; ++k) {
      const auto& l = levels[std::min<size_t>(k, levels.size() - 1)];
      set(16 * k, {l[0], l[1], l[2], l[3]});
    }
    set(192, {6});                                     // levels
    set(196, {1.f / float(w), 0, 0, 1.f / float(h)});  // uvA
    set(212, {0, 0});                                  // uvB
    set(220, {0, float(h)});                           // mask origin and height
    set(228, {24});                                    // radius
    set(232, {5});                                     // fill radius
    set(236, {0.2f, 0.1f, 0.3f});                      // fill opacity
    set(248, {0.15f});                                 // plate opacity
    set(252, {0.9f, 0.85f, 0.8f});                     // plate colour
    const float matrix[20] = {1.1f, -0.05f, 0, 0, 0.02f, 0, 0.95f, 0.05f, 0, 0, 0.03f, 0, 1, 0, -0.01f, 0, 0, 0, 0, 1};
    std::memcpy(block.data() + 264, matrix, sizeof matrix);
  }
};

TEST(VariableBlurLanesTest, EveryTargetGivesTheScalarProgramsColours) {
  const Pyramid pyramid;
  // A full-width bar at scale 3, whose levels' texel positions round at a coarser step.
  constexpr int kWideW = 1170, kWideH = 300;
  const Pyramid wide(kWideW, kWideH);
  // Mirrored, u falling as x rises: the taps move left along a run, whose windows start at its
  // last lane rather than its first.
  Pyramid mirrored;
  mirrored.set(196, {-1.f / float(kW), 0, 0, 1.f / float(kH)});
  mirrored.set(212, {1, 0});
  // Level images read a quarter texel right of their own grid, whose taps take the map.
  const Pyramid shifted(kW, kH, gfx::Matrix::translate(0.25f, 0));
  // Level images read upside down, where a blur tap's lower row is the other tap's upper one
  // the other way round, and stretched, where the two taps read four rows apart.
  const Pyramid flipped(kW, kH, gfx::Matrix::makeAll(1, 0, 0, 0, -1, 30, 0, 0, 1));
  const Pyramid stretched(kW, kH, gfx::Matrix::makeAll(1, 0, 0, 0, -12, 60, 0, 0, 1));
  // Rows away from the region's sides, where every tap of a run stands inside each level.
  constexpr int kInset = 24;
  const struct {
    const char* name;
    const Pyramid* pyramid;
    bool scattered;
    int inset;
    int rowStep;
  } layouts[] = {{"rows of pixel centres", &pyramid, false, 0, 1},
                 {"points scattered over rows", &pyramid, true, 0, 1},
                 {"rows of pixel centres away from the sides", &pyramid, false, kInset, 1},
                 {"mirrored rows of pixel centres away from the sides", &mirrored, false, kInset, 1},
                 {"rows away from the sides over shifted images", &shifted, false, kInset, 1},
                 {"rows over flipped images", &flipped, false, 0, 1},
                 {"rows over flipped and stretched images", &stretched, false, 0, 1},
                 {"every seventh row of a full-width bar", &wide, false, 0, 7}};
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const Uniforms u{layout.pyramid->block.data()};
    const int w = layout.pyramid == &wide ? kWideW : kW, h = layout.pyramid == &wide ? kWideH : kH;
    std::vector<float2> points;
    if (layout.scattered) {
      for (int i = 0; i < 9000; ++i) points.push_back({float(i * 37 % 260) - 10.3f, float(i * 53 % 110) - 7.7f});
    } else {
      for (int y = 0; y < h; y += layout.rowStep)
        for (int x = layout.inset; x < w - layout.inset; ++x) points.push_back({x + 0.5f, y + 0.5f});
    }
    std::vector<float4> scalar(points.size()), lanes(points.size());
    variableBlurRowOn(tarvo::lanes::Target::kScalar, points.data(), int(points.size()), u, layout.pyramid->children,
                      scalar.data());
    for (const tarvo::lanes::Target target : tarvo::lanes::supportedTargets()) {
      if (target == tarvo::lanes::Target::kScalar) continue;
      SCOPED_TRACE(tarvo::lanes::targetName(target));
      for (size_t start = 0; start < points.size(); start += 250)
        variableBlurRowOn(target, points.data() + start, int(std::min<size_t>(250, points.size() - start)), u,
                          layout.pyramid->children, lanes.data() + start);
      float worst = 0;
      size_t at = 0;
      for (size_t i = 0; i < points.size(); ++i) {
        const float d[4] = {std::fabs(scalar[i].r - lanes[i].r), std::fabs(scalar[i].g - lanes[i].g),
                            std::fabs(scalar[i].b - lanes[i].b), std::fabs(scalar[i].a - lanes[i].a)};
        for (float v : d)
          if (!(v <= worst)) worst = v, at = i;
      }
      EXPECT_LE(worst, 2e-5f) << "at (" << points[at].x << ", " << points[at].y << "): scalar " << scalar[at].r << " "
                              << scalar[at].g << " " << scalar[at].b << " " << scalar[at].a << ", lanes " << lanes[at].r
                              << " " << lanes[at].g << " " << lanes[at].b << " " << lanes[at].a;
    }
  }
}

// A row in one call gives, bit for bit, the colours of the same row in calls of 256 points:
// the lanes shade a long run with the same steps and sums as its shorter runs. Over a
// full-width bar's rows, and over a wider region's rows whose level 0 is read at one and at
// three texels a point, whose long runs read more columns than a mixed row holds and go in
// shorter runs, or point by point, on every target.
TEST(VariableBlurLanesTest, ARowInOneCallGivesTheBitsOfItsShorterCalls) {
  const struct {
    int w, h;
    float texelsAPoint;
  } regions[] = {{1170, 300, 0.5f}, {1600, 120, 1}, {1600, 120, 3}};
  for (const auto& region : regions) {
    SCOPED_TRACE(testing::Message() << region.w << " wide, " << region.texelsAPoint << " texels a point");
    Pyramid pyramid(region.w, region.h);
    pyramid.set(196, {2 * region.texelsAPoint / float(region.w), 0, 0, 1.f / float(region.h)});
    const Uniforms u{pyramid.block.data()};
    std::vector<float2> row(region.w);
    for (const tarvo::lanes::Target target : tarvo::lanes::supportedTargets()) {
      if (target == tarvo::lanes::Target::kScalar) continue;
      SCOPED_TRACE(tarvo::lanes::targetName(target));
      size_t differing = 0;
      for (int y = 0; y < region.h; y += 13) {
        for (int x = 0; x < region.w; ++x) row[x] = {x + 0.5f, y + 0.5f};
        std::vector<float4> whole(row.size()), pieces(row.size());
        variableBlurRowOn(target, row.data(), region.w, u, pyramid.children, whole.data());
        for (int start = 0; start < region.w; start += 256)
          variableBlurRowOn(target, row.data() + start, std::min(256, region.w - start), u, pyramid.children,
                            pieces.data() + start);
        for (int x = 0; x < region.w; ++x) differing += std::memcmp(&whole[x], &pieces[x], sizeof whole[x]) != 0;
      }
      EXPECT_EQ(differing, 0u);
    }
  }
}

// The identity colour matrix (the backdrop's usual one) is left out of the lanes' finish: on
// every target its colours are, bit for bit, those of the same matrix with one zero written as
// −0, which the finish multiplies out, over rows of pixel centres, scattered points and points
// that are not numbers, with a fill opacity that is finite, infinite or not a number (where
// the mixed colour is not finite and the zero products are not numbers either).
TEST(VariableBlurLanesTest, IdentityMatrixGivesTheMultipliedMatrixsBits) {
  const float identity[20] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  float multiplied[20];
  std::copy(std::begin(identity), std::end(identity), multiplied);
  multiplied[6 + 1] = -0.f;
  std::vector<float2> points;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) points.push_back({x + 0.5f, y + 0.5f});
  for (int i = 0; i < 4000; ++i) points.push_back({float(i * 37 % 260) - 10.3f, float(i * 53 % 110) - 7.7f});
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (int i = 0; i < 40; ++i) points.push_back(i % 2 ? float2{nan, i + 0.5f} : float2{i + 0.5f, nan});
  for (const float fillOpacity : {0.2f, inf, nan}) {
    SCOPED_TRACE(fillOpacity);
    Pyramid skipped, taken;
    std::memcpy(skipped.block.data() + 264, identity, sizeof identity);
    std::memcpy(taken.block.data() + 264, multiplied, sizeof multiplied);
    for (Pyramid* p : {&skipped, &taken}) p->set(236, {fillOpacity, 0.1f, 0.3f});
    const Uniforms skippedU{skipped.block.data()}, takenU{taken.block.data()};
    for (const tarvo::lanes::Target target : tarvo::lanes::supportedTargets()) {
      if (target == tarvo::lanes::Target::kScalar) continue;
      SCOPED_TRACE(tarvo::lanes::targetName(target));
      std::vector<float4> a(points.size()), b(points.size());
      for (size_t start = 0; start < points.size(); start += 250) {
        const int n = int(std::min<size_t>(250, points.size() - start));
        variableBlurRowOn(target, points.data() + start, n, skippedU, skipped.children, a.data() + start);
        variableBlurRowOn(target, points.data() + start, n, takenU, taken.children, b.data() + start);
      }
      size_t differing = 0, opaque = 0;
      for (size_t i = 0; i < points.size(); ++i) {
        differing += std::memcmp(&a[i], &b[i], sizeof a[i]) != 0;
        opaque += a[i].a == 1;
      }
      EXPECT_EQ(differing, 0u);
      // The finite fill gives colours, and alpha 1, everywhere the points are numbers.
      if (fillOpacity == 0.2f) EXPECT_GE(opaque, points.size() - 40);
    }
  }
}

}  // namespace
}  // namespace tarvo::raster::effects

namespace tarvo::raster::effects {
namespace {

// A level program's source: an image sampled linearly, with one tile on both axes.
ShaderNode linearImageNode(std::shared_ptr<const RasterImage> image, Tile tile) {
  ShaderNode node;
  node.kind = gfx::cmd::ShaderKind::kImage;
  node.sampling = gfx::SamplingOptions::linear();
  node.image = std::move(image);
  node.tile = node.tileY = tile;
  return node;
}

// A level program's inputs: its one child, that source's taps through the identity map, and
// its 16-byte uniform block. It keeps the image the taps read. Neither copied nor moved, since
// children[0] and u point into it.
struct LevelProgramInputs {
  LevelProgramInputs(std::shared_ptr<const RasterImage> source, Tile tile, const std::array<float, 4>& uniforms)
      : image(std::move(source)), taps(*ImageTaps::make(linearImageNode(image, tile), gfx::Matrix(), {})) {
    std::memcpy(block.data(), uniforms.data(), 16);
  }
  LevelProgramInputs(const LevelProgramInputs&) = delete;
  LevelProgramInputs& operator=(const LevelProgramInputs&) = delete;

  const std::shared_ptr<const RasterImage> image;
  const ImageTaps taps;
  const Child children[1] = {taps.child()};
  std::vector<uint8_t> block = std::vector<uint8_t>(16);
  const Uniforms u{block.data()};
};

// The pyramid's downsample (of a decal source) and 13-tap resample (of a clamped and of a decal
// one): their rows, on the best instruction set, give the per-pixel program's colours, over
// points inside and beyond the source, and over pixel centres where the downsample by two
// taps texel centres only (TARVO_LANES=baseline runs them on the lowest target). The
// downsample's are the same bits; the resample sums its taps' rows before their columns along
// a row, so its colours agree within 2·10⁻⁵, as the other programs' do.
TEST(LevelProgramLanesTest, RowsGiveThePerPixelColours) {
  const auto image = imageOf(120, 48, 3);
  const struct {
    const char* name;
    uint32_t program;
    Tile tile;
    std::array<float, 4> uniforms;
    bool pixelCentres;
    float tolerance;  // 0: the same bits
  } cases[] = {{"downsample", kGlassProgramIdBase + 0, Tile::kDecal, {3.5f, -2, 2, 0.5f}, false, 0},
               {"downsample by two at pixel centres", kGlassProgramIdBase + 0, Tile::kDecal, {0, 0, 2, 0.5f}, true, 0},
               {"the same of a clamped source", kGlassProgramIdBase + 0, Tile::kClamp, {-4, 2, 2, 0.5f}, true, 0},
               {"resample", kGlassProgramIdBase + 1, Tile::kClamp, {120, 48, 60, 24}, false, 2e-5f},
               {"resample of a decal source to an odd size at pixel centres",
                kGlassProgramIdBase + 1,
                Tile::kDecal,
                {120, 48, 59, 23},
                true,
                2e-5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LevelProgramInputs in(image, c.tile, c.uniforms);
    const Uniforms& u = in.u;
    const Child* children = in.children;
    const EffectKernel* kernel = findEffectKernel(c.program);
    ASSERT_TRUE(kernel && kernel->shaderRow);
    std::vector<float2> points;
    if (c.pixelCentres) {
      for (int y = -2; y < 28; ++y)
        for (int x = -3; x < 64; ++x) points.push_back({x + 0.5f, y + 0.5f});
    } else {
      for (float y = -3; y < 28; y += 0.5f)
        for (float x = -3; x < 64; x += 0.75f) points.push_back({x, y});
    }
    std::vector<float4> row(points.size());
    kernel->shaderRow(points.data(), int(points.size()), u, children, row.data());
    size_t differing = 0;
    float worst = 0;
    for (size_t i = 0; i < points.size(); ++i) {
      const float4 want = kernel->shader(points[i], u, children);
      if (std::memcmp(&want, &row[i], sizeof want) != 0) ++differing;
      for (const float d : {want.r - row[i].r, want.g - row[i].g, want.b - row[i].b, want.a - row[i].a})
        if (!(std::fabs(d) <= worst)) worst = std::fabs(d);
    }
    if (c.tolerance == 0) EXPECT_EQ(differing, 0u);
    else EXPECT_LE(worst, c.tolerance);
  }
}

// The downsample's rows straight to bytes: where it takes a row (every point's taps on texel
// centres inside the image, rows past a decal edge transparent) its bytes are those of the
// per-pixel program's colours clamped to premultiplied 0…alpha, in RGBA or BGRA order, for
// premultiplied texels and for texels whose colour exceeds their alpha; a row with a tap off a
// centre or beyond the image's columns, or any row source-over, is refused with its pixels
// untouched.
TEST(LevelProgramLanesTest, DownsampleBytesAreTheClampedColoursBytes) {
  const auto unpremultiplied = [](int w, int h) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    uint32_t state = 7;
    for (auto& b : px) b = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
    return RasterImage::makeFromPixels(w, h, PixelFormat::kRGBA8888, px.data(), size_t(w) * 4);
  };
  const struct {
    const char* name;
    std::shared_ptr<const RasterImage> image;
    Tile tile;
    std::array<float, 4> uniforms;
    int x0, x1;  // the pixels of each row, y from -2 to 27
    bool bgra, taken;
  } cases[] = {
      {"by two on centres", imageOf(120, 48, 3), Tile::kDecal, {0, 0, 2, 0.5f}, 0, 60, false, true},
      {"in BGRA order", imageOf(120, 48, 3), Tile::kDecal, {0, 0, 2, 0.5f}, 3, 58, true, true},
      {"colours above their alpha", unpremultiplied(120, 48), Tile::kDecal, {0, 0, 2, 0.5f}, 0, 60, false, true},
      {"a shifted origin, clamped", imageOf(120, 48, 5), Tile::kClamp, {-4, 2, 2, 0.5f}, 2, 62, false, true},
      {"an odd width's last column", imageOf(121, 48, 3), Tile::kDecal, {0, 0, 2, 0.5f}, 0, 61, false, false},
      {"taps between centres", imageOf(120, 48, 3), Tile::kDecal, {0.5f, 0, 2, 0.5f}, 0, 59, false, false},
      {"taps a quarter apart", imageOf(120, 48, 3), Tile::kDecal, {0, 0, 2, 0.25f}, 0, 60, false, false}};
  const bool lanes = tarvo::lanes::bestTarget() != tarvo::lanes::Target::kScalar;
  const EffectKernel* kernel = findEffectKernel(kGlassProgramIdBase + 0);
  ASSERT_TRUE(kernel && kernel->shaderRowOver);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LevelProgramInputs in(c.image, c.tile, c.uniforms);
    const Uniforms& u = in.u;
    const Child* children = in.children;
    for (int y = -2; y < 28; ++y) {
      SCOPED_TRACE(y);
      std::vector<float2> points;
      for (int x = c.x0; x < c.x1; ++x) points.push_back({x + 0.5f, y + 0.5f});
      std::vector<uint8_t> got(points.size() * 4, 0xab);
      // The identity map: the row's centres are (x + ½, y + ½).
      const RowCentres row{c.x0, {1, 0, 0, 0, 1, 0}, 0, y + 0.5f};
      const int count = int(points.size());
      ASSERT_FALSE(kernel->shaderRowOver(row, count, u, children, got.data(), c.bgra, false));
      ASSERT_TRUE(std::all_of(got.begin(), got.end(), [](uint8_t b) { return b == 0xab; }));
      const bool taken = kernel->shaderRowOver(row, count, u, children, got.data(), c.bgra, true);
      ASSERT_EQ(taken, lanes && c.taken);
      if (!taken) {
        EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](uint8_t b) { return b == 0xab; }));
        continue;
      }
      size_t differing = 0;
      for (size_t i = 0; i < points.size(); ++i) {
        const float4 v = kernel->shader(points[i], u, children);
        const float a = std::clamp(v.a, 0.f, 1.f);
        const uint8_t r = tarvo::lanes::unitToByte(std::clamp(v.r, 0.f, a)),
                      b = tarvo::lanes::unitToByte(std::clamp(v.b, 0.f, a));
        const uint8_t want[4] = {c.bgra ? b : r, tarvo::lanes::unitToByte(std::clamp(v.g, 0.f, a)), c.bgra ? r : b,
                                 tarvo::lanes::unitToByte(a)};
        if (std::memcmp(want, &got[i * 4], 4) != 0) ++differing;
      }
      EXPECT_EQ(differing, 0u);
    }
  }
}

// The downsample drawn through its shader context onto 8888 rows longer than a chunk, in the
// source and source-over modes: where its kernel takes a chunk (on texel centres, source
// mode) and where it declines one (the taps of the row's second chunk run past the image's
// columns; taps between centres; source-over), the bytes are those of the context's clamped
// colours stored (source) or put over the row by colorsOverRow8888.
TEST(LevelProgramLanesTest, DownsampleRowsOverPixelsAreTheColoursBytesChunkByChunk) {
  const struct {
    const char* name;
    std::array<float, 4> uniforms;
    bool src, bgra;
  } cases[] = {{"on centres, source", {0, 0, 2, 0.5f}, true, false},
               {"on centres, source, BGRA", {0, 0, 2, 0.5f}, true, true},
               {"on centres, source-over", {0, 0, 2, 0.5f}, false, false},
               {"between centres, source", {0.5f, 0, 2, 0.5f}, true, false}};
  constexpr int kCount = 1400;  // 1280 then 120: the second chunk's taps pass column 2700
  const auto child = std::make_shared<ShaderNode>(linearImageNode(imageOf(2700, 24, 9), Tile::kDecal));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShaderNode node;
    node.kind = gfx::cmd::ShaderKind::kRuntime;
    node.kernel = findEffectKernel(kGlassProgramIdBase + 0);
    ASSERT_TRUE(node.kernel && node.kernel->shaderRowOver);
    node.uniforms.resize(16);
    std::memcpy(node.uniforms.data(), c.uniforms.data(), 16);
    node.children.push_back(child);
    const std::optional<ShaderContext> context = ShaderContext::make(node, gfx::Matrix());
    ASSERT_TRUE(context);
    for (const int y : {-1, 0, 5, 11, 12}) {
      SCOPED_TRACE(y);
      std::vector<PremulColor> colors(kCount);
      context->sampleRow(0, y, kCount, colors.data());
      std::vector<uint8_t> want(size_t(kCount) * 4), got(size_t(kCount) * 4);
      for (size_t i = 0; i < want.size(); ++i) want[i] = got[i] = uint8_t(i * 7 % 251);
      if (c.src) {
        for (int i = 0; i < kCount; ++i) {
          const PremulColor& v = colors[size_t(i)];
          const uint8_t r = tarvo::lanes::unitToByte(v.r), b = tarvo::lanes::unitToByte(v.b);
          const uint8_t bytes[4] = {c.bgra ? b : r, tarvo::lanes::unitToByte(v.g), c.bgra ? r : b,
                                    tarvo::lanes::unitToByte(v.a)};
          std::memcpy(&want[size_t(i) * 4], bytes, 4);
        }
      } else {
        const std::vector<uint8_t> covered(kCount, 255);
        colorsOverRow8888(want.data(), colors.data(), covered.data(), kCount, c.bgra);
      }
      ASSERT_TRUE(context->runtimeOverRow8888(0, y, kCount, got.data(), c.bgra, c.src));
      size_t differing = 0;
      for (int i = 0; i < kCount; ++i) differing += std::memcmp(&want[size_t(i) * 4], &got[size_t(i) * 4], 4) != 0;
      EXPECT_EQ(differing, 0u);
    }
  }
}

}  // namespace
}  // namespace tarvo::raster::effects

namespace tarvo::raster::effects {
namespace {

// The continuous material body's lane program against its one-pixel form over the same
// pyramid, on every target, for material headers that turn on different terms: the face
// alone, the face with its fill, second refraction, face matrix and bleed, and the key
// highlight with the ring and the shadow (both highlight styles). Points run over rows
// inside and around the shape and are scattered beyond it.
TEST(MaterialBodyLanesTest, EveryTargetGivesTheScalarProgramsColours) {
  Pyramid pyramid;
  pyramid.block.resize(560);
  constexpr uint32_t kM = 244;                  // the material header, after the level header and the centre
  pyramid.set(220, {120, 48, 100, 36, 20, 1});  // centre, half size, radius, pixel
  const auto material = [&](uint32_t at, std::initializer_list<float> v) { pyramid.set(kM + at, v); };
  material(0, {6, 0.05f, 10, 0.08f});   // refr
  material(28, {1, 0.3f, 0.3f, 0.4f});  // blur alphas
  material(44, {-40, -20, -5, 0});      // blur distances
  material(60, {18});                   // blur radius
  const struct {
    const char* name;
    std::function<void()> apply;
  } cases[] = {
      {"the face alone", [] {}},
      {"fill, refraction, face matrix and bleed",
       [&] {
         material(64, {6, 0.3f, 0.2f, 0.25f});
         material(80, {1});
         material(16, {-20, -4});
         material(24, {0.6f});
         material(84, {4, 0.1f, 9});
         material(96, {-30, -2, 0.7f});
         material(108, {-0.8f, 1.1f});
         material(116, {1.1f, 0.05f, 0, -0.05f, 0.9f, 0.1f, 0, 0.05f, 1});
         material(152, {0.02f, -0.01f, 0});
         material(164, {0.7f, 0.6f});
         material(172, {0.9f, 0, 0.1f, 0, 1, 0, 0.1f, 0, 0.9f});
         material(208, {0.01f, 0.02f, 0.03f});
       }},
      {"key highlight, ring and shadow",
       [&] {
         material(220, {3, 5, 0.25f, 0.5f});
         material(236, {0, 0, 0, 0.4f});
         material(252, {1.5f, 3, 2, 0.8f});
         material(268, {1});
         material(272, {0.3f, -0.95f, 0.2f, 0.1f});
         material(288, {0.5f, 1, 0.3f, 0.6f});
         material(164, {0.5f});
         material(304, {0, 1});
       }},
      {"the covered highlight style",
       [&] {
         material(304, {1, 0});
       }},
  };
  std::vector<float2> points;
  for (int y = -6; y < kH + 6; ++y)
    for (int x = -6; x < kW + 6; ++x) points.push_back({x + 0.5f, y + 0.5f});
  for (int i = 0; i < 4000; ++i) points.push_back({float(i * 37 % 270) - 15.3f, float(i * 53 % 120) - 12.7f});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.apply();  // each case adds its terms to the ones before
    const Uniforms u{pyramid.block.data()};
    std::vector<float4> scalar(points.size()), lanes(points.size());
    continuousMaterialRowOn(tarvo::lanes::Target::kScalar, points.data(), int(points.size()), u, pyramid.children,
                            scalar.data());
    for (const tarvo::lanes::Target target : tarvo::lanes::supportedTargets()) {
      if (target == tarvo::lanes::Target::kScalar) continue;
      SCOPED_TRACE(tarvo::lanes::targetName(target));
      for (size_t start = 0; start < points.size(); start += 250)
        continuousMaterialRowOn(target, points.data() + start, int(std::min<size_t>(250, points.size() - start)), u,
                                pyramid.children, lanes.data() + start);
      float worst = 0;
      size_t at = 0, lit = 0;
      for (size_t i = 0; i < points.size(); ++i) {
        const float d[4] = {std::fabs(scalar[i].r - lanes[i].r), std::fabs(scalar[i].g - lanes[i].g),
                            std::fabs(scalar[i].b - lanes[i].b), std::fabs(scalar[i].a - lanes[i].a)};
        for (float v : d)
          if (!(v <= worst)) worst = v, at = i;
        lit += scalar[i].a > 0;
      }
      EXPECT_GT(lit, points.size() / 2);
      EXPECT_LE(worst, 5e-5f) << "at (" << points[at].x << ", " << points[at].y << "): scalar " << scalar[at].r << " "
                              << scalar[at].g << " " << scalar[at].b << " " << scalar[at].a << ", lanes " << lanes[at].r
                              << " " << lanes[at].g << " " << lanes[at].b << " " << lanes[at].a;
    }
  }
}

using RowOn = void (*)(tarvo::lanes::Target, const float2*, int, const Uniforms&, const Child*, float4*);

// A material body family: its row and its block set up with every material term on, over a
// shape of 160 × 56 about (120, 48) with 16-point corners.
struct MaterialFamily {
  const char* name;
  RowOn row;
  uint32_t material;  // where the material header starts
  std::function<void(Pyramid&)> shape;

  void setUp(Pyramid& pyramid) const {
    pyramid.block.resize(material + 320);
    pyramid.set(220, {120, 48, 80, 28, 16, 1});  // centre, half size, radius, pixel
    shape(pyramid);
    const auto set = [&](uint32_t at, std::initializer_list<float> v) { pyramid.set(material + at, v); };
    set(0, {6, 0.05f, 10, 0.08f});
    set(16, {-20, -4, 0.6f});
    set(28, {1, 0.3f, 0.3f, 0.4f, -40, -20, -5, 0, 18});
    set(64, {6, 0.3f, 0.2f, 0.25f, 1});
    set(84, {4, 0.1f, 9, -30, -2, 0.7f, -0.8f, 1.1f});
    set(116, {1.1f, 0.05f, 0, -0.05f, 0.9f, 0.1f, 0, 0.05f, 1, 0.02f, -0.01f, 0, 0.5f, 0.6f});
    set(172, {0.9f, 0, 0.1f, 0, 1, 0, 0.1f, 0, 0.9f, 0.01f, 0.02f, 0.03f});
    set(220, {3, 5, 0.25f, 0.5f, 0, 0, 0, 0.4f, 1.5f, 3, 2, 0.8f, 1});
    set(272, {0.3f, -0.95f, 0.2f, 0.1f, 0.5f, 1, 0.3f, 0.6f, 0, 1});
  }
};

constexpr uint32_t kShape = 244;  // after the level header and the centre
const MaterialFamily kFamilies[] = {
    {"continuous", &continuousMaterialRowOn, kShape, [](Pyramid&) {}},
    {"popover", &popoverMaterialRowOn, kShape + 32,
     [](Pyramid& p) {
       p.set(kShape, {0, 28, 0, 1, 12, 0, 0, 0});
     }},  // arrow base, outward, depth
    {"group", &groupMaterialRowOn, kShape + 12 + 16 * 9 + 8 * 9,
     [](Pyramid& p) {
       p.set(kShape, {3, 8, 1});  // members, spacing, this one's index
       p.set(kShape + 12, {60, 48, 40, 30, 150, 48, 50, 30, 215, 30, 15, 15});
       p.set(kShape + 12 + 16 * 9, {12, 0, 14, 0, 10, 1});  // radii; the last never owns
     }},
};

// The worst channel difference between two rows of colours, and where: a channel that is not a
// number in both differs by nothing (the material programs pass such a value through).
std::pair<float, size_t> worstDifference(const std::vector<float4>& a, const std::vector<float4>& b) {
  const auto differ = [](float x, float y) { return std::isnan(x) && std::isnan(y) ? 0.f : std::fabs(x - y); };
  float worst = 0;
  size_t at = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const float d[4] = {differ(a[i].r, b[i].r), differ(a[i].g, b[i].g), differ(a[i].b, b[i].b), differ(a[i].a, b[i].a)};
    for (float v : d)
      if (!(v <= worst)) worst = v, at = i;
  }
  return {worst, at};
}

// The popover's and the group's material bodies over lanes against their one-pixel forms: the
// same pyramid and material header with every term on, behind a popover with an arrow below
// its card and a group of three members (this one owning the middle, the last never owning);
// points run over rows inside and around the shapes (the arrow's tip, the members' seams) and
// beyond them.
TEST(MaterialBodyLanesTest, PopoverAndGroupShapesGiveTheScalarProgramsColours) {
  std::vector<float2> points;
  for (int y = -6; y < kH + 16; ++y)
    for (int x = -6; x < kW + 6; ++x) points.push_back({x + 0.5f, y + 0.5f});
  for (int i = 0; i < 4000; ++i) points.push_back({float(i * 37 % 270) - 15.3f, float(i * 53 % 130) - 12.7f});
  for (const MaterialFamily& f : kFamilies) {
    if (f.row == &continuousMaterialRowOn) continue;
    SCOPED_TRACE(f.name);
    Pyramid pyramid;
    f.setUp(pyramid);
    const Uniforms u{pyramid.block.data()};
    std::vector<float4> scalar(points.size()), lanes(points.size());
    f.row(tarvo::lanes::Target::kScalar, points.data(), int(points.size()), u, pyramid.children, scalar.data());
    size_t lit = 0, clear = 0;
    for (const float4& c : scalar) lit += c.a > 0.5f, clear += c.a < 0.01f;
    EXPECT_GT(lit, points.size() / 8);
    EXPECT_GT(clear, points.size() / 20);
    for (const tarvo::lanes::Target target : tarvo::lanes::supportedTargets()) {
      if (target == tarvo::lanes::Target::kScalar) continue;
      SCOPED_TRACE(tarvo::lanes::targetName(target));
      for (size_t start = 0; start < points.size(); start += 250)
        f.row(target, points.data() + start, int(std::min<size_t>(250, points.size() - start)), u, pyramid.children,
              lanes.data() + start);
      const auto [worst, at] = worstDifference(scalar, lanes);
      EXPECT_LE(worst, 5e-5f) << "at (" << points[at].x << ", " << points[at].y << "): scalar " << scalar[at].r << " "
                              << scalar[at].g << " " << scalar[at].b << " " << scalar[at].a << ", lanes " << lanes[at].r
                              << " " << lanes[at].g << " " << lanes[at].b << " " << lanes[at].a;
    }
  }
}

// Every float of the material bodies' blocks (the level header, the centre, the shape and the
// material) in turn not a number or infinite, with every material term on: the lanes leave a
// term out only where what it multiplies is finite, so they still give the scalar colours.
TEST(MaterialBodyLanesTest, EveryUniformNotANumberOrInfiniteGivesTheScalarProgramsColours) {
  std::vector<float2> points;
  for (int y = -4; y < kH + 12; y += 4)
    for (int x = -4; x < kW + 4; x += 4) points.push_back({x + 0.5f, y + 0.5f});
  for (const MaterialFamily& f : kFamilies) {
    SCOPED_TRACE(f.name);
    Pyramid base;
    f.setUp(base);
    for (uint32_t at = 0; at + 4 <= base.block.size(); at += 4)
      for (const float value : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity()}) {
        Pyramid pyramid;
        f.setUp(pyramid);
        pyramid.set(at, {value});
        const Uniforms u{pyramid.block.data()};
        std::vector<float4> scalar(points.size()), lanes(points.size());
        f.row(tarvo::lanes::Target::kScalar, points.data(), int(points.size()), u, pyramid.children, scalar.data());
        for (const tarvo::lanes::Target target : tarvo::lanes::supportedTargets()) {
          if (target == tarvo::lanes::Target::kScalar) continue;
          for (size_t start = 0; start < points.size(); start += 97)
            f.row(target, points.data() + start, int(std::min<size_t>(97, points.size() - start)), u, pyramid.children,
                  lanes.data() + start);
          const auto [worst, i] = worstDifference(scalar, lanes);
          EXPECT_LE(worst, 5e-5f) << "byte " << at << " = " << value << " on " << tarvo::lanes::targetName(target)
                                  << " at (" << points[i].x << ", " << points[i].y << ")";
        }
      }
  }
}

// The row onto pixels gives, byte for byte, the bytes its colours give put over the same
// pixels by clampedColorsOverRow8888, on every target: opaque colours (the fixture's matrix and
// the identity, kept whole or not finite under a fill opacity that is not a number), colours of
// alpha 0.6 (so channels above it clamp, and the pixels show through) and of alpha 0, in both
// channel orders, source-over and source, over pixels with content, in runs of 250 points
// (short last steps) over rows, scattered points and points that are not numbers.
TEST(VariableBlurLanesTest, ItsRowOntoPixelsGivesItsColoursBytesOverThem) {
  std::vector<float2> points;
  for (int y = 0; y < kH; y += 3)
    for (int x = 0; x < kW; ++x) points.push_back({x + 0.5f, y + 0.5f});
  for (int i = 0; i < 2000; ++i) points.push_back({float(i * 37 % 260) - 10.3f, float(i * 53 % 110) - 7.7f});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int i = 0; i < 40; ++i) points.push_back(i % 2 ? float2{nan, i + 0.5f} : float2{i + 0.5f, nan});
  std::vector<uint8_t> before(points.size() * 4);
  for (size_t i = 0; i < before.size(); ++i) before[i] = uint8_t(i * 29 % 256);
  const float identity[20] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  const struct {
    const char* name;
    bool identity;
    float alpha;  // the alpha row's offset, the other terms of its row 0
    float fillOpacity;
  } cases[] = {{"the fixture's matrix", false, 1, 0.2f},
               {"the identity matrix", true, 1, 0.2f},
               {"the identity matrix, not finite", true, 1, nan},
               {"alpha 0.6", false, 0.6f, 0.2f},
               {"alpha 0", false, 0, 0.2f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pyramid pyramid;
    if (c.identity) std::memcpy(pyramid.block.data() + 264, identity, sizeof identity);
    else pyramid.set(264 + 4 * 15, {0, 0, 0, 0, c.alpha});
    pyramid.set(236, {c.fillOpacity, 0.1f, 0.3f});
    const Uniforms u{pyramid.block.data()};
    for (const tarvo::lanes::Target target : tarvo::lanes::supportedTargets()) {
      SCOPED_TRACE(tarvo::lanes::targetName(target));
      for (auto [bgra, src] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
        SCOPED_TRACE(testing::Message() << "bgra " << bgra << " src " << src);
        std::vector<uint8_t> want = before, got = before;
        std::vector<float4> colours(points.size());
        for (size_t start = 0; start < points.size(); start += 250) {
          const int n = int(std::min<size_t>(250, points.size() - start));
          variableBlurRowOn(target, points.data() + start, n, u, pyramid.children, colours.data() + start);
          clampedColorsOverRow8888(&want[start * 4], &colours[start].r, n, bgra, src, target);
          variableBlurRowOverOn(target, points.data() + start, n, u, pyramid.children, &got[start * 4], bgra, src);
        }
        size_t differing = 0, first = 0;
        for (size_t i = points.size(); i-- > 0;)
          if (std::memcmp(&want[i * 4], &got[i * 4], 4) != 0) ++differing, first = i;
        EXPECT_EQ(differing, 0u) << "first at point " << first << " (" << points[first].x << ", " << points[first].y
                                 << ")";
      }
    }
  }
}

// At a row's centres through a map, the row onto pixels gives the bytes of the colours at the
// points mappedRowCentres writes for that map, put over the pixels: where the map keeps y (the
// lanes working the x's out as they read them: at scale, shifted, wider than a chunk of 1280)
// and where it does not or cannot (a skew, a turn across more than a chunk, a row from a
// negative x, x's falling or standing still), on every target, source-over and source, in both
// channel orders.
TEST(VariableBlurLanesTest, ItsRowAtCentresGivesTheBytesOfItsStoredPoints) {
  const struct {
    const char* name;
    int x, y, count;
    float m[6];
  } rows[] = {{"the identity", 0, 40, kW, {1, 0, 0, 0, 1, 0}},
              {"at scale, shifted", 3, 17, 300, {0.75f, 0, -6.25f, 0, 0.5f, 11.f}},
              {"wider than a chunk", 0, 60, 1500, {0.16f, 0, 0, 0, 1, 0}},
              {"a skew", 0, 30, kW, {1, 0, 0, 0.05f, 1, 0}},
              {"turned, wider than a chunk", 0, 40, 1400, {0.1598f, -0.0084f, 0, 0.0084f, 0.1598f, 30}},
              {"from a negative x", -20, 50, kW + 20, {1, 0, 0, 0, 1, 0}},
              {"x falling", 0, 20, kW, {-1, 0, float(kW), 0, 1, 0}},
              {"x standing still", 0, 20, 64, {0, 0, 100.5f, 0, 1, 0}}};
  Pyramid pyramid;
  const Uniforms u{pyramid.block.data()};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const float py = float(r.y) + 0.5f;
    RowCentres row{r.x, {}, r.m[1] * py, r.m[4] * py};
    std::copy(std::begin(r.m), std::end(r.m), row.m);
    std::vector<float2> points(size_t(r.count));
    mappedRowCentres(&points[0].x, r.x, r.count, r.m, row.uy, row.vy);
    std::vector<uint8_t> before(points.size() * 4);
    for (size_t i = 0; i < before.size(); ++i) before[i] = uint8_t(i * 31 % 256);
    for (const tarvo::lanes::Target target : tarvo::lanes::supportedTargets()) {
      SCOPED_TRACE(tarvo::lanes::targetName(target));
      std::vector<float4> colours(points.size());
      for (int start = 0; start < r.count; start += 1280)
        variableBlurRowOn(target, points.data() + start, std::min(1280, r.count - start), u, pyramid.children,
                          colours.data() + start);
      for (auto [bgra, src] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
        std::vector<uint8_t> want = before, got = before;
        clampedColorsOverRow8888(want.data(), &colours[0].r, r.count, bgra, src, target);
        variableBlurCentresOverOn(target, row, r.count, u, pyramid.children, got.data(), bgra, src);
        EXPECT_EQ(got, want) << "bgra " << bgra << " src " << src;
      }
    }
  }
}

}  // namespace
}  // namespace tarvo::raster::effects
