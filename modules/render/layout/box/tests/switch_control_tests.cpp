// The switch control's logic: density buckets, the nine-patch chunk reader over crafted PNGs,
// lengths scaled between densities, the lattice a record draws with and the integer layout.
#include "layout/box/nine_patch.h"
#include "layout/box/switch_control.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/lattice.h"
#include "gfx/op_log_canvas.h"

namespace tarvo::render::box {
namespace {

// The entries rise in density and set nothing else, so they serve for picking a bucket and also as
// assets without bytes in the last test.
const NinePatchAsset kDensities[kNinePatchDensities] = {{160}, {240}, {320}, {480}, {640}};

TEST(SwitchDensity, ScaleGivesDpiAndTheNearestBucket) {
  struct Case {
    double scale;
    std::int32_t dpi, picked;
  };
  // The dpi is scale x 160, rounded. Between two buckets the smaller stays while dpi squared is
  // below (2 x smaller - dpi) x larger. At 400, 160000 is above (640 - 400) x 480 = 115200, so 480
  // is picked; at 250, 62500 is below (480 - 250) x 320 = 73600, so 240 is kept. Outside the range
  // the end buckets answer: 80 gives 160 and 1600 gives 640.
  const Case
      cases[] =
          {
              {1, 160, 160},  {2, 320, 320},    {2.5, 400, 480},      {1.25, 200, 240},
              {0.5, 80, 160}, {1.75, 280, 320}, {1.5625, 250, 240},   {3, 480, 480},
              {4, 640, 640},  {10, 1600, 640},  {2.003125, 321, 320},  // 321^2 < (640 - 321) x 480 keeps the smaller
          };
  for (const Case& c : cases) {
    const std::int32_t dpi = switchDpi(c.scale);
    EXPECT_EQ(dpi, c.dpi) << c.scale;
    EXPECT_EQ(kDensities[pickNinePatchDensity(kDensities, dpi)].density, c.picked) << c.scale;
  }
  // 1e30 x 160 does not fit 32 bits, so the dpi stops at the largest value instead of overflowing.
  EXPECT_EQ(switchDpi(1e30), INT32_MAX);
  EXPECT_EQ(switchDpi(0.003125), 1);  // 0.5 rounds away from zero
}

TEST(SwitchDensity, EqualDensitiesKeepTheFirstOnlyBelowThem) {
  // Entries 1 and 2 are both 240, so these checks compare the index picked; the density alone
  // could not tell them apart. A dpi of 200 lands on the first of the two and an exact 240 on the
  // second.
  const NinePatchAsset twice[kNinePatchDensities] = {{160}, {240}, {240}, {480}, {640}};
  EXPECT_EQ(pickNinePatchDensity(twice, 200), 1);
  EXPECT_EQ(pickNinePatchDensity(twice, 240), 2);
}

TEST(SwitchDensity, LengthsScaleToWholePixelsNeverToZero) {
  struct Case {
    std::int32_t v, dpi, density, expected;
  };
  // The length is v x dpi / density, rounded by adding a half and taking the floor: 81 x 400 / 480
  // = 67.5 gives 68. A length that would round to 0 becomes 1 or -1 by its sign, as 1 x 160 / 640
  // = 0.25 gives 1, while a true 0 stays 0.
  const Case cases[] = {
      {0, 160, 640, 0}, {1, 160, 640, 1},   {-1, 160, 640, -1}, {2, 160, 640, 1},
      {6, 160, 640, 2}, {11, 400, 480, 9},  {81, 400, 480, 68}, {48, 400, 480, 40},
      {7, 320, 320, 7}, {27, 480, 160, 81}, {-6, 160, 640, -1},  // floor(-1.5 + 0.5)
  };
  for (const Case& c : cases)
    EXPECT_EQ(scaleForDensity(c.v, c.dpi, c.density), c.expected) << c.v << " at " << c.dpi << "/" << c.density;
}

// A PNG made of chunks: the signature, then each chunk's length, type, data and a checksum.
struct Chunk {
  std::string type;
  std::vector<std::uint8_t> data;
  // Any value from 0 up is written as it stands, while the bytes that follow are still those of
  // data. It is 64 bits wide so that 0xffffffff can be told from -1.
  std::int64_t length = -1;  // the length field when it should lie
};
std::vector<std::uint8_t> png(const std::vector<Chunk>& chunks) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (const Chunk& c : chunks) {
    const std::uint32_t length = c.length < 0 ? std::uint32_t(c.data.size()) : std::uint32_t(c.length);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(length >> shift));
    out.insert(out.end(), c.type.begin(), c.type.end());
    out.insert(out.end(), c.data.begin(), c.data.end());
    // The checksum is four zero bytes. Files built this way are read successfully below, so a
    // reader that began to verify checksums would need real ones here.
    out.insert(out.end(), 4, 0);
  }
  return out;
}
void bigEndian(std::vector<std::uint8_t>& out, std::int32_t v) {
  // Negative values are cast to unsigned first, so the shifts take the bytes of their two's
  // complement form.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(std::uint32_t(v) >> shift));
}
// Layout bounds are stored in this order, unlike the nine-patch chunk, whose numbers are
// big-endian.
void littleEndian(std::vector<std::uint8_t>& out, std::int32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(std::uint8_t(std::uint32_t(v) >> shift));
}
// padding in the chunk's order: left, right, top, bottom.
Chunk ninePatch(const std::vector<std::int32_t>& xs, const std::vector<std::int32_t>& ys,
                const std::vector<std::int32_t>& colors, std::array<std::int32_t, 4> padding) {
  // The lists' sizes are single bytes, so a list here can hold at most 255 values.
  Chunk c{"npTc", {1, std::uint8_t(xs.size()), std::uint8_t(ys.size()), std::uint8_t(colors.size())}};
  // Filler for fields the tests don't check; a reader that took padding from the wrong offset
  // would get 0xeeeeeeee instead of a small number.
  c.data.insert(c.data.end(), 8, 0xee);
  for (std::int32_t v : padding) bigEndian(c.data, v);
  // These four bytes complete the fixed part: 4 + 8 + 16 + 4 = 32. The x divisions, y divisions
  // and colours follow from byte 32.
  c.data.insert(c.data.end(), 4, 0xee);
  for (const auto* list : {&xs, &ys, &colors})
    for (std::int32_t v : *list) bigEndian(c.data, v);
  return c;
}
Chunk layoutBounds(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
  Chunk c{"npLb", {}};
  for (std::int32_t v : {l, t, r, b}) littleEndian(c.data, v);
  return c;
}
// Thirteen zero bytes are enough, because the chunk reader passes over the header without needing
// a real image size.
const Chunk kHeader{"IHDR", std::vector<std::uint8_t>(13, 0)};
const Chunk kEnd{"IEND", {}};
// 4 + 4 divisions and 9 colours make 17 values, so the chunk's data is 32 + 17 x 4 = 100 bytes.
const Chunk kThumb = ninePatch({0, 2, 25, 27}, {0, 2, 25, 27}, {0, 1, 0, 1, 1, 1, 0, 1, 0}, {4, 5, 6, 7});

