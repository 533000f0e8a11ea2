// Backdrop operation lists: flat lists of doubles that say which nodes of a subtree paint into a
// region (in paint order) and which node stamps a node's backdrop depends on (the node, its
// ancestors and the siblings painted before it). Glass renders from the first; host composites
// keep the second to know when cached content is stale.
#pragma once

#include <cstdint>
#include <vector>

#include "scene/change_stamps.h"
#include "scene/walk/child_order.h"
#include "scene/extents/paint_extent.h"
#include "scene/scene_arrays.h"
#include "scene/walk/paint_walk_state.h"

namespace tarvo::render::scene {

namespace backdrop_marker {
constexpr double kGroupStart = -1;
constexpr double kGroupEnd = -2;
constexpr double kChain = -3;
}  // namespace backdrop_marker

// What the lists ask of the rest of the module.
class BackdropServices {
 public:
  virtual ~BackdropServices() = default;
  // The answer word of the node's paint extent parameters after computing its paint extent
  // over (0, 0, width, height).
  virtual std::int32_t paintExtentAnswer(std::int32_t slot, double width, double height) = 0;
  // The node's plain extent over (0, 0, width, height), relative to its position.
  virtual NodeExtent plainExtent(std::int32_t slot, double width, double height) = 0;
  virtual bool hasFilterOperations(std::int32_t slot) = 0;
  // The running walk's device scale.
  virtual double deviceScale() = 0;
  // Glass records: a new record generation, a node's leaf record, a node's generation stamp.
  virtual void startGlassGeneration() = 0;
  virtual void glassRecordLeaf(std::int32_t slot, std::vector<double>& list) = 0;
  virtual void glassRecordStamp(std::int32_t slot, std::vector<double>& list) = 0;
  // The node's paint records (its shadow list) as a glass signature holds them: the count,
  // then per record its kind and 21 values; false when one of them cannot be told (an
  // elevation shadow, lit from a place the signature does not know).
  virtual bool glassPaintRecords(std::int32_t slot, std::vector<double>& list) = 0;
  // The node holds leaf content (an image, picture, ink, gradient, filter or blender).
  virtual bool hasLeaves(std::int32_t slot) = 0;
};

// Walk flag bits under which no glass signature is built: a time-driven walk (0x1) and a
// walk that captures projections and skips retention (0x2000).
constexpr std::int32_t kSignatureBlockingWalkFlags = 0x1 | 0x2000;

class BackdropLists {
 public:
  BackdropLists(const ChildOrderContext& order, ChildOrderCache& cache, BackdropServices& services)
      : order_(order), cache_(cache), services_(services) {}

  // Appends the groups of the subtree at slot that paint into region (left, top, right, bottom
  // in root units); false when a chain could not be built (the list then holds a partial group).
  bool collect(std::int32_t slot, const double region[4], std::vector<double>& list);
  // Appends the chain of slot; false for a negative slot, a scene without arrays or a node that
  // is not among its parent's paint-ordered children.
  bool chain(std::int32_t slot, std::vector<double>& list);
  // Slot, own stamp, position stamp and the subtree entry of the node's stamp triple.
  void nodeRecord(std::vector<double>& list, std::int32_t slot) const;

  // The walk's share of the backdrop signature of the glass at slot: the walk's values, the
  // node's geometry and paint records, then for each ancestor its leaf segment and what the
  // siblings painted before the path child put behind capture (left, top, right, bottom in
  // points). False abandons the signature: no walk, a walk that records or whose flags or clip
  // do not allow one, a node or ancestor whose backdrop cannot be told. The caller has started
  // the signature.
  bool glassSignature(const WalkState* walk, std::int32_t slot, const double capture[4],
                      std::vector<double>& signature);

  bool touches(std::int32_t slot, const double region[4]);
  bool complex(std::int32_t slot);

 private:
  const SceneArrays& scene() const { return order_.scene; }
  ChildOrderContext order_;
  ChildOrderCache& cache_;
  BackdropServices& services_;
};

}  // namespace tarvo::render::scene
