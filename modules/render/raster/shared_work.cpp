// The work that runs once over what all bands drew: a shared layer's filter and a backdrop.
#include "shared_work.h"

#include "band_renderer.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace tarvo::raster::detail {

// Three routes are tried in order: an output kept in the memo, the filter run on the 8888 bytes,
// then the filter run on floats. The first two leave their result in filteredBytes and set
// inBytes; the last fills filtered instead. Whichever wins, the layer's own pixels are given up,
// so nothing may read its target afterwards.
void filterLayer(Layer& layer, WorkerPool& pool, FilterMemo* memo) {
  const IRect& area = layer.target.area;
  const PixelFormat format = layer.target.format;
  const bool bytes = format == PixelFormat::kRGBA8888 || format == PixelFormat::kBGRA8888;
  const FilterRun run{*layer.paint.imageFilter,         layer.pixels.data(), layer.target.rowBytes, area,
                      format == PixelFormat::kBGRA8888, layer.matrix,        layer.visible};
  bool filtered = bytes && memo && memo->find(run, &layer.filteredBytes, layer.scratch);
  if (!filtered && bytes &&
      applyImageFilterBytes(run.filter, run.pixels, run.rowBytes, area, run.bgra, layer.matrix, layer.visible, &pool,
                            &layer.filteredBytes, layer.scratch)) {
    filtered = true;
    // run holds a bare pointer into layer.pixels, so the output has to be kept before those pixels
    // are moved away below.
    if (memo) memo->keep(run, layer.filteredBytes);
  }
  if (filtered) {
    layer.inBytes = true;
    if (layer.scratch) layer.scratch->give(std::move(layer.pixels));
    // Without a scratch pool this assignment is what drops the pixels; after a move it leaves the
    // vector plainly empty.
    layer.pixels = {};
    return;
  }
  FilterImage source = FilterImage::make(area);
  // Tasks take 16 rows each, rounded up: 40 rows make (40 + 15) / 16 = 3 tasks, and the min with
  // area.bottom stops the last one after 8 rows.
  const int rows = area.height(), chunk = 16;
  pool.run((rows + chunk - 1) / chunk, [&](int index, int) {
    for (int y = area.top + index * chunk; y < std::min(area.bottom, area.top + (index + 1) * chunk); ++y)
      for (int x = area.left; x < area.right; ++x)
        source.ref(x, y) = loadPixel(layer.target.format, layer.target.at(x, y));
  });
  layer.filtered = applyImageFilter(*layer.paint.imageFilter, source, layer.matrix, layer.visible, &pool);
  if (layer.scratch) layer.scratch->give(std::move(layer.pixels));
  layer.pixels = {};
}

namespace {

// The one 8888 format all bands' current targets share, if they share one.
std::optional<PixelFormat> commonByteFormat(const std::vector<std::unique_ptr<BandRenderer>>& bands) {
  std::optional<PixelFormat> format;
  for (const auto& band : bands) {
    const PixelFormat f = band->currentTarget().format;
    if (f != PixelFormat::kRGBA8888 && f != PixelFormat::kBGRA8888) return std::nullopt;
    // Rows are later copied byte for byte with no channel swap, so bands of differing order cannot
    // share one buffer.
    if (format && *format != f) return std::nullopt;
    format = f;
  }
  return format;
}

// The pixels under the layer over needed, as bytes in format's order: each band's rows copied
// from that band, the columns and rows of needed outside have clamped to have's edges.
std::vector<uint8_t> backdropBytes(const std::vector<std::unique_ptr<BandRenderer>>& bands, const IRect& needed,
                                   const IRect& have, WorkerPool& pool, ScratchBytes* scratch) {
  const size_t rowBytes = size_t(needed.width()) * 4;
  const size_t size = rowBytes * size_t(needed.height());
  // Every byte is written below.
  std::vector<uint8_t> bytes = scratch ? scratch->take(size) : std::vector<uint8_t>(size);
  auto row = [&](int y) { return bytes.data() + size_t(y - needed.top) * rowBytes; };
  pool.run(int(bands.size()), [&](int index, int) {
    const BandRenderer& band = *bands[size_t(index)];
    const PixelTarget& t = band.currentTarget();
    IRect rows = have;
    // The band's rectangle borrows rows' own left and right, so this cuts only vertically and each
    // task keeps to its band's rows.
    if (!rows.intersect({rows.left, band.rows().top, rows.right, band.rows().bottom})) return;
    // What the target does not hold is transparent, as in a fresh float image.
    IRect held = rows;
    // An empty held fails the row tests below, so such a band's rows are cleared and nothing is
    // read from its target.
    if (!held.intersect(t.area)) held = {};
    for (int y = rows.top; y < rows.bottom; ++y) {
      uint8_t* out = row(y);
      // A row the target holds from edge to edge of have is overwritten completely by the copy, so
      // clearing it first would be wasted.
      const bool whole = y >= held.top && y < held.bottom && held.left == have.left && held.right == have.right;
      if (!whole) std::memset(out + size_t(have.left - needed.left) * 4, 0, size_t(have.width()) * 4);
      if (y >= held.top && y < held.bottom)
        std::memcpy(out + size_t(held.left - needed.left) * 4, t.at(held.left, y), size_t(held.width()) * 4);
      // The side margins repeat the row's outermost pixels, so they are filled only after the
      // clear and the copy have settled those pixels.
      const uint8_t* first = out + size_t(have.left - needed.left) * 4;
      for (int x = needed.left; x < have.left; ++x) std::memcpy(out + size_t(x - needed.left) * 4, first, 4);
      const uint8_t* last = out + size_t(have.right - 1 - needed.left) * 4;
      for (int x = have.right; x < needed.right; ++x) std::memcpy(out + size_t(x - needed.left) * 4, last, 4);
    }
  });
  // Whole rows are repeated once every band has finished. They already carry their side margins,
  // so the corners of needed take the nearest corner pixel of have.
  for (int y = needed.top; y < have.top; ++y) std::memcpy(row(y), row(have.top), rowBytes);
  for (int y = have.bottom; y < needed.bottom; ++y) std::memcpy(row(y), row(have.bottom - 1), rowBytes);
  return bytes;
}

}  // namespace

