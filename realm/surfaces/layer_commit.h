// A commit of the realm process's surface tree as it crosses the realm channel to the
// layer host: op "layers", "id" (the layer context), "root" (the root layer and, under
// "sub", its sublayers, each with only the properties that differ from a fresh layer),
// "buffers" (the pixel buffers the host does not have yet, one descriptor each, in
// order) and "gone" (ids of buffers that no longer exist, which the host lets go). A
// layer's "c" names its contents as [buffer id, serial]; a new serial means new pixels
// in a buffer the host already maps.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/plist/plist_value.h"
#include "realm/surfaces/surface_sublayer.h"

namespace tarvo::realm {

struct LayerCommit {
  plist::Dictionary message;
  std::vector<int> descriptors;  // valid while `buffers` lives
  std::vector<std::shared_ptr<const SurfaceBuffer>> buffers;
};

// Writes commits for one layer host, remembering which buffers it already has.
class LayerCommitWriter {
 public:
  LayerCommit write(uint32_t contextId, const Layer& root);
  // The host starts over (a new host, or the old one lost its buffers).
  void reset() { known_.clear(); }

 private:
  // Buffers the host has, while they live here.
  std::map<uint64_t, std::weak_ptr<const SurfaceBuffer>> known_;
};

// The layer tree as the layer host reads it.
struct HostedLayer {
  LayerRect frame;
  LayerPoint anchor{0.5, 0.5};
  bool hidden = false;
  double opacity = 1;
  double zPosition = 0;
  bool masksToBounds = false;
  double cornerRadius = 0;
  double angle = 0;
  std::optional<LayerRect> maskRect;
  std::optional<CornerRadii> maskRadii;
  double blur = 0;
  std::optional<LayerShadow> shadow;
  std::optional<std::pair<uint64_t, uint64_t>> contents;  // buffer id, serial
  std::optional<MotionAnimation> motion;
  std::vector<LayerAnimation> translations;  // additive moments of the root and host
  std::vector<HostedLayer> sublayers;
};

struct HostedBuffer {
  uint64_t id = 0;
  uint32_t width = 0, height = 0;
};

struct HostedCommit {
  uint32_t contextId = 0;
  HostedLayer root;
  std::vector<HostedBuffer> buffers;  // one descriptor each, in order
  std::vector<uint64_t> gone;
};

// None when the message is not a layer commit.
std::optional<HostedCommit> readLayerCommit(const plist::Dictionary& message);

}  // namespace tarvo::realm