// Reads from an allocation of exactly the data's size, so the sanitizer sees any read past it.
bool read(const std::vector<std::uint8_t>& bytes, NinePatchRecord& record) {
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size()]);
  // An empty vector may give a null data pointer, which memcpy must not be handed even for zero
  // bytes.
  if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
  return readNinePatchChunks(exact.get(), bytes.size(), record);
}

TEST(NinePatchChunks, ReadsPaddingDivisionsColoursAndBounds) {
  NinePatchRecord r;
  // An unrelated chunk must be stepped over, and the bounds may come before the nine-patch chunk.
  // The -3 and 1000000 show that bounds are read as signed numbers and kept without a limit.
  ASSERT_TRUE(read(
      png({kHeader, Chunk{"npOl", std::vector<std::uint8_t>(21, 3)}, layoutBounds(4, -3, 2, 1000000), kThumb, kEnd}),
      r));
  EXPECT_EQ(r.xDivs, (std::vector<std::int32_t>{0, 2, 25, 27}));
  EXPECT_EQ(r.yDivs, (std::vector<std::int32_t>{0, 2, 25, 27}));
  EXPECT_EQ(r.colors, (std::vector<std::int32_t>{0, 1, 0, 1, 1, 1, 0, 1, 0}));
  // Padding comes left, right, top, bottom in the chunk.
  EXPECT_EQ((std::array{r.padLeft, r.padTop, r.padRight, r.padBottom}), (std::array{4, 6, 5, 7}));
  EXPECT_EQ((std::array{r.boundsLeft, r.boundsTop, r.boundsRight, r.boundsBottom}), (std::array{4, -3, 2, 1000000}));
}

