/*
 * Turns PNG bytes carrying nine-patch chunks into a record and draws that record as a stretched
 * lattice. Loading walks the chunks first and decodes the image second, and the record goes back
 * to empty if either step fails. Drawing rebuilds the lattice from the record's divisions and
 * colours on each call and lets the canvas scale it, so it needs a loaded image and a positive
 * density. Picking a density and scaling single lengths are stand-alone helpers, and nothing here
 * keeps state between calls.
 */
#include "layout/box/nine_patch.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "gfx/lattice.h"

namespace tarvo::render::box {
namespace {

std::uint32_t bigEndian32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::int32_t littleEndian32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                                   (std::uint32_t(p[3]) << 24));
}
std::int32_t signedBigEndian32(const std::uint8_t* p) { return static_cast<std::int32_t>(bigEndian32(p)); }

// Casting an out-of-range double to an integer is undefined in C++, so values beyond either end,
// infinities included, stop at that end and NaN becomes 0.
std::int32_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (v <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

}  // namespace

int pickNinePatchDensity(NinePatchTable table, std::int32_t dpi) {
  int best = 0;
  const std::int64_t target = dpi;
  for (int i = 1; i < kNinePatchDensities; ++i) {
    const std::int64_t a = table[best].density, b = table[i].density;
    // Between equal densities the earlier entry stays only while the target is below them;
    // otherwise the later one replaces it.
    if (a == b) {
      if (!(target < a)) best = i;
      continue;
    }
    const std::int64_t h = std::max(a, b), l = std::min(a, b);
    // The smaller density wins if it already reaches the target or falls only a little short. With
    // 160 and 240, a target of 170 gives 28900 < 150 · 240 = 36000 and picks 160; a target of 200
    // gives 40000 against 120 · 240 = 28800 and picks 240.
    const bool smaller = target < h && (l >= target || target * target < (2 * l - target) * h);
    const std::int64_t chosen = smaller ? l : h;
    best = chosen == a ? best : i;
  }
  return best;
}

bool readNinePatchChunks(const std::uint8_t* data, std::size_t size, NinePatchRecord& record) {
  if (data == nullptr || size < 20) return false;
  bool ninePatch = false;
  // The first chunk follows the 8-byte PNG signature. Length, type and checksum take 12 bytes
  // around each body, so the walk advances by at least 12 and must end.
  std::size_t at = 8;
  while (at + 12 <= size) {
    // Kept in 64 bits so that adding a length near the 32-bit maximum cannot wrap and pass the
    // bounds check below.
    const std::uint64_t length = bigEndian32(data + at);
    if (at + 12 + length > size) return false;
    const std::uint8_t* type = data + at + 4;
    const std::uint8_t* body = data + at + 8;
    if (std::memcmp(type, "npTc", 4) == 0 && length >= 32) {
      // A second chunk would add another set of divisions to the first.
      if (ninePatch) return false;
      // Each count is one byte, so the three lists hold at most 765 values; their space is checked
      // before any is read.
      const std::uint32_t xCount = body[1], yCount = body[2], colorCount = body[3];
      if (length < 32 + 4 * std::uint64_t(xCount + yCount + colorCount)) return false;
      record.padLeft = signedBigEndian32(body + 12);
      record.padRight = signedBigEndian32(body + 16);
      record.padTop = signedBigEndian32(body + 20);
      record.padBottom = signedBigEndian32(body + 24);
      const std::uint8_t* values = body + 32;
      for (std::uint32_t i = 0; i < xCount; ++i, values += 4) record.xDivs.push_back(signedBigEndian32(values));
      for (std::uint32_t i = 0; i < yCount; ++i, values += 4) record.yDivs.push_back(signedBigEndian32(values));
      for (std::uint32_t i = 0; i < colorCount; ++i, values += 4) record.colors.push_back(signedBigEndian32(values));
      ninePatch = true;
    } else if (std::memcmp(type, "npLb", 4) == 0 && length == 16) {
      // These four values are little-endian, unlike the chunk lengths and the nine-patch body.
      record.boundsLeft = littleEndian32(body);
      record.boundsTop = littleEndian32(body + 4);
      record.boundsRight = littleEndian32(body + 8);
      record.boundsBottom = littleEndian32(body + 12);
    }
    at += 12 + length;
  }
  return ninePatch;
}

bool loadNinePatch(const NinePatchAsset& asset, NinePatchRecord& record, const PngDecoder& decode) {
  // The chunk reader appends to the lists, so divisions left from an earlier load would mix with
  // the new ones.
  record = NinePatchRecord{};
  if (!readNinePatchChunks(asset.data, asset.size, record)) {
    record = NinePatchRecord{};
    return false;
  }
  // An empty decoder counts as a failed decode, and the divisions already read are then discarded
  // too.
  gfx::Ref<gfx::Image> image = decode ? decode(asset.data, asset.size) : nullptr;
  if (!image) {
    record = NinePatchRecord{};
    return false;
  }
  record.image = std::move(image);
  record.density = asset.density;
  return true;
}

