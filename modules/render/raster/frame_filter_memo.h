#pragma once

// Filtered layers' outputs kept from one frame to the next under everything they are made
// from, so a layer drawn again with the same pixels and the same filter (a glass's backdrop
// blurred again in a full repaint over content that did not change) takes its output back
// instead of filtering again. Internal to the executor's files in this folder.

#include "image_filter.h"
#include "scratch_bytes.h"

#include "gfx/geometry.h"
#include "gfx/matrix.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tarvo::raster::detail {

// What a filter run straight over a layer's bytes gives its output from: the filter (one blur
// or drop shadow of the layer, with no colour filter, shader, blender or input of its own),
// the pixels' area, channel order and bytes, the matrix and the limit of its output.
struct FilterRun {
  const ImageFilterNode& filter;
  const uint8_t* pixels;
  size_t rowBytes;
  gfx::IRect area;
  bool bgra;
  const gfx::Matrix& matrix;
  gfx::IRect limit;
};

class FilterMemo {
 public:
  explicit FilterMemo(size_t limitBytes) : limitBytes_(limitBytes) {}
  // The output a run of equal inputs gave, copied into out (its bytes from scratch); false
  // where none is kept or the filter is not one the memo keeps.
  bool find(const FilterRun& run, FilterBytes* out, ScratchBytes* scratch);
  // Keeps the run's output under its inputs (the least recently used entries going to make
  // room); nothing where the filter is not one the memo keeps or they exceed the limit.
  void keep(const FilterRun& run, const FilterBytes& output);
  size_t entries() const { return entries_.size(); }

 private:
  // The run's filter, area, order, matrix and limit as words; none for a filter not kept.
  static std::optional<std::vector<uint8_t>> wordsOf(const FilterRun& run);
  struct Entry {
    std::vector<uint8_t> words;
    std::vector<uint8_t> pixels;  // the area's rows, packed
    FilterBytes output;
    uint64_t used = 0;
    size_t bytes() const { return pixels.size() + output.bytes.size(); }
  };
  static constexpr size_t kMaxEntries = 4;
  size_t limitBytes_;
  uint64_t clock_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace tarvo::raster::detail
