// Bounds inspections: a strictly nested stack of bounding-box accumulators that scripts open,
// feed with rectangles, read and close through one export.
#pragma once

#include <cstdint>
#include <vector>

namespace tarvo::render::scene {

struct FlattenInspection {
  double left = 0, top = 0, right = 0, bottom = 0;
  std::uint8_t active = 0;
};

namespace flatten_bounds_operation {
constexpr std::int32_t kOpen = 0, kAdd = 1, kRead = 2, kClose = 3;
}

class FlattenBounds {
 public:
  // The export's answer: a value, or (read) the out block.
  struct Result {
    std::int32_t value = 0;
    const double* block = nullptr;
  };
  Result operate(std::int32_t operation, std::int32_t id, double a, double b, double c, double d);

  std::int32_t open();
  void add(std::int32_t id, double left, double top, double right, double bottom);
  // has-bounds, left, top, right, bottom.
  const double* read(std::int32_t id, bool clamp, double width, double height);
  void close(std::int32_t id);
  std::int32_t depth() const { return depth_; }

 private:
  FlattenInspection& inspection(std::int32_t id);

  std::vector<FlattenInspection> inspections_;
  std::int32_t depth_ = 0;
  double out_[5] = {};
};

}  // namespace tarvo::render::scene
