// Tags that the realm script puts on scene nodes, the search for a tagged region and its
// values, and the five progress lanes that blend numbers between two scene states.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "scene/scene_arrays.h"

namespace tarvo::render::scene {

struct SharedTag {
  std::int32_t kind = 0;
  std::int32_t value = 0;
  std::uint8_t excluded = 0;
};

class SharedValues {
 public:
  void set(std::int32_t node, std::int32_t kind, std::int32_t value, std::int32_t excluded);
  void reset();
  // Rewrites the result list: the region root, then (node, value) pairs; returns its length.
  std::int32_t collect(const SceneArrays& scene, std::int32_t node, bool mode);
  std::int32_t* result() { return result_.data(); }
  const std::vector<std::int32_t>& resultList() const { return result_; }
  std::int32_t rootSearch(const SceneArrays& scene, std::int32_t node, bool mode) const;

  double* progressBlock() { return progress_.data(); }
  void progress(double t);

 private:
  const SharedTag* tagOf(std::int32_t node) const;

  std::unordered_map<std::int32_t, SharedTag> tags_;
  std::vector<std::int32_t> result_;
  // Five start values, five end values, five outputs.
  std::array<double, 15> progress_{};
};

}  // namespace tarvo::render::scene
