// The 8888 row blenders: every target the processor runs gives the scalar pixel's bytes for
// every coverage, colour and pixel of a sweep, and the scalar pixel follows its formula.
#include "raster/pixel_rows.h"

#include "gfx/blend_mode.h"
#include "raster/blend_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace tarvo::raster {
namespace {

// A row of 4·n pixels whose channels (premultiplied: colour ≤ alpha), coverage and lengths
// sweep the byte range, with runs of empty and full coverage as real masks have. Runs of
// runLength pixels; long runs also make their pixels transparent or opaque along the empty
// and full ones, as layers have them.
struct Row {
  std::vector<uint8_t> pixels, coverage;
};

// Every vector target this processor runs.
std::vector<lanes::Target> vectorTargets() {
  std::vector<lanes::Target> list;
  for (lanes::Target t : lanes::supportedTargets())
    if (t != lanes::Target::kScalar) list.push_back(t);
  return list;
}

Row sweepRow(int n, unsigned seed, int runLength = 5) {
  Row r;
  r.pixels.resize(size_t(n) * 4);
  r.coverage.resize(size_t(n));
  const bool solid = runLength > 5;
  for (int i = 0; i < n; ++i) {
    const unsigned h = (unsigned(i) * 2654435761u) ^ seed;
    const int run = (i / runLength) % 4;
    const uint8_t a = solid && run == 0 ? 0 : solid && run == 1 ? 255 : uint8_t(h >> 24);
    for (int c = 0; c < 3; ++c) r.pixels[size_t(i) * 4 + c] = uint8_t(a ? (h >> (c * 8)) % (a + 1u) : 0);
    r.pixels[size_t(i) * 4 + 3] = a;
    r.coverage[size_t(i)] = run == 0 ? 0 : run == 1 ? 255 : uint8_t(h >> 5);
  }
  return r;
}

TEST(PixelRowsTest, VectorAndScalarLanesAgree) {
  // The last colour has channels above its alpha (not premultiplied): results clamp.
  const uint8_t colours[][4] = {{0, 0, 0, 0},      {255, 255, 255, 255}, {10, 200, 30, 255},
                                {60, 20, 90, 128}, {1, 0, 2, 3},         {200, 40, 90, 100}};
  for (auto [n, runLength] :
       {std::pair{0, 5}, {1, 5}, {3, 5}, {4, 5}, {7, 5}, {61, 5}, {203, 29}, {250, 16}, {600, 64}}) {
    for (unsigned seed : {1u, 77u, 0xdeadbeefu}) {
      const Row row = sweepRow(n, seed, runLength);
      for (const auto& colour : colours) {
        for (bool src : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << "n " << n << " seed " << seed << " alpha " << int(colour[3]) << (src ? " src" : " over"));
          Row s = row;
          uniformRow8888(s.pixels.data(), colour, row.coverage.data(), n, src, lanes::Target::kScalar);
          for (lanes::Target lanes : vectorTargets()) {
            Row v = row;
            uniformRow8888(v.pixels.data(), colour, row.coverage.data(), n, src, lanes);
            EXPECT_EQ(v.pixels, s.pixels) << lanes::targetName(lanes);
          }
        }
        // The colour as a tinted shadow's tint, the row's alpha as the shadow.
        std::vector<uint8_t> shadow(static_cast<size_t>(n));
        // Two pixels ahead of the coverage, so shadows start and end inside groups of pixels.
        for (int i = 0; i < n; ++i)
          shadow[size_t(i)] = row.coverage[size_t(std::min(i + 2, n - 1))] ^ row.pixels[size_t(i) * 4];
        // Mode 3: sources with a channel above their alpha, whose sums pass 255 and wrap.
        std::vector<uint8_t> bright = row.pixels;
        for (size_t p = 0; p < bright.size(); p += 4) bright[p] = 255;
        for (int mode = 0; mode < 4; ++mode) {
          SCOPED_TRACE(testing::Message() << "shadow mode " << mode << " n " << n << " seed " << seed);
          const uint8_t* src = mode == 1 ? nullptr : mode == 3 ? bright.data() : row.pixels.data();
          const uint8_t* sh = mode == 2 ? nullptr : shadow.data();
          std::vector<uint8_t> s(size_t(n) * 4, 9);
          shadowUnderRow(s.data(), src, sh, colour, n, lanes::Target::kScalar);
          for (lanes::Target lanes : vectorTargets()) {
            std::vector<uint8_t> v(size_t(n) * 4, 7);
            shadowUnderRow(v.data(), src, sh, colour, n, lanes);
            EXPECT_EQ(v, s) << lanes::targetName(lanes);
          }
        }
      }
      std::vector<PremulColor> colors(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        const float a = row.pixels[size_t((i * 7) % std::max(n, 1)) * 4 + 3] / 255.f;
        colors[size_t(i)] = {a * 0.3f, a * 0.9f, a, a};
      }
      {
        // The row's pixels as a source over their own reverse.
        Row sc = row;
        std::vector<uint8_t> src(row.pixels.rbegin(), row.pixels.rend());
        for (size_t p = 0; p + 4 <= src.size(); p += 4) std::swap(src[p], src[p + 3]);  // alpha back last
        for (size_t p = 0; p + 4 <= src.size(); p += 4)
          for (int c = 0; c < 3; ++c) src[p + size_t(c)] = std::min(src[p + size_t(c)], src[p + 3]);
        pixelsOverRow8888(sc.pixels.data(), src.data(), n, lanes::Target::kScalar);
        for (lanes::Target lanes : vectorTargets()) {
          Row v = row;
          pixelsOverRow8888(v.pixels.data(), src.data(), n, lanes);
          EXPECT_EQ(v.pixels, sc.pixels) << "pixel row, n " << n << " seed " << seed << " " << lanes::targetName(lanes);
        }
        // The same as neighbouring texels under the row's coverage and under full coverage,
        // in every lane form; mostly opaque texels, some clear, some between, so groups of
        // pixels mix them in every order.
        for (int i = 0; i < n; ++i) {
          uint8_t* t = &src[size_t(i) * 4];
          t[3] = i % 7 == 3 ? t[3] : i % 11 == 5 ? 0 : 255;
          for (int c = 0; c < 3; ++c) t[c] = std::min(t[c], t[3]);
        }
        for (const uint8_t* coverage : {row.coverage.data(), static_cast<const uint8_t*>(nullptr)}) {
          for (bool bgra : {false, true}) {
            Row want = row;
            texelsOverRow8888(want.pixels.data(), src.data(), nullptr, coverage, n, bgra, lanes::Target::kScalar);
            for (lanes::Target lanes : vectorTargets()) {
              Row got = row;
              texelsOverRow8888(got.pixels.data(), src.data(), nullptr, coverage, n, bgra, lanes);
              EXPECT_EQ(got.pixels, want.pixels) << "texel row, n " << n << " seed " << seed << " bgra " << bgra
                                                 << (coverage ? "" : " full") << " " << lanes::targetName(lanes);
            }
          }
        }
      }
      for (bool bgra : {false, true}) {
        Row s = row;
        colorsOverRow8888(s.pixels.data(), colors.data(), row.coverage.data(), n, bgra, lanes::Target::kScalar);
        for (lanes::Target lanes : vectorTargets()) {
          Row v = row;
          colorsOverRow8888(v.pixels.data(), colors.data(), row.coverage.data(), n, bgra, lanes);
          EXPECT_EQ(v.pixels, s.pixels) << "colour row, n " << n << " seed " << seed << " bgra " << bgra << " "
                                        << lanes::targetName(lanes);
        }
      }
    }
  }
}

