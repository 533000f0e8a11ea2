// How far a node's painting reaches beyond its box (asked of the script once per key and
// cached per slot) and whether a node's painted subtree stays inside its box.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "scene/change_stamps.h"
#include "scene/extents/extent_sources.h"
#include "scene/extents/glass_extent.h"
#include "scene/scene_arrays.h"
#include "scene/script_imports.h"

namespace tarvo::render::scene {

// Answer word bits of the script's extent parameters.
namespace extent_answer {
constexpr std::int32_t kPaintsNothing = 0x1;
constexpr std::int32_t kUnknown = 0x2;
constexpr std::int32_t kChildren = 0x4;
constexpr std::int32_t kExtraOutsets = 0x8;
constexpr std::int32_t kThroughMatrix = 0x10;
constexpr std::int32_t kSurvivesResize = 0x40;
}  // namespace extent_answer

constexpr int kExtentParameterDoubles = 24;

struct NodeExtent {
  bool valid = false;
  double left = std::numeric_limits<double>::infinity();
  double top = std::numeric_limits<double>::infinity();
  double right = -std::numeric_limits<double>::infinity();
  double bottom = -std::numeric_limits<double>::infinity();
  bool grown = false;

  static NodeExtent canonicalEmpty(bool valid) { return NodeExtent{valid}; }
};

// Everything the extent queries read besides their own caches. References, so that the
// module's state is read again after every import call.
struct ExtentContext {
  const SceneArrays& scene;
  const ChangeStamps& stamps;
  ScriptImports& imports;
  GlassInputs glass;
  const ExtentSources& sources;
};

using ExtentKey = std::array<double, 12>;

class PaintExtents {
 public:
  PaintExtents();

  NodeExtent paintExtent(const ExtentContext& context, std::int32_t slot, bool stop, std::int32_t kind, double x,
                         double y, double width, double height);
  // The paint extent as the export answers it: also written to the extent out block.
  NodeExtent paintExtentToOut(const ExtentContext& context, std::int32_t slot, bool stop, std::int32_t kind, double x,
                              double y, double width, double height);
  NodeExtent containedExtent(const ExtentContext& context, std::int32_t slot, bool stop, double clock);

  // The answer word of the node's last parameters of this kind (0 = plain, else paint); 0 when
  // never asked.
  std::int32_t parameterAnswer(std::int32_t slot, std::int32_t kind) const {
    const std::vector<ParameterRecord>& list = parameters_[kind != 0 ? 1 : 0];
    return slot >= 0 && static_cast<std::size_t>(slot) < list.size() ? list[static_cast<std::size_t>(slot)].answer : 0;
  }

  // Set by the walk before extent computations; part of every key.
  double extentClock() const { return clock_; }
  void setExtentClock(double clock) { clock_ = clock; }

  // The block the script fills from inside the parameters import (fixed address).
  double* parameterBlock() { return block_.data(); }
  // The out block of the paint extent export: left, top, right, bottom.
  double* extentOut() { return extentOut_.data(); }

 private:
  struct ParameterRecord {
    ExtentKey key;
    std::int32_t answer = 0;
    std::array<double, kExtentParameterDoubles> values{};
    double width = 0, height = 0;
    ParameterRecord();
  };
  struct CacheRecord {
    bool filled = false;
    std::int32_t identity = 0;
    double geometryStamp = 0, ownStamp = 0, clock = 0, sceneRetained = 0;
    double x = 0, y = 0, width = 0, height = 0, nodeWidth = 0, nodeHeight = 0, ancestorSubtree = 0;
    std::int64_t boundsGeneration = 0;
    NodeExtent result;
  };
  struct ContainmentRecord {
    bool filled = false;
    NodeExtent result;
    ExtentKey key;
    double clock = 0, geometryStamp = 0;
    bool stop = false;
    ContainmentRecord();
  };
  // The key at which a node's matrix record was last refreshed; a new one never matches.
  struct MatrixKey {
    ExtentKey key;
    MatrixKey();
  };

  ExtentKey buildKey(const ExtentContext& context, std::int32_t slot, double width, double height,
                     const ExtentKey& previous) const;
  ParameterRecord parameters(const ExtentContext& context, std::int32_t slot, std::int32_t kind, double width,
                             double height);
  NodeExtent computePaintExtent(const ExtentContext& context, std::int32_t slot, bool stop, std::int32_t kind, double x,
                                double y, double width, double height);
  NodeExtent computeContained(const ExtentContext& context, std::int32_t slot, bool stop, double clock);
  void refreshMatrix(const ExtentContext& context, std::int32_t slot);

  template <typename T>
  static T& grow(std::vector<T>& list, std::int32_t slot) {
    if (static_cast<std::size_t>(slot) >= list.size()) list.resize(static_cast<std::size_t>(slot) + 1);
    return list[static_cast<std::size_t>(slot)];
  }

  double clock_ = 0;
  std::array<double, kExtentParameterDoubles> block_{};
  std::array<double, 4> extentOut_{};
  std::array<std::vector<ParameterRecord>, 2> parameters_;
  std::array<std::vector<CacheRecord>, 4> cache_;
  std::vector<ContainmentRecord> containment_;
  std::vector<MatrixKey> matrixKeys_;
};

}  // namespace tarvo::render::scene
