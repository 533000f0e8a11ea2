// The module build's motion functions: the host's, through the script imports.
#include <cstdint>

#include "anim/motion_math.h"

// #name turns the function's own name into the import name, so the host must provide each one
// under env with exactly this spelling.
#define TARVO_IMPORT(name) __attribute__((import_module("env"), import_name(#name)))

extern "C" {
TARVO_IMPORT(tarvo_motion_exp) double tarvo_motion_exp(double x);
TARVO_IMPORT(tarvo_motion_sin) double tarvo_motion_sin(double x);
TARVO_IMPORT(tarvo_motion_cos) double tarvo_motion_cos(double x);
TARVO_IMPORT(tarvo_motion_pow) double tarvo_motion_pow(double x, double y);
TARVO_IMPORT(tarvo_motion_cbrt) double tarvo_motion_cbrt(double x);
}

namespace tarvo::render::anim {
namespace {

// Each call crosses to the host; no result is cached.
class ImportedMotionMath final : public MotionMath {
 public:
  double exp(double x) override { return tarvo_motion_exp(x); }
  double sin(double x) override { return tarvo_motion_sin(x); }
  double cos(double x) override { return tarvo_motion_cos(x); }
  double pow(double x, double y) override { return tarvo_motion_pow(x, y); }
  double cbrt(double x) override { return tarvo_motion_cbrt(x); }
};

}  // namespace

// motion_math.cpp defines this function too when __wasm__ is not set, so this source belongs in
// wasm builds only; elsewhere there would be two definitions.
MotionMath& moduleMotionMath() {
  static ImportedMotionMath math;  // stateless
  return math;
}

}  // namespace tarvo::render::anim