// Float colour rows in every lane form give the scalar pixel's bytes for a table of colours
// (clear, opaque, the faintest, channels at their alpha, a channel above it, values outside
// 0…1 or not finite, channels half a byte apart) under coverage 0, 1, 128, 254 and 255 over clear, opaque
// and translucent pixels. Thirteen colours against four-pixel groups put each colour in every
// position of a group next to every coverage; the rows start at each of four offsets so the
// groups' tails end inside the row.
TEST(PixelRowsTest, ColourRowsMatchTheScalarPixel) {
  constexpr float k = 1.f / 255.f;
  const PremulColor colours[] = {
      {0, 0, 0, 0},                           // clear: the pixel stays
      {1, 1, 1, 1},                           // opaque white
      {0, 0, 0, 1},                           // opaque black
      {0.2f, 0.5f, 0.7f, 1},                  // opaque colour
      {0.25f, 0.1f, 0.5f, 0.5f},              // half transparent
      {k, 0, k, k},                           // the faintest
      {0.6f, 0.6f, 0.6f, 0.6f},               // every channel at its alpha
      {0.9f, 0.1f, 0.3f, 0.4f},               // a channel above its alpha: clamps
      {-0.2f, 1.3f, 0.5f, 0.8f},              // outside 0…1
      {127.5f * k, 0.5f * k, 254.5f * k, 1},  // exactly half a byte
      {0.5f * k, 0.5f * k, 0.5f * k, 0.5f * k},
      {1, 1, 1, 0},                                          // light with no alpha: adds
      {std::numeric_limits<float>::infinity(), 0.5f, 0, 1},  // not finite: uncovered pixels still stay
  };
  const uint8_t coverages[] = {0, 1, 128, 254, 255};
  const uint8_t pixels[][4] = {
      {0, 0, 0, 0}, {255, 255, 255, 255}, {12, 200, 77, 200}, {1, 0, 2, 3}, {128, 64, 32, 128}};
  constexpr int kColours = int(std::size(colours)), kCoverages = int(std::size(coverages));
  const int n = kColours * kCoverages * int(std::size(pixels));
  std::vector<PremulColor> colors(size_t(n) + 3);
  std::vector<uint8_t> coverage(size_t(n) + 3), row(size_t(n + 3) * 4);
  for (int i = 0; i < n + 3; ++i) {
    colors[size_t(i)] = colours[i % kColours];
    coverage[size_t(i)] = coverages[(i / kColours) % kCoverages];
    std::memcpy(&row[size_t(i) * 4], pixels[(i / (kColours * kCoverages)) % std::size(pixels)], 4);
  }
  for (int start = 0; start < 4; ++start) {
    for (bool bgra : {false, true}) {
      std::vector<uint8_t> want = row;
      colorsOverRow8888(&want[size_t(start) * 4], &colors[size_t(start)], &coverage[size_t(start)], n, bgra,
                        lanes::Target::kScalar);
      for (lanes::Target lanes : vectorTargets()) {
        std::vector<uint8_t> got = row;
        colorsOverRow8888(&got[size_t(start) * 4], &colors[size_t(start)], &coverage[size_t(start)], n, bgra, lanes);
        for (int i = 0; i < n + 3; ++i)
          ASSERT_EQ(std::memcmp(&got[size_t(i) * 4], &want[size_t(i) * 4], 4), 0)
              << "pixel " << i << " start " << start << " bgra " << bgra << " " << lanes::targetName(lanes)
              << " colour " << i % kColours << " coverage " << int(coverage[size_t(i)]) << " got "
              << int(got[size_t(i) * 4]) << "," << int(got[size_t(i) * 4 + 1]) << "," << int(got[size_t(i) * 4 + 2])
              << "," << int(got[size_t(i) * 4 + 3]) << " want " << int(want[size_t(i) * 4]) << ","
              << int(want[size_t(i) * 4 + 1]) << "," << int(want[size_t(i) * 4 + 2]) << ","
              << int(want[size_t(i) * 4 + 3]);
      }
    }
  }
}

