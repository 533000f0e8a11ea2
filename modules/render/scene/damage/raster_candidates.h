// Nodes whose raster transform the damage pass checks every frame: a node rasterised under a
// transform that changed must be painted in full. The script answers the transform; the
// answer is cached per node and asked again only when it cannot stand.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "scene/damage/damage_scope.h"
#include "scene/node_geometry.h"

namespace tarvo::render::scene {

struct RasterCandidate {
  Matrix3 previous{};
  std::uint8_t hasPrevious = 0;
  std::int32_t answer = -1;
  double width = std::numeric_limits<double>::quiet_NaN();
  double height = std::numeric_limits<double>::quiet_NaN();
  Matrix3 answerTransform{};
  double ownStamp = -1;
  double ancestorMaximum = -1;
  double key = -1;
  std::uint8_t alternativeFrame = 0;
};

namespace raster_answer {
constexpr std::int32_t kHasTransform = 0x1, kCompare = 0x2, kStable = 0x4;
}

class RasterCandidates {
 public:
  // A node registered twice keeps its first record; a negative slot is ignored.
  void add(std::int32_t slot);
  void forget(std::int32_t slot) { candidates_.erase(slot); }
  bool empty() const { return candidates_.empty(); }
  std::size_t size() const { return candidates_.size(); }
  const RasterCandidate* find(std::int32_t slot) const;

  // Revalidates every candidate at or below root; true when a rasterised node's transform
  // changed, which forces the pass to paint in full.
  bool revalidate(const DamageScope& scope, std::int32_t root, double key);

 private:
  std::unordered_map<std::int32_t, RasterCandidate> candidates_;
  // The exchange block the script writes the nine doubles into.
  std::array<double, 9> exchange_{};
};

}  // namespace tarvo::render::scene
