// The work that runs once over what all bands drew: a shared layer's filter and a backdrop.
#include "shared_work.h"

#include "band_renderer.h"

#include <algorithm>

namespace tarvo::raster::detail {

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
    if (memo) memo->keep(run, layer.filteredBytes);
  }
  if (filtered) {
    layer.inBytes = true;
    if (layer.scratch) layer.scratch->give(std::move(layer.pixels));
    layer.pixels = {};
    return;
  }
  FilterImage source = FilterImage::make(area);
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

FilterImage readBackdrop(const DecodedOp& op, const std::vector<std::unique_ptr<BandRenderer>>& bands,
                         WorkerPool& pool) {
  const BandRenderer& first = *bands[0];
  const IRect area = first.layerArea(op);
  if (area.isEmpty()) return FilterImage::make({});
  const Matrix& matrix = first.current().matrix;
  const int outset = filterOutset(*op.backdrop, matrix);
  const IRect needed{area.left - outset, area.top - outset, area.right + outset, area.bottom + outset};
  IRect have = needed;
  if (!have.intersect(first.deviceBounds())) return FilterImage::make({});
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
  for (int y = needed.top; y < needed.bottom; ++y)
    for (int x = needed.left; x < needed.right; ++x)
      if (x < have.left || x >= have.right || y < have.top || y >= have.bottom)
        source.ref(x, y) =
            source.at(std::clamp(x, have.left, have.right - 1), std::clamp(y, have.top, have.bottom - 1));
  return applyImageFilter(*op.backdrop, source, matrix, area, &pool);
}

}  // namespace tarvo::raster::detail