// Short runs of float colours (a shape's anti-aliased ends: a few pixels, or a long run's last
// ones) in every lane form give the scalar pixel's bytes and leave the pixels past the run as
// they were: every length to past four steps, each run a window of a table of colours (opaque
// ones among translucent ones, so a step is now opaque, now mixed) under full or varied
// coverage over varied pixels, from several offsets into the table.
TEST(PixelRowsTest, ShortColourRunsMatchTheScalarPixel) {
  constexpr float k = 1.f / 255.f;
  const PremulColor colours[] = {
      {0.2f, 0.5f, 0.7f, 1}, {0.25f, 0.1f, 0.5f, 0.5f}, {k, 0, k, k},
      {0, 0, 0, 0},          {0.1f, 0.2f, 0.3f, 1},     {0.6f, 0.6f, 0.6f, 0.6f},
      {1, 1, 1, 0},          {0.9f, 0.1f, 0.3f, 0.4f},  {0.5f * k, 0.5f * k, 0.5f * k, 0.5f * k},
      {1, 1, 1, 1},          {-0.2f, 1.3f, 0.5f, 0.8f},
  };
  const uint8_t pixels[][4] = {{0, 0, 0, 0},       {255, 255, 255, 255}, {12, 200, 77, 200},
                               {128, 64, 32, 128}, {1, 0, 2, 3},         {242, 242, 247, 255}};
  const uint8_t varied[] = {255, 0, 128, 1, 254, 255, 255, 64};
  constexpr int kColours = int(std::size(colours)), kPixels = int(std::size(pixels));
  constexpr int kSentinel = 3;  // pixels after the run, which must stay
  for (int n = 1; n <= 17; ++n) {
    for (int offset = 0; offset < kColours; ++offset) {
      for (bool full : {true, false}) {
        const size_t count = size_t(n);
        std::vector<PremulColor> colors(count);
        std::vector<uint8_t> coverage(count), row((count + kSentinel) * 4);
        for (int i = 0; i < n; ++i) {
          colors[size_t(i)] = colours[(offset + i) % kColours];
          coverage[size_t(i)] = full ? 255 : varied[(offset + i) % std::size(varied)];
        }
        for (int i = 0; i < n + kSentinel; ++i) std::memcpy(&row[size_t(i) * 4], pixels[(offset + 2 * i) % kPixels], 4);
        for (bool bgra : {false, true}) {
          std::vector<uint8_t> want = row;
          colorsOverRow8888(want.data(), colors.data(), coverage.data(), n, bgra, lanes::Target::kScalar);
          ASSERT_TRUE(std::equal(want.begin() + n * 4, want.end(), row.begin() + n * 4));
          for (lanes::Target lanes : vectorTargets()) {
            std::vector<uint8_t> got = row;
            colorsOverRow8888(got.data(), colors.data(), coverage.data(), n, bgra, lanes);
            EXPECT_EQ(got, want) << "n " << n << " offset " << offset << " full " << full << " bgra " << bgra << " "
                                 << lanes::targetName(lanes);
          }
        }
      }
    }
  }
}