TEST(NinePatchChunks, BrokenFilesFailWithoutReadingPastTheData) {
  Chunk shortNinePatch = kThumb;
  shortNinePatch.data.resize(31);  // not a nine-patch chunk at all
  // The chunk's counts still announce 4 + 4 + 9 = 17 values, but its bytes end after the eleventh.
  Chunk countsTooLarge = kThumb;
  countsTooLarge.data.resize(32 + 4 * 11);  // 12 values given, 11 present
  // One byte too many makes the data and its checksum end one byte past the file, as nothing
  // follows this chunk in its case.
  Chunk oversized = kThumb;
  oversized.length = std::int64_t(kThumb.data.size()) + 1;
  // Added to an offset in 32 bits, this length would wrap round to a small number and seem to fit.
  Chunk huge = kHeader;
  huge.length = 0xffffffff;
  Chunk shortBounds = layoutBounds(1, 2, 3, 4);
  shortBounds.data.resize(15);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool ok;
  };
  const std::vector<std::uint8_t> good = png({kHeader, kThumb, kEnd});
  const Case cases[] = {
      {"nothing", {}, false},
      {"19 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 19), false},
      {"no nine-patch chunk", png({kHeader, layoutBounds(1, 1, 1, 1), kEnd}), false},
      {"a nine-patch chunk shorter than 32 bytes", png({kHeader, shortNinePatch, kEnd}), false},
      {"counts larger than the chunk", png({kHeader, countsTooLarge, kEnd}), false},
      {"a chunk longer than the file", png({kHeader, oversized}), false},
      {"a length of 4 GiB", png({huge, kThumb}), false},
      {"two nine-patch chunks", png({kHeader, kThumb, kThumb, kEnd}), false},
      {"a bounds chunk of 15 bytes is not read", png({kHeader, shortBounds, kThumb, kEnd}), true},
      {"a good file", good, true},
  };
  for (const Case& c : cases) {
    NinePatchRecord r;
    EXPECT_EQ(read(c.bytes, r), c.ok) << c.what;
    // Neither good case has a complete bounds chunk. The short one still holds its first three
    // values whole, so a partial read would show here as a right bound of 3.
    if (c.ok) EXPECT_EQ(r.boundsRight, 0) << c.what;
  }
  // Every cut of a good file: the cuts inside the nine-patch chunk fail, the walk stops
  // quietly where no further chunk header fits.
  const std::size_t ninePatchEnd = 8 + 12 + kHeader.data.size() + 12 + kThumb.data.size();
  // The end is at 8 + 25 + 112 = 145 bytes of 157, with the nine-patch chunk's checksum counted.
  // Cuts of 0 to 144 bytes fail, and those from 145 to the whole file succeed.
  for (std::size_t cut = 0; cut <= good.size(); ++cut) {
    NinePatchRecord r;
    const std::vector<std::uint8_t> bytes(good.begin(), good.begin() + cut);
    EXPECT_EQ(read(bytes, r), cut >= ninePatchEnd) << "cut at " << cut;
  }
}

