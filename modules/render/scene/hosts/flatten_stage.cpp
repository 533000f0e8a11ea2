/*
 * Runs a host flatten call and turns the numbers the script wrote into a stage; the script must
 * size the buffer during the call for its rows to count.
 */
#include "scene/hosts/flatten_stage.h"

#include <algorithm>

#include "runtime/conversions.h"

namespace tarvo::render::scene {

double* FlattenStageBuffer::size(std::int32_t n) {
  rows_ = std::max(n, 0);
  if (buffer_.size() < static_cast<std::size_t>(rows_)) buffer_.resize(static_cast<std::size_t>(rows_), 0.0);
  return buffer_.data();
}

void FlattenStageBuffer::read(ScriptImports& imports, FlattenStage& stage, std::int32_t operation,
                              std::int32_t outAddress) {
  rows_ = 0;
  stage = FlattenStage{};
  if (!(imports.hostFlatten(operation, 0.0, outAddress) & 1)) return;
  stage.valid = 1;
  stage.id = toHandle(buffer_[0]);
  stage.first = buffer_[1];
  stage.second = buffer_[2];
  stage.third = buffer_[3];
  // Six rows, for example, give two values, from buffer places 4 and 5.
  if (rows_ > 4) stage.values.assign(buffer_.begin() + 4, buffer_.begin() + rows_);
}

}  // namespace tarvo::render::scene