// A program's raw colours onto fully covered pixels give the bytes of its clamped colours
// (alpha to 0…1, channels to 0…alpha, as the runtime shader clamps them: min and max as the
// lanes define them, so a NaN clamps as it does there) over the same pixels, or in the source
// mode the blend rows' bytes for them, on every target, opaque runs and mixed ones, from every
// start within a register.
TEST(PixelRowsTest, ProgramColoursOverPixelsAreTheirClampedColoursOver) {
  constexpr float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float colours[][4] = {
      {0.2f, 0.5f, 0.7f, 1},
      {1, 1, 1, 1},
      {0, 0, 0, 1},
      {0.25f, 0.1f, 0.5f, 0.5f},
      {0.9f, 0.1f, 0.3f, 0.4f},
      {-0.2f, 1.3f, 0.5f, 0.8f},
      {0.3f, 0.2f, 0.1f, 1.7f},
      {0.3f, 0.2f, 0.1f, -0.5f},
      {1, 1, 1, 0},
      {-0.f, 0, -0.f, -0.f},
      {inf, 0.5f, -inf, 1},
      {nan, 0.5f, 0.2f, 1},
      {0.5f, 0.5f, 0.5f, nan},
      {127.5f / 255, 0.5f / 255, 254.5f / 255, 1},
  };
  const uint8_t pixels[][4] = {{0, 0, 0, 0}, {255, 255, 255, 255}, {12, 200, 77, 200}, {128, 64, 32, 128}};
  constexpr int kColours = int(std::size(colours));
  auto clamp = [](const float* v, PremulColor* out) {
    const auto lo = [](float a, float b) { return a < b ? a : b; };
    const auto hi = [](float a, float b) { return a > b ? a : b; };
    const float a = hi(0.f, lo(1.f, v[3]));
    *out = {hi(0.f, lo(a, v[0])), hi(0.f, lo(a, v[1])), hi(0.f, lo(a, v[2])), hi(0.f, lo(a, v[3]))};
  };
  // Runs of one colour (opaque registers take the opaque path), then every colour in turn.
  std::vector<float> raw;
  for (int c = 0; c < kColours; ++c)
    for (int i = 0; i < 9; ++i) raw.insert(raw.end(), colours[c], colours[c] + 4);
  for (int i = 0; i < 4 * kColours; ++i) raw.insert(raw.end(), colours[i % kColours], colours[i % kColours] + 4);
  const int n = int(raw.size() / 4);
  std::vector<PremulColor> clamped(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) clamp(&raw[size_t(i) * 4], &clamped[size_t(i)]);
  std::vector<uint8_t> row(static_cast<size_t>(n) * 4), full(static_cast<size_t>(n), 255);
  for (int i = 0; i < n; ++i) std::memcpy(&row[size_t(i) * 4], pixels[(i / 3) % std::size(pixels)], 4);
  std::vector<lanes::Target> targets = vectorTargets();
  targets.push_back(lanes::Target::kScalar);
  for (int start = 0; start < 4; ++start) {
    for (auto [bgra, src] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
      std::vector<uint8_t> want = row;
      if (src)
        blendRowKernels(lanes::Target::kScalar)
            .blendRow(int(gfx::BlendMode::kSrc), &clamped[size_t(start)].r, 4, &want[size_t(start) * 4], nullptr,
                      n - start, bgra);
      else
        colorsOverRow8888(&want[size_t(start) * 4], &clamped[size_t(start)], full.data(), n - start, bgra,
                          lanes::Target::kScalar);
      for (lanes::Target lanes : targets) {
        std::vector<uint8_t> got = row;
        clampedColorsOverRow8888(&got[size_t(start) * 4], &raw[size_t(start) * 4], n - start, bgra, src, lanes);
        for (int i = 0; i < n; ++i)
          ASSERT_EQ(std::memcmp(&got[size_t(i) * 4], &want[size_t(i) * 4], 4), 0)
              << "pixel " << i << " start " << start << " bgra " << bgra << " src " << src << " "
              << lanes::targetName(lanes) << " got " << int(got[size_t(i) * 4]) << "," << int(got[size_t(i) * 4 + 1])
              << "," << int(got[size_t(i) * 4 + 2]) << "," << int(got[size_t(i) * 4 + 3]) << " want "
              << int(want[size_t(i) * 4]) << "," << int(want[size_t(i) * 4 + 1]) << "," << int(want[size_t(i) * 4 + 2])
              << "," << int(want[size_t(i) * 4 + 3]);
      }
    }
  }
}

