// The realm script's imports for native layout tests: measured leaves are sized by a
// handler, failures throw their message, exits and trace calls are recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "scene/script_imports.h"

namespace tarvo::render::testing {

class LayoutImports final : public scene::ScriptImports {
 public:
  // (slot, width, width mode, height, height mode) -> writes the size into the scratch block.
  std::function<void(std::int32_t, float, std::int32_t, float, std::int32_t)> onMeasure;
  std::vector<std::int32_t> exits;
  std::function<void(std::int32_t)> onExit;
  int measures = 0;
  int traceBegins = 0;
  int traceEnds = 0;
  double traceStart = -1;  // negative: tracing off

  void layoutMeasure(std::int32_t slot, float width, std::int32_t widthMode, float height,
                     std::int32_t heightMode) override {
    ++measures;
    if (onMeasure) onMeasure(slot, width, widthMode, height, heightMode);
  }
  [[noreturn]] void layoutFail(const char* message) override { throw std::runtime_error(message); }
  void frameLayoutExit(std::int32_t slot) override {
    exits.push_back(slot);
    if (onExit) onExit(slot);
  }
  double traceBegin(std::int32_t, std::int32_t, std::int32_t) override {
    ++traceBegins;
    return traceStart;
  }
  std::int32_t traceEnd(std::int32_t, std::int32_t, std::int32_t) override {
    ++traceEnds;
    return 0;
  }

  std::int32_t walkVisit(std::int32_t, double, double, std::int32_t, double, double, std::int32_t, double, double,
                         double, double, std::int32_t) override {
    return 0;
  }
  std::int32_t walkChildOrder(std::int32_t, std::int32_t*, std::int32_t) override { return 0; }
  void walkStackExhausted(std::int32_t) override {}
  std::int32_t walkLeaf(std::int32_t, double, double, double, double) override { return 0; }
  std::int32_t walkRecord(std::int32_t, double, double, double, double, double, double, std::int32_t,
                          std::int32_t) override {
    return 0;
  }
  void walkHostFrame(std::int32_t, double, double, double, double, double, double, double, double, std::int32_t,
                     double) override {}
  void walkHostFrameEnd() override {}
  void walkDamageOutsets(std::int32_t, double*) override {}
  void walkDamageTrace(std::int32_t, std::int32_t, double, double, double, double, double, double) override {}
  std::int32_t rasterTransformParameters(std::int32_t, double*) override { return 0; }
  std::int32_t paintExtentParameters(std::int32_t, double, double, double, double, std::int32_t, double*) override {
    return 0;
  }
  void extentParameters(std::int32_t) override {}
  void hostEvent(std::int32_t, std::int32_t, std::int32_t, double, double, double, double, double, double,
                 double) override {}
  void hostChild(std::int32_t, std::int32_t) override {}
  std::int32_t hostFlatten(std::int32_t, double, std::int32_t) override { return 0; }
  std::int32_t hostBake(std::int32_t) override { return 0; }
  std::int32_t framePresent(std::int32_t, std::int32_t) override { return 0; }
  void framePaintedImages(std::int32_t, std::int32_t) override {}
  double now() override { return 0; }
};

}  // namespace tarvo::render::testing
