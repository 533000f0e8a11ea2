// Stand-ins for the script's imports and the damage services, for native tests of the damage
// logic: each records its calls and answers what the test set.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "scene/damage_services.h"
#include "scene/script_imports.h"

namespace tarvo::render::testing {

struct TraceCall {
  std::int32_t slot, kind;
  double left, top, right, bottom, areaBefore, areaAfter;
};

class RecordingImports final : public scene::ScriptImports {
 public:
  // rasterTransformParameters: the answer and matrix per slot; the hook runs inside the call.
  std::map<std::int32_t, std::pair<std::int32_t, std::array<double, 9>>> rasterAnswers;
  std::function<void(std::int32_t)> duringRasterCall;
  std::vector<std::int32_t> rasterCalls;
  std::vector<TraceCall> traces;
  std::map<std::int32_t, std::array<double, 4>> outsets;
  std::vector<std::int32_t> outsetCalls;
  std::function<std::int32_t(std::int32_t, double, std::int32_t)> flatten;

  std::int32_t rasterTransformParameters(std::int32_t slot, double* out) override {
    rasterCalls.push_back(slot);
    if (duringRasterCall) duringRasterCall(slot);
    const auto it = rasterAnswers.find(slot);
    if (it == rasterAnswers.end()) return 0;
    for (int i = 0; i < 9; ++i) out[i] = it->second.second[static_cast<std::size_t>(i)];
    return it->second.first;
  }
  void walkDamageTrace(std::int32_t slot, std::int32_t kind, double l, double t, double r, double b, double before,
                       double after) override {
    traces.push_back({slot, kind, l, t, r, b, before, after});
  }
  void walkDamageOutsets(std::int32_t slot, double* out) override {
    outsetCalls.push_back(slot);
    const auto it = outsets.find(slot);
    for (int i = 0; i < 4; ++i) out[i] = it == outsets.end() ? 0 : it->second[static_cast<std::size_t>(i)];
  }
  std::int32_t hostFlatten(std::int32_t operation, double value, std::int32_t address) override {
    return flatten ? flatten(operation, value, address) : 0;
  }

  // Not used by the damage logic.
  std::int32_t walkVisit(std::int32_t, double, double, std::int32_t, double, double, std::int32_t, double, double,
                         double, double, std::int32_t) override { return 0; }
  std::int32_t walkChildOrder(std::int32_t, std::int32_t*, std::int32_t) override { return 0; }
  void walkStackExhausted(std::int32_t) override {}
  std::int32_t walkLeaf(std::int32_t, double, double, double, double) override { return 0; }
  std::int32_t walkRecord(std::int32_t, double, double, double, double, double, double, std::int32_t,
                          std::int32_t) override { return 0; }
  void walkHostFrame(std::int32_t, double, double, double, double, double, double, double, double, std::int32_t,
                     double) override {}
  void walkHostFrameEnd() override {}
  std::int32_t paintExtentParameters(std::int32_t, double, double, double, double, std::int32_t, double*) override {
    return 0;
  }
  void extentParameters(std::int32_t) override {}
  void hostEvent(std::int32_t, std::int32_t, std::int32_t, double, double, double, double, double, double,
                 double) override {}
  void hostChild(std::int32_t, std::int32_t) override {}
  std::int32_t hostBake(std::int32_t) override { return 0; }
  std::int32_t framePresent(std::int32_t, std::int32_t) override { return 0; }
  void framePaintedImages(std::int32_t, std::int32_t) override {}
  void frameLayoutExit(std::int32_t) override {}
  void layoutMeasure(std::int32_t, float, std::int32_t, float, std::int32_t) override {}
  [[noreturn]] void layoutFail(const char*) override { std::abort(); }
  double traceBegin(std::int32_t, std::int32_t, std::int32_t) override { return 0; }
  std::int32_t traceEnd(std::int32_t, std::int32_t, std::int32_t) override { return 0; }
  double now() override { return 0; }
};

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

#include "scene/damage_scope.h"
#include "scene/frame_tables.h"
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