// A program's colours as rows of channels, a float a pixel (as its lanes hold them), give the
// bytes of the same colours a pixel at a time, on every target, in both channel orders,
// source-over and source, over pixels with content: colours opaque, under 1, of alpha 0, above
// 1, negative and not numbers, in runs of one colour and mixed, at every row length to three
// registers and a short tail, so each register's opaque test and each short tail are met.
TEST(PixelRowsTest, ProgramChannelRowsGiveTheBytesOfTheirColoursOver) {
  constexpr float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float colours[][4] = {
      {0.2f, 0.5f, 0.7f, 1},     {0.25f, 0.1f, 0.5f, 0.5f}, {1, 1, 1, 0},
      {-0.2f, 1.3f, 0.5f, 0.8f}, {0.3f, 0.2f, 0.1f, 1.7f},  {0.3f, 0.2f, 0.1f, -0.5f},
      {-0.f, 0, -0.f, -0.f},     {inf, 0.5f, -inf, 1},      {nan, 0.5f, 0.2f, 1},
      {0.5f, 0.5f, 0.5f, nan},   {0.9f, 0.1f, 0.3f, 0.4f},  {1, 1, 1, 1},
  };
  constexpr int kColours = int(std::size(colours));
  // Runs of the opaque colour, then the colours in turn: each length's row is a prefix.
  std::vector<float> raw;
  for (int i = 0; i < 24; ++i) raw.insert(raw.end(), colours[0], colours[0] + 4);
  for (int i = 0; i < 3 * kColours; ++i) raw.insert(raw.end(), colours[i % kColours], colours[i % kColours] + 4);
  const int total = int(raw.size() / 4);
  std::vector<float> planes[4];
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < total; ++i) planes[c].push_back(raw[size_t(i) * 4 + size_t(c)]);
  std::vector<uint8_t> row(size_t(total) * 4);
  for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 53 % 256);
  std::vector<lanes::Target> targets = vectorTargets();
  targets.push_back(lanes::Target::kScalar);
  for (const int from : {0, 24}) {
    for (int n = 1; from + n <= total && n <= 3 * 8 + 5; ++n) {
      const float* const channels[4] = {&planes[0][size_t(from)], &planes[1][size_t(from)], &planes[2][size_t(from)],
                                        &planes[3][size_t(from)]};
      for (auto [bgra, src] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
        std::vector<uint8_t> want = row;
        clampedColorsOverRow8888(&want[size_t(from) * 4], &raw[size_t(from) * 4], n, bgra, src, lanes::Target::kScalar);
        for (lanes::Target lanes : targets) {
          std::vector<uint8_t> got = row;
          clampedChannelsOverRow8888(&got[size_t(from) * 4], channels, n, bgra, src, lanes);
          ASSERT_EQ(got, want) << "from " << from << " length " << n << " bgra " << bgra << " src " << src << " "
                               << lanes::targetName(lanes);
        }
      }
    }
  }
}