// Needs at least one band and an op with a backdrop filter. An empty layer area, or one whose
// reach misses the device, returns a default Backdrop with inBytes false.
Backdrop readBackdrop(const DecodedOp& op, const std::vector<std::unique_ptr<BandRenderer>>& bands, WorkerPool& pool,
                      ScratchBytes* scratch) {
  Backdrop backdrop;
  const BandRenderer& first = *bands[0];
  const IRect area = first.layerArea(op);
  if (area.isEmpty()) return backdrop;
  const Matrix& matrix = first.current().matrix;
  const int outset = filterOutset(*op.backdrop, matrix);
  // The filter reads up to outset pixels beyond the area. With columns 100 to 200, an outset of 30
  // and a device starting at 80, needed begins at 70 and have at 80, so columns 70 to 79 repeat
  // column 80.
  const IRect needed{area.left - outset, area.top - outset, area.right + outset, area.bottom + outset};
  IRect have = needed;
  if (!have.intersect(first.deviceBounds())) return backdrop;
  const std::optional<PixelFormat> byteFormat = commonByteFormat(bands);
  if (byteFormat && blursAsBytes(*op.backdrop, matrix)) {
    // The float path's bytes: a byte read as a unit value converts back to itself, and its
    // blur runs over the same bytes.
    std::vector<uint8_t> source = backdropBytes(bands, needed, have, pool, scratch);
    backdrop.inBytes =
        applyImageFilterBytes(*op.backdrop, source.data(), size_t(needed.width()) * 4, needed,
                              *byteFormat == PixelFormat::kBGRA8888, matrix, area, &pool, &backdrop.bytes, scratch);
    backdrop.byteFormat = *byteFormat;
    if (scratch) scratch->give(std::move(source));
    // When the byte filter declines, control falls through and the backdrop is read again from the
    // bands as floats.
    if (backdrop.inBytes) return backdrop;
  }
  FilterImage source = FilterImage::make(needed);
  pool.run(int(bands.size()), [&](int index, int) {
    const BandRenderer& band = *bands[size_t(index)];
    const PixelTarget& t = band.currentTarget();
    IRect rows = have;
    if (!rows.intersect(t.area) || !rows.intersect({rows.left, band.rows().top, rows.right, band.rows().bottom}))
      return;
    for (int y = rows.top; y < rows.bottom; ++y)
      for (int x = rows.left; x < rows.right; ++x) source.ref(x, y) = loadPixel(t.format, t.at(x, y));
  });
  // This reads only inside have and writes only outside it, so the order of the pixels does not
  // matter.
  for (int y = needed.top; y < needed.bottom; ++y)
    for (int x = needed.left; x < needed.right; ++x)
      if (x < have.left || x >= have.right || y < have.top || y >= have.bottom)
        source.ref(x, y) =
            source.at(std::clamp(x, have.left, have.right - 1), std::clamp(y, have.top, have.bottom - 1));
  backdrop.floats = applyImageFilter(*op.backdrop, source, matrix, area, &pool);
  return backdrop;
}

// Only the byte buffer goes back to scratch; a float result is left to its owner. With no scratch
// nothing is moved, and the backdrop keeps its bytes.
void giveBackdrop(Backdrop&& backdrop, ScratchBytes* scratch) {
  if (scratch) scratch->give(std::move(backdrop.bytes.bytes));
}

}  // namespace tarvo::raster::detail