std::int32_t scaleForDensity(std::int32_t v, std::int32_t dpi, std::int32_t density) {
  if (v == 0) return 0;
  const float product = static_cast<float>(std::int64_t(v) * std::int64_t(dpi));
  // For v = 3, dpi 240 and density 320 this is floor(2.25 + 0.5) = 2. For v = 1, dpi 160 and
  // density 640 it is floor(0.75) = 0, which the last line raises to 1.
  const std::int32_t r = saturate(std::floor(product / static_cast<float>(density) + 0.5f));
  if (r != 0) return r;
  return v > 0 ? 1 : -1;
}

gfx::Lattice ninePatchLattice(const NinePatchRecord& record) {
  gfx::Lattice lattice;
  if (!record.image) return lattice;
  const int width = record.image->width(), height = record.image->height();
  lattice.xDivs.assign(record.xDivs.begin(), record.xDivs.end());
  lattice.yDivs.assign(record.yDivs.begin(), record.yDivs.end());
  if (!lattice.xDivs.empty() && lattice.xDivs.back() == width) lattice.xDivs.pop_back();
  if (!lattice.yDivs.empty() && lattice.yDivs.back() == height) lattice.yDivs.pop_back();
  const std::size_t xCount = lattice.xDivs.size(), yCount = lattice.yDivs.size();
  const bool fx = xCount > 0 && lattice.xDivs[0] == 0;
  const bool fy = yCount > 0 && lattice.yDivs[0] == 0;
  // A division at 0 leaves the lattice's first row or column empty, and the record gives no
  // colours for it. With xDivs {0, 20} and yDivs {10, 20}, inside the image, 2 × 3 = 6 colours are
  // expected for a 3 × 3 grid.
  const std::size_t rowsGiven = yCount == 0 ? 1 : yCount + (fy ? 0 : 1);
  const std::size_t columnsGiven = xCount == 0 ? 1 : xCount + (fx ? 0 : 1);
  // On a count mismatch the divisions still apply, just without cell types.
  if (record.colors.empty() || record.colors.size() != rowsGiven * columnsGiven) return lattice;
  const std::size_t columns = xCount + 1, rows = yCount + 1;
  std::vector<gfx::Lattice::RectType> types(columns * rows, gfx::Lattice::RectType::kDefault);
  std::vector<gfx::Color> colors(columns * rows, 0);
  bool any = false;
  std::size_t next = 0;
  // Starting past the empty first row and column makes the loops visit exactly as many cells as
  // there are colours, so next stays in range.
  for (std::size_t row = fy ? 1 : 0; row <= yCount && row < rows; ++row) {
    for (std::size_t column = fx ? 1 : 0; column <= xCount && column < columns; ++column) {
      const std::int32_t color = record.colors[next++];
      if (color == 1) continue;
      any = true;
      if (color == 0) {
        types[row * columns + column] = gfx::Lattice::RectType::kTransparent;
      } else {
        types[row * columns + column] = gfx::Lattice::RectType::kFixedColor;
        colors[row * columns + column] = static_cast<gfx::Color>(color);
      }
    }
  }
  if (!any) return lattice;
  lattice.rectTypes = std::move(types);
  lattice.colors = std::move(colors);
  return lattice;
}

void drawNinePatch(gfx::Canvas& canvas, const NinePatchRecord& record, std::int32_t dpi, std::int32_t left,
                   std::int32_t top, std::int32_t right, std::int32_t bottom, const gfx::Paint& paint) {
  if (!record.image || record.density <= 0) return;
  const gfx::Lattice lattice = ninePatchLattice(record);
  const float s = static_cast<float>(dpi) / static_cast<float>(record.density);
  const float l = static_cast<float>(left), t = static_cast<float>(top);
  // The size is divided by s because the canvas multiplies it back. At s = 1.5 a width of 100
  // becomes 67 units, so the drawn edge can miss the requested one by a fraction of a pixel.
  const float r = l + std::floor(static_cast<float>(std::int64_t(right) - left) / s + 0.5f);
  const float b = t + std::floor(static_cast<float>(std::int64_t(bottom) - top) / s + 0.5f);
  canvas.save();
  // The two translations around the scale keep the top-left corner in place while everything else
  // grows from it.
  canvas.translate(l, t);
  canvas.scale(s, s);
  canvas.translate(-l, -t);
  canvas.drawImageLattice(record.image.get(), lattice, gfx::Rect::makeLTRB(l, t, r, b), gfx::FilterMode::kLinear,
                          &paint);
  canvas.restore();
}

}  // namespace tarvo::render::box
