// Script imports that answer nothing: every call returns 0 and draws nothing, and a layout
// failure aborts. Native callers without a realm script (tests, benches) start from it and
// override the imports they answer.
#pragma once

#include <cstdlib>

#include "scene/script_imports.h"

namespace tarvo::render::scene {

// Overrides the same calls as the module build's class but is left open for derivation, so a
// caller replaces only the answers it needs.
class NullScriptImports : public ScriptImports {
 public:
  std::int32_t walkVisit(std::int32_t, double, double, std::int32_t, double, double, std::int32_t, double, double,
                         double, double, std::int32_t) override {
    return 0;
  }
  // The list stays unwritten, which agrees with the returned count of 0.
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
  // Nothing is stored in out, so the caller sees whatever values it put there beforehand.
  void walkDamageOutsets(std::int32_t, double*) override {}
  void walkDamageTrace(std::int32_t, std::int32_t, double, double, double, double, double, double) override {}
  // The block keeps its earlier contents; an override that returns something else should fill it
  // too.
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
  void frameLayoutExit(std::int32_t) override {}
  // Returns without passing on a size, so code that needs a measured result has to override this.
  void layoutMeasure(std::int32_t, float, std::int32_t, float, std::int32_t) override {}
  // [[noreturn]] forbids a normal return, so the process ends here. An override may throw instead,
  // since leaving by exception is allowed.
  [[noreturn]] void layoutFail(const char*) override { std::abort(); }
  double traceBegin(std::int32_t, std::int32_t, std::int32_t) override { return 0; }
  std::int32_t traceEnd(std::int32_t, std::int32_t, std::int32_t) override { return 0; }
  // Time stands still at 0: measured durations come out as 0, and a loop waiting for the clock to
  // advance would not end.
  double now() override { return 0; }
};

}  // namespace tarvo::render::scene
