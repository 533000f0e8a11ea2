#pragma once

// What the bands of one buffer share, and the work over it that runs once for all bands.
// Internal to the executor's files in this folder.

#include "band_state.h"
#include "command_decoder.h"
#include "frame_coverage_memo.h"
#include "frame_filter_memo.h"
#include "worker_pool.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tarvo::raster::detail {

class BandRenderer;

// A program-shaded draw's colours before its paint's alpha and colour filter, worked out once
// for all bands with the rows spread over the whole pool (a dock-sized glass surface lies
// under few bands, so their threads alone would leave most of the pool waiting). Each pixel's
// colour depends on its position alone, so the bands' pixels are those they would shade.
// The colours live in the executor's memo, kept between frames under everything they are
// made from: a dock's rows are megabytes that would otherwise be allocated, faulted in and
// cleared on every frame before being written over whole, and a frame whose draw has the
// same inputs takes them back unshaded.
struct ShadedRows {
  IRect area;
  const PremulColor* colors = nullptr;  // area.width() × area.height(), row after row
  // The colours of [left, right) of row y; null where the rows do not hold them all.
  const PremulColor* span(int left, int right, int y) const {
    if (left < area.left || right > area.right || y < area.top || y >= area.bottom) return nullptr;
    return colors + size_t(y - area.top) * size_t(area.width()) + size_t(left - area.left);
  }
};

// What the bands of one buffer share: filtered layers (one over the whole area, each band
// drawing its own rows) and blurred masks, keyed by the index of the op that makes them.
class SharedWork {
 public:
  std::shared_ptr<Layer> layer(size_t key, const std::function<std::shared_ptr<Layer>()>& make) {
    std::lock_guard lock(mutex_);
    auto& slot = layers_[key];
    if (!slot) slot = make();
    return slot;
  }
  std::shared_ptr<Layer> findLayer(size_t key) {
    std::lock_guard lock(mutex_);
    auto it = layers_.find(key);
    return it == layers_.end() ? nullptr : it->second;
  }
  void forgetLayer(size_t key) {
    std::lock_guard lock(mutex_);
    layers_.erase(key);
  }
  // Masks are stored between the bands' runs, never while they draw.
  std::map<size_t, Mask> masks;
  // Each op's device bounds under the matrix it is drawn with, worked out once for all
  // bands: a draw clear of a band's clip is skipped there. Empty: nothing is skipped.
  std::vector<std::optional<IRect>> drawBounds;
  FlattenedPaths flattened;  // the buffer's curves cut into lines once
  // Program-shaded draws' colours by op, stored between the bands' runs, never while they draw.
  std::map<size_t, ShadedRows> shaded;
  ScratchBytes* scratch = nullptr;  // where layers take their pixels from
  // Retained pictures' shape coverage kept between buffers; null: nothing is kept.
  CoverageMemo* coverageMemo = nullptr;

 private:
  std::mutex mutex_;
  std::map<size_t, std::shared_ptr<Layer>> layers_;
};

// Runs a shared layer's filter over all of its pixels, its rows spread over the pool; with a
// memo, an output kept for the same pixels and filter is taken back instead, and a new one kept.
void filterLayer(Layer& layer, WorkerPool& pool, FilterMemo* memo = nullptr);

// A layer's filtered backdrop: in the bands' own 8-bit bytes where the filter is one blur of
// 8888 pixels, or in floats.
struct Backdrop {
  FilterImage floats;
  FilterBytes bytes;  // used when inBytes, in byteFormat's channel order
  bool inBytes = false;
  PixelFormat byteFormat = PixelFormat::kRGBA8888;
  const IRect& bounds() const { return inBytes ? bytes.bounds : floats.bounds; }
};

// A layer's backdrop: the pixels under it (each band's rows from that band), with the
// filter's reach beyond the device's bounds clamped to its edges, filtered once over the
// layer's area. A blur of 8888 bands stays in bytes, its buffers taken from scratch (when
// given) and handed back by giveBackdrop(): a full screen's are megabytes that fresh pages
// would fault in every frame.
Backdrop readBackdrop(const DecodedOp& op, const std::vector<std::unique_ptr<BandRenderer>>& bands, WorkerPool& pool,
                      ScratchBytes* scratch = nullptr);
void giveBackdrop(Backdrop&& backdrop, ScratchBytes* scratch);

}  // namespace tarvo::raster::detail
