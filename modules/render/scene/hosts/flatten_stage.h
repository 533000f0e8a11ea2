// The flatten stage: the numbers a script writes during a host flatten call, read back once
// right after it as the stage record the composite works from.
#pragma once

#include <cstdint>
#include <vector>

#include "scene/script_imports.h"

namespace tarvo::render::scene {

struct FlattenStage {
  std::uint8_t valid = 0;
  std::uint32_t id = 0;
  double first = 0, second = 0, third = 0;
  std::vector<double> values;
};

namespace flatten_operation {
constexpr std::int32_t kCacheDecision = 1, kBake = 2, kRecheck = 3, kReport = 9;
}

class FlattenStageBuffer {
 public:
  // Row count := max(n, 0); the buffer grows to hold it (never shrinks, keeps its values).
  double* size(std::int32_t n);
  std::int32_t rows() const { return rows_; }
  const std::vector<double>& buffer() const { return buffer_; }

  // One flatten call: empties the stage, lets the script fill the buffer, reads it back.
  void read(ScriptImports& imports, FlattenStage& stage, std::int32_t operation, std::int32_t outAddress);

 private:
  std::int32_t rows_ = 0;
  // Four values always exist: a stage reported with fewer reads the id and the three values
  // from what the buffer held, never beyond it.
  std::vector<double> buffer_ = std::vector<double>(4, 0.0);
};

}  // namespace tarvo::render::scene