// Texel rows in integers give the float colour row's bytes: every texel channel, texel alpha
// and pixel channel at full coverage (including channels above their alpha, which clamp), and
// partial coverage, in both channel orders and both lanes; texels are read through their
// offsets (repeated and out of order, as clamped and flipped columns give them).
TEST(PixelRowsTest, TexelRowsMatchTheirFloatColours) {
  constexpr float k = 1.f / 255.f;
  std::vector<uint8_t> texels(256 * 4);
  std::vector<int32_t> offsets(256);
  std::vector<PremulColor> colors(256);
  std::vector<uint8_t> full(256, 255), partial(256);
  for (int i = 0; i < 256; ++i) partial[size_t(i)] = uint8_t(i % 3 == 0 ? 255 : (i * 37) % 256);
  for (int ta = 0; ta < 256; ++ta) {
    for (int i = 0; i < 256; ++i) {
      // Texel i: channels t, (255 − t) mod 255 and t / 2 (t the column) under alpha ta;
      // texel 0 is empty when ta is.
      const uint8_t t[4] = {uint8_t(i), uint8_t((255 - i) % 255), uint8_t(i / 2), uint8_t(ta)};
      std::memcpy(&texels[size_t(i) * 4], t, 4);
      offsets[size_t(i)] = (i * 97 % 256) * 4;
    }
    std::vector<uint8_t> inOrder(256 * 4);  // the same texels side by side
    for (int i = 0; i < 256; ++i) {
      const uint8_t* t = &texels[size_t(offsets[size_t(i)])];
      colors[size_t(i)] = {t[0] * k, t[1] * k, t[2] * k, t[3] * k};
      std::memcpy(&inOrder[size_t(i) * 4], t, 4);
    }
    for (int shift = 0; shift < 256; ++shift) {
      // Pixel i's channels: over the shifts, each meets every value with its texel's.
      std::vector<uint8_t> pixels(256 * 4);
      for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 4; ++c) pixels[size_t(i) * 4 + c] = uint8_t((i * 131 + shift + c * 61) % 256);
      for (const auto* coverage : {&full, &partial}) {
        if (coverage == &partial && shift % 37 != 0) continue;
        for (bool bgra : {false, true}) {
          std::vector<uint8_t> want = pixels;
          colorsOverRow8888(want.data(), colors.data(), coverage->data(), 256, bgra, lanes::Target::kScalar);
          for (lanes::Target lanes : lanes::supportedTargets()) {
            for (bool neighbours : {false, true}) {
              std::vector<uint8_t> got = pixels;
              if (neighbours)
                texelsOverRow8888(got.data(), inOrder.data(), nullptr, coverage->data(), 256, bgra, lanes);
              else texelsOverRow8888(got.data(), texels.data(), offsets.data(), coverage->data(), 256, bgra, lanes);
              ASSERT_EQ(got, want) << "alpha " << ta << " shift " << shift << " bgra " << bgra
                                   << (coverage == &full ? " full" : " partial") << " " << lanes::targetName(lanes)
                                   << (neighbours ? " neighbours" : " offsets");
            }
          }
        }
      }
    }
  }
}