TEST(NinePatchChunks, AFailedLoadLeavesNoImageAndStartsAgainFromEmptyLists) {
  NinePatchRecord record;
  const std::vector<std::uint8_t> bytes = png({kHeader, kThumb, kEnd});
  const NinePatchAsset asset{240, bytes.data(), std::uint32_t(bytes.size())};
  int decodes = 0;
  PngDecoder failing = [&](const std::uint8_t*, std::size_t) -> gfx::Ref<gfx::Image> {
    ++decodes;
    return nullptr;
  };
  EXPECT_FALSE(loadNinePatch(asset, record, failing));
  EXPECT_FALSE(record.image);
  EXPECT_TRUE(record.xDivs.empty());
  PngDecoder decoding = [&](const std::uint8_t*, std::size_t) {
    ++decodes;
    return gfx::Image::makeFromRGBA(27, 27, std::vector<std::uint8_t>(27 * 27 * 4, 255));
  };
  ASSERT_TRUE(loadNinePatch(asset, record, decoding));
  ASSERT_TRUE(loadNinePatch(asset, record, decoding));
  EXPECT_EQ(record.xDivs.size(), 4u);  // not appended twice
  EXPECT_EQ(record.density, 240);
  // One decode for the failed load and one for each good load: a record that already has an image
  // is decoded again.
  EXPECT_EQ(decodes, 3);
}

// Padding and layout bounds keep their defaults; tests that need them set them afterwards. The
// pixels are plain opaque white because these tests look at sizes and not at colours.
NinePatchRecord record(int width, int height, std::int32_t density, std::vector<std::int32_t> xs,
                       std::vector<std::int32_t> ys, std::vector<std::int32_t> colors) {
  NinePatchRecord r;
  r.image = gfx::Image::makeFromRGBA(width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 255));
  r.density = density;
  r.xDivs = std::move(xs);
  r.yDivs = std::move(ys);
  r.colors = std::move(colors);
  return r;
}

