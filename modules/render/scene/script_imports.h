// The imports the realm script supplies to the module. Each call is synchronous on the realm
// thread and may call module exports again, so callers re-read what they hold afterwards.
// Addresses are pointers into module memory; the module build passes them as 32-bit offsets.
#pragma once

#include <cstdint>

namespace tarvo::render::scene {

class ScriptImports {
 public:
  virtual ~ScriptImports() = default;

  virtual std::int32_t walkVisit(std::int32_t slot, double a, double b, std::int32_t c, double d, double e,
                                 std::int32_t f, double g, double h, double i, double j, std::int32_t k) = 0;
  virtual std::int32_t walkChildOrder(std::int32_t slot, std::int32_t* out, std::int32_t capacity) = 0;
  virtual void walkStackExhausted(std::int32_t slot) = 0;
  virtual std::int32_t walkLeaf(std::int32_t slot, double a, double b, double c, double d) = 0;
  virtual std::int32_t walkRecord(std::int32_t slot, double a, double b, double c, double d, double e, double f,
                                  std::int32_t g, std::int32_t h) = 0;
  virtual void walkHostFrame(std::int32_t slot, double a, double b, double c, double d, double e, double f, double g,
                             double h, std::int32_t i, double j) = 0;
  virtual void walkHostFrameEnd() = 0;
  virtual void walkDamageOutsets(std::int32_t slot, double* out) = 0;
  virtual void walkDamageTrace(std::int32_t slot, std::int32_t a, double b, double c, double d, double e, double f,
                               double g) = 0;
  virtual std::int32_t rasterTransformParameters(std::int32_t slot, double* out) = 0;
  virtual std::int32_t paintExtentParameters(std::int32_t slot, double x, double y, double width, double height,
                                             std::int32_t kind, double* block) = 0;
  virtual void extentParameters(std::int32_t slot) = 0;
  virtual void hostEvent(std::int32_t a, std::int32_t b, std::int32_t c, double d, double e, double f, double g,
                         double h, double i, double j) = 0;
  virtual void hostChild(std::int32_t a, std::int32_t b) = 0;
  virtual std::int32_t hostFlatten(std::int32_t a, double b, std::int32_t c) = 0;
  virtual std::int32_t hostBake(std::int32_t a) = 0;
  virtual std::int32_t framePresent(std::int32_t a, std::int32_t b) = 0;
  virtual void framePaintedImages(std::int32_t a, std::int32_t b) = 0;
  virtual void frameLayoutExit(std::int32_t a) = 0;
  virtual void layoutMeasure(std::int32_t a, float b, std::int32_t c, float d, std::int32_t e) = 0;
  [[noreturn]] virtual void layoutFail(const char* message) = 0;
  virtual double traceBegin(std::int32_t code, std::int32_t signature, std::int32_t arguments) = 0;
  virtual std::int32_t traceEnd(std::int32_t code, std::int32_t signature, std::int32_t arguments) = 0;
  virtual double now() = 0;
};

}  // namespace tarvo::render::scene
