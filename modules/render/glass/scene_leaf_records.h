// The leaf records a backdrop signature copies, read from the scene's arrays and stamp list.
// The compositor hosts' images and the portal entries' images are supplied by their owners;
// without them a leaf reports no host image and no portals.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "glass/backdrop_signature.h"
#include "scene/change_stamps.h"
#include "scene/scene_arrays.h"

namespace tarvo::render::glass {

class SceneLeafRecords final : public LeafRecords {
 public:
  using HostImageId = std::function<double(std::int32_t slot)>;
  using PortalImageIds = std::function<std::vector<double>(std::int32_t slot)>;

  SceneLeafRecords(const scene::SceneArrays& scene, const std::vector<scene::NodeStamps>& stamps,
                   HostImageId hostImageId = {}, PortalImageIds portalImageIds = {})
      : scene_(scene),
        stamps_(stamps),
        hostImageId_(std::move(hostImageId)),
        portalImageIds_(std::move(portalImageIds)) {}

  void treeWords(std::int32_t slot, std::int32_t words[8]) const override {
    const scene::TreeRecord& node = scene_.node(slot);
    words[0] = node.parent;
    words[1] = static_cast<std::int32_t>(node.flags);
    words[2] = node.operationCount;
    words[3] = node.identity;
    words[4] = node.firstChild;
    words[5] = node.nextSibling;
    words[6] = node.kind;
    words[7] = static_cast<std::int32_t>(node.paintFlags);
  }
  const double* geometry(std::int32_t slot) const override { return scene_.geometryOf(slot); }
  const float* paint(std::int32_t slot) const override { return scene_.paintOf(slot); }
  double hostImageId(std::int32_t slot) const override { return hostImageId_ ? hostImageId_(slot) : 0.0; }
  std::vector<double> portalImageIds(std::int32_t slot) const override {
    return portalImageIds_ ? portalImageIds_(slot) : std::vector<double>{};
  }
  // The first stamp is the slot's own change stamp, the second its declared one.
  bool stamps(std::int32_t slot, double* first, double* second) const override {
    if (slot < 0 || static_cast<std::size_t>(slot) >= stamps_.size()) return false;
    *first = stamps_[static_cast<std::size_t>(slot)].own;
    *second = stamps_[static_cast<std::size_t>(slot)].declared;
    return true;
  }

 private:
  const scene::SceneArrays& scene_;
  const std::vector<scene::NodeStamps>& stamps_;
  HostImageId hostImageId_;
  PortalImageIds portalImageIds_;
};

}  // namespace tarvo::render::glass