TEST(NinePatchLattice, DivisionsAndCellTypes) {
  using T = gfx::Lattice::RectType;
  constexpr T D = T::kDefault, X = T::kTransparent, F = T::kFixedColor;
  {
    // The thumb at 160: the last division is the edge and goes; the first is 0 (fx, fy).
    const gfx::Lattice l =
        ninePatchLattice(record(27, 27, 160, {0, 2, 25, 27}, {0, 2, 25, 27}, {0, 1, 0, 1, 1, 1, 0, 1, 0}));
    // Dropping 27 leaves three divisions and so four columns, the first of them empty because it
    // ends at 0. The nine colours fill the remaining 3x3 cells, where 0 gives a transparent cell
    // and 1 a default one; the empty first row and column are filled with default cells.
    EXPECT_EQ(l.xDivs, (std::vector<int>{0, 2, 25}));
    EXPECT_EQ(l.yDivs, (std::vector<int>{0, 2, 25}));
    EXPECT_EQ(l.rectTypes, (std::vector<T>{D, D, D, D, D, X, D, X, D, D, D, D, D, X, D, X}));
  }
  {
    // The track at 160: x divisions 10, 13 keep their first cell (no fx).
    const gfx::Lattice l = ninePatchLattice(record(24, 16, 160, {10, 13}, {0, 1, 15, 16}, {0, 0, 0, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(l.xDivs, (std::vector<int>{10, 13}));
    EXPECT_EQ(l.yDivs, (std::vector<int>{0, 1, 15}));
    // Three columns by four rows: the y divisions start at 0, so a row of default cells goes in
    // front of the three rows of colours.
    EXPECT_EQ(l.rectTypes, (std::vector<T>{D, D, D, X, X, X, D, D, D, X, X, X}));
  }
  {
    const gfx::Lattice l = ninePatchLattice(
        record(27, 27, 160, {0, 2, 25, 27}, {0, 2, 25, 27}, {0, 1, 0, 1, int32_t(0xff00ff00), 1, 0, 1, 0}));
    ASSERT_EQ(l.rectTypes.size(), 16u);
    // The middle of the 3x3 colours lands in row 2, column 2 of the 4x4 grid, index 2 x 4 + 2 =
    // 10. Its value is neither 0 nor 1, so the cell is painted in that colour.
    EXPECT_EQ(l.rectTypes[10], F);
    EXPECT_EQ(l.colors[10], 0xff00ff00u);
  }
  // Colours that don't fit the grid, or that all draw the image, give no cell types.
  EXPECT_TRUE(ninePatchLattice(record(27, 27, 160, {0, 2, 25, 27}, {0, 2, 25, 27}, {0, 1, 0})).rectTypes.empty());
  EXPECT_TRUE(ninePatchLattice(record(24, 16, 160, {10, 13}, {0, 1, 15, 16}, std::vector<std::int32_t>(9, 1)))
                  .rectTypes.empty());
}

TEST(NinePatchLattice, DrawScalesTheFixedRegionsByDpiOverDensity) {
  gfx::OpLogCanvas log(400, 400);
  gfx::Paint paint;
  const NinePatchRecord r = record(54, 54, 320, {0, 2, 52, 54}, {0, 2, 52, 54}, {0, 0, 0, 0, 1, 0, 0, 0, 0});
  drawNinePatch(log, r, 480, 10, 20, 91, 101, paint);
  // s = 1.5: the destination is 81 / 1.5 = 54 wide in the scaled space, so the fixed
  // centre keeps its 50 image pixels and the stretched edges their 2; only the centre cell
  // is drawn (the others are transparent).
  const std::vector<std::string>& lines = log.lines();
  ASSERT_EQ(lines.size(), 6u) << log.text();
  // rfind with position 0 tests for a prefix, so the rest of the logged line may change freely.
  EXPECT_EQ(lines[2].rfind("scale 1.5 1.5 |", 0), 0u);
  // The origin 10, 20 is not divided by the scale: the centre starts at 10 + 2 = 12 across and 20
  // + 2 = 22 down, and is 50 wide and high.
  EXPECT_EQ(lines[4].rfind("drawImageRect 54x54 [2 2 52 52] -> [12 22 62 72] linear", 0), 0u) << lines[4];
}

// The switch's images at one density, with their sizes, padding and layout bounds.
struct Images {
  NinePatchRecord track, thumb;
};
Images images160() {
  Images i{record(24, 16, 160, {10, 13}, {0, 1, 15, 16}, {}), record(27, 27, 160, {0, 2, 25, 27}, {0, 2, 25, 27}, {})};
  i.thumb.padLeft = i.thumb.padTop = i.thumb.padRight = i.thumb.padBottom = 4;
  i.thumb.boundsLeft = i.thumb.boundsTop = i.thumb.boundsRight = i.thumb.boundsBottom = 4;
  return i;
}
// No divisions or colours are given, since the layout works from the images' sizes, the padding
// and the bounds.
Images images(int trackW, int trackH, int thumbSize, std::int32_t density, std::int32_t pad) {
  Images i{record(trackW, trackH, density, {}, {}, {}), record(thumbSize, thumbSize, density, {}, {}, {})};
  i.thumb.padLeft = i.thumb.padTop = i.thumb.padRight = i.thumb.padBottom = pad;
  i.thumb.boundsLeft = i.thumb.boundsTop = i.thumb.boundsRight = i.thumb.boundsBottom = pad;
  return i;
}

TEST(SwitchLayout, WholePixelRectangles) {
  struct Case {
    const char* what;
    Images im;
    double width, height, scale, position;
    bool rtl;
    gfx::IRect track, thumb;
  };
  // At 160 the thumb's left edge is 18 - 4 = 14 when off, 14 + 19 = 33 when on, and 14 + 9.5 =
  // 23.5, rounded to 24, halfway. Right to left mirrors this in the 60 wide box: off is 60 - 41 =
  // 19 and on is 60 - 60 = 0. In the last case the box is 100 x 50 pixels and the thumb 68 high,
  // so it reaches from -9 to 59; rectangles are not cut to the box.
  const Case cases[] = {
      // S = 46, extra 4, start 18, travel 19: the thumb starts at start + padL - tpadL.
      {"160, off", images160(), 60, 40, 1, 0, false, {22, 11, 52, 30}, {14, 7, 41, 34}},
      {"160, half", images160(), 60, 40, 1, 0.5, false, {22, 11, 52, 30}, {24, 7, 51, 34}},
      {"160, on: moved by travel to the box's right edge",
       images160(),
       60,
       40,
       1,
       1,
       false,
       {22, 11, 52, 30},
       {33, 7, 60, 34}},
      {"160, right to left, off: at the right end", images160(), 60, 40, 1, 0, true, {8, 11, 38, 30}, {19, 7, 46, 34}},
      {"160, right to left, on: at the box's left edge",
       images160(),
       60,
       40,
       1,
       1,
       true,
       {8, 11, 38, 30},
       {0, 7, 27, 34}},
      {"320 at dpi 320", images(47, 32, 54, 320, 7), 60, 40, 2, 0.5, false, {40, 20, 106, 60}, {46, 13, 100, 67}},
      // 480 images at dpi 400: padding 11 -> 9, thumb 81 -> 68, track height 48 -> 40.
      {"480 at dpi 400", images(71, 48, 81, 480, 11), 40, 20, 2.5, 0, false, {0, 0, 82, 50}, {-18, -9, 50, 59}},
  };
  for (const Case& c : cases) {
    SwitchControl control;
    control.width = c.width;
    control.height = c.height;
    control.scale = c.scale;
    control.position = c.position;
    control.rightToLeft = c.rtl;
    // The scale goes in twice, as the control's own and as the dpi made from it, and the two must
    // agree.
    const SwitchLayout l = layoutSwitch(c.im.track, c.im.thumb, switchDpi(c.scale), control);
    EXPECT_EQ((std::array{l.track.left, l.track.top, l.track.right, l.track.bottom}),
              (std::array{c.track.left, c.track.top, c.track.right, c.track.bottom}))
        << c.what;
    EXPECT_EQ((std::array{l.thumb.left, l.thumb.top, l.thumb.right, l.thumb.bottom}),
              (std::array{c.thumb.left, c.thumb.top, c.thumb.right, c.thumb.bottom}))
        << c.what;
  }
}

TEST(SwitchLayout, RefusesWithoutCanvasSizesOrImages) {
  NinePatchRecord tracks[kNinePatchDensities], thumbs0[kNinePatchDensities], thumbs1[kNinePatchDensities];
  SwitchImages none{kDensities, {kDensities, kDensities}, tracks, {thumbs0, thumbs1}, {}};
  SwitchControl control;
  control.width = 60;
  control.height = 40;
  control.scale = 1;
  gfx::OpLogCanvas log(100, 100);
  EXPECT_EQ(paintSwitch(&log, control, none), 0);  // the assets hold no bytes
  EXPECT_EQ(paintSwitch(nullptr, control, none), 0);
  // The plus turns each lambda into a plain function pointer. Lambdas have types of their own, and
  // the loop's list needs a single one.
  for (auto spoil : {+[](SwitchControl& c) { c.width = 0; }, +[](SwitchControl& c) { c.height = -2; },
                     +[](SwitchControl& c) { c.scale = 0; }}) {
    // Each round spoils a fresh copy, so one bad field is tried at a time.
    SwitchControl bad = control;
    spoil(bad);
    EXPECT_EQ(paintSwitch(&log, bad, none), 0);
  }
  // A refusal must come before the first canvas call, so not even a save may be logged.
  EXPECT_TRUE(log.lines().empty()) << log.text();
}

}  // namespace
}  // namespace tarvo::render::box