// The scalar pixels against their formulas on hand-worked values.
TEST(PixelRowsTest, RowsFollowTheirFormulas) {
  struct Case {
    uint8_t colour[4];
    uint8_t pixel[4];
    uint8_t coverage;
    bool src;
    uint8_t want[4];
  };
  const Case cases[] = {
      {{10, 200, 30, 255}, {1, 2, 3, 4}, 255, false, {10, 200, 30, 255}},  // opaque, full: the colour
      {{10, 200, 30, 255}, {1, 2, 3, 4}, 0, false, {1, 2, 3, 4}},          // no coverage: the pixel
      // half-transparent colour at half coverage: c·k/255 + p·(255 − a·k/255)/255
      {{64, 0, 64, 128}, {200, 100, 0, 255}, 128, false, {32 + 150, 75, 32, 64 + 191}},
      {{255, 0, 0, 255}, {0, 0, 255, 255}, 51, true, {51, 0, 204, 255}},               // source mixes by coverage
      {{250, 250, 250, 200}, {255, 255, 255, 255}, 255, false, {255, 255, 255, 255}},  // clamps at 255
  };
  for (const Case& c : cases) {
    for (lanes::Target lanes : lanes::supportedTargets()) {
      // Five pixels so the vector lanes and the scalar tail both see the case.
      std::vector<uint8_t> px, cov(5, c.coverage);
      for (int i = 0; i < 5; ++i) px.insert(px.end(), c.pixel, c.pixel + 4);
      uniformRow8888(px.data(), c.colour, cov.data(), 5, c.src, lanes);
      for (int i = 0; i < 5; ++i)
        EXPECT_EQ(std::vector<uint8_t>(px.begin() + i * 4, px.begin() + i * 4 + 4),
                  std::vector<uint8_t>(c.want, c.want + 4))
            << "pixel " << i << " coverage " << int(c.coverage);
    }
  }
  // A shadow of alpha 255 tinted half-grey under a half-covering source.
  const uint8_t tint[4] = {128, 128, 128, 255}, src[8] = {100, 0, 0, 128, 0, 0, 0, 0}, shadow[2] = {255, 255};
  for (lanes::Target lanes : lanes::supportedTargets()) {
    uint8_t out[8];
    shadowUnderRow(out, src, shadow, tint, 2, lanes);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{164, 64, 64, 255, 128, 128, 128, 255}));
  }
}

// A fill sets exactly its count of pixels on every target, whatever part of a register the
// count leaves over, and leaves the bytes past it alone.
TEST(PixelRowsTest, FillsSetTheirPixelsAndNoMore) {
  const uint8_t colour[4] = {10, 200, 30, 250};
  for (int n : {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 33, 1170}) {
    for (lanes::Target lanes : lanes::supportedTargets()) {
      SCOPED_TRACE(testing::Message() << "n " << n << " " << lanes::targetName(lanes));
      std::vector<uint8_t> px(size_t(n + 3) * 4, 7);
      fillRow8888(px.data(), colour, n, lanes);
      for (int i = 0; i < n + 3; ++i)
        EXPECT_EQ(std::vector<uint8_t>(px.begin() + i * 4, px.begin() + i * 4 + 4),
                  i < n ? std::vector<uint8_t>(colour, colour + 4) : std::vector<uint8_t>(4, 7))
            << "pixel " << i;
    }
  }
}

// A row's pixel centres through a map: every target gives the map's values bit for bit, for
// maps that scale, skew and move by fractions, rows from negative x and from beyond 2²⁴ (where
// the centres round), and counts on either side of a register's points.
TEST(PixelRowsTest, MappedRowCentresAreTheMapsValuesOnEveryTarget) {
  const struct {
    float m[6];
    float py;
  } maps[] = {{{1, 0, 0, 0, 1, 0}, 7.5f},
              {{1.f / 3, 0, -2.25f, 0, 0.5f, 0.125f}, 11.5f},
              {{0.8f, -0.6f, 13.7f, 0.6f, 0.8f, -4.1f}, 299.5f},
              {{-2.5f, 1e-3f, 1e6f, 3e-7f, -1, 0.3f}, -0.5f}};
  const int starts[] = {-37, 0, 5, 16777200};
  const int counts[] = {0, 1, 3, 7, 8, 9, 15, 16, 17, 33, 256};
  std::vector<lanes::Target> targets = vectorTargets();
  targets.push_back(lanes::Target::kScalar);
  for (const auto& map : maps) {
    const float* m = map.m;
    const float uy = m[1] * map.py, vy = m[4] * map.py;
    for (const int x : starts) {
      for (const int count : counts) {
        std::vector<float> want(size_t(count) * 2);
        for (int i = 0; i < count; ++i) {
          const float px = float(x + i) + 0.5f;
          want[size_t(i) * 2] = m[0] * px + uy + m[2];
          want[size_t(i) * 2 + 1] = m[3] * px + vy + m[5];
        }
        for (lanes::Target target : targets) {
          // One float past the row shows nothing is written beyond it.
          std::vector<float> got(size_t(count) * 2 + 1, -1.f);
          mappedRowCentres(got.data(), x, count, m, uy, vy, target);
          EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0)
              << lanes::targetName(target) << " x " << x << " count " << count << " map " << m[0];
          EXPECT_EQ(got.back(), -1.f) << lanes::targetName(target) << " count " << count;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarvo::raster
