// The damage services' stand-in and a scene with the script's imports, for native tests of the damage
// logic: each records its calls and answers what the test set.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "scene/damage/damage_services.h"
#include "recording_imports.h"

namespace tarvo::render::testing {

// Paint extents are the node's box at the asked origin unless a test sets one.
class FixedDamageServices final : public scene::DamageServices {
 public:
  std::map<std::int32_t, scene::PaintExtent> extents;
  std::vector<std::int32_t> classicActive;
  std::map<std::int32_t, scene::GlassBox> glassRects;
  std::map<std::int32_t, std::pair<std::vector<scene::GlassBox>, double>> shapes;
  std::map<std::int32_t, double> animatedSpill;
  std::map<std::int32_t, std::vector<double>> sigmas;
  std::vector<std::int32_t> hostImages;
  std::vector<std::int32_t> extentCalls;

  scene::PaintExtent paintExtent(std::int32_t slot, double x, double y, double width, double height) override {
    extentCalls.push_back(slot);
    const auto it = extents.find(slot);
    if (it != extents.end()) return it->second;
    return {true, x, y, x + width, y + height};
  }
  bool classicLayoutActive(std::int32_t slot, std::int32_t) override { return contains(classicActive, slot); }
  bool glassRect(std::int32_t slot, std::int32_t, scene::GlassBox& out) override {
    const auto it = glassRects.find(slot);
    if (it == glassRects.end()) return false;
    out = it->second;
    return true;
  }
  bool glassProgramShapes(std::int32_t slot, std::vector<scene::GlassBox>& out, double& radius) override {
    const auto it = shapes.find(slot);
    if (it == shapes.end()) return false;
    out = it->second.first;
    radius = it->second.second;
    return true;
  }
  bool animatedSpillAmount(std::int32_t slot, std::int32_t, double& amount) override {
    const auto it = animatedSpill.find(slot);
    if (it == animatedSpill.end()) return false;
    amount = it->second;
    return true;
  }
  void filterBlurSigmas(std::int32_t slot, std::vector<double>& out) override {
    const auto it = sigmas.find(slot);
    if (it != sigmas.end()) out = it->second;
  }
  bool hostHoldsImage(std::int32_t slot) override { return contains(hostImages, slot); }

 private:
  static bool contains(const std::vector<std::int32_t>& list, std::int32_t slot) {
    for (const std::int32_t s : list)
      if (s == slot) return true;
    return false;
  }
};

}  // namespace tarvo::render::testing

#include "scene/damage/damage_scope.h"
#include "scene/frame/frame_tables.h"
#include "scene_fixture.h"

namespace tarvo::render::testing {

// A scene, the frame tables and the stand-ins, as one damage scope.
struct DamageWorld {
  SceneFixture tree{16};
  scene::SceneArrays arrays = tree.arrays();
  scene::FrameTables frame;
  RecordingImports imports;
  FixedDamageServices services;

  scene::DamageScope scope() { return {arrays, frame, imports, services}; }
};

}  // namespace tarvo::render::testing
