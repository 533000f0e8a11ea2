// What the damage logic asks of the parts of the module that own the facts it turns into
// damage: paint extents, classic layout records, glass records and programs, animated
// overrides, filter leaves and compositor hosts. The frame's owner supplies one implementation;
// tests supply their own.
#pragma once

#include <cstdint>
#include <vector>

namespace tarvo::render::scene {

struct PaintExtent {
  bool valid = false;
  double left = 0, top = 0, right = 0, bottom = 0;
};

struct GlassBox {
  double x = 0, y = 0, width = 0, height = 0;
};

class DamageServices {
 public:
  virtual ~DamageServices() = default;

  // The node's paint extent at (x, y) with its size, stop and kind both 1.
  virtual PaintExtent paintExtent(std::int32_t slot, double x, double y, double width, double height) = 0;
  // The node's classic layout record is active for this identity.
  virtual bool classicLayoutActive(std::int32_t slot, std::int32_t identity) = 0;
  // The node's glass rect for the key (its glass record with animated overrides); false when none.
  virtual bool glassRect(std::int32_t slot, std::int32_t key, GlassBox& out) = 0;
  // The shape rects and radius of the node's glass program; false when the node has none.
  virtual bool glassProgramShapes(std::int32_t slot, std::vector<GlassBox>& shapes, double& radius) = 0;
  // The animated spill amount when the node's animated override matches the identity and carries one.
  virtual bool animatedSpillAmount(std::int32_t slot, std::int32_t identity, double& amount) = 0;
  // Sigmas of the node's blur filter operations (kind 0 of its filter leaf).
  virtual void filterBlurSigmas(std::int32_t slot, std::vector<double>& sigmas) = 0;
  // The node's host binding names a live host holding a host image or an entry image.
  virtual bool hostHoldsImage(std::int32_t slot) = 0;
};

}  // namespace tarvo::render::scene
