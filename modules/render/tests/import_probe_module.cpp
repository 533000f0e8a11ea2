// A test module that makes every script import call through the module's own import
// declarations, with arguments a test can predict: for import n (in contract order) and
// argument k (from 1), integers are 100 n + k, doubles n + k / 4, floats n + k / 2 and
// addresses the probe buffer plus 8 k. Served by C++ stand-ins under host names of its own,
// so the real module's imports stay untouched in the test process.
#include <cstdint>

#include "anim/motion_math.h"
#include "scene/module_imports.h"

namespace {

using tarvo::render::scene::moduleImports;

alignas(8) char buffer[256];

constexpr int32_t i(int n, int k) { return 100 * n + k; }
constexpr double d(int n, int k) { return n + k / 4.0; }
constexpr float f(int n, int k) { return static_cast<float>(n + k / 2.0); }
template <typename T>
T* p(int k) {
  return reinterpret_cast<T*>(buffer + 8 * k);
}

}  // namespace

extern "C" void __wasm_call_ctors(void);

extern "C" {

__attribute__((export_name("___wasm_call_ctors"))) void probe_start() { __wasm_call_ctors(); }

__attribute__((export_name("probe_buffer"))) int32_t probe_buffer() {
  return static_cast<int32_t>(reinterpret_cast<uintptr_t>(buffer));
}

// Calls every import but the failure report; returns how many results were not the stand-ins'
// (an i32 result of import n is n + 1, an f64 result n + 0.5).
__attribute__((export_name("probe_call_all"))) int32_t probe_call_all() {
  auto& s = moduleImports();
  int wrong = 0;
  const auto expect = [&wrong](double got, double want) { wrong += got == want ? 0 : 1; };
  expect(s.walkVisit(i(0, 1), d(0, 2), d(0, 3), i(0, 4), d(0, 5), d(0, 6), i(0, 7), d(0, 8), d(0, 9), d(0, 10),
                     d(0, 11), i(0, 12)),
         1);
  expect(s.walkChildOrder(i(1, 1), p<int32_t>(2), i(1, 3)), 2);
  s.walkStackExhausted(i(2, 1));
  expect(s.walkLeaf(i(3, 1), d(3, 2), d(3, 3), d(3, 4), d(3, 5)), 4);
  expect(s.walkRecord(i(4, 1), d(4, 2), d(4, 3), d(4, 4), d(4, 5), d(4, 6), d(4, 7), i(4, 8), i(4, 9)), 5);
  s.walkHostFrame(i(5, 1), d(5, 2), d(5, 3), d(5, 4), d(5, 5), d(5, 6), d(5, 7), d(5, 8), d(5, 9), i(5, 10), d(5, 11));
  s.walkHostFrameEnd();
  s.walkDamageOutsets(i(7, 1), p<double>(2));
  s.walkDamageTrace(i(8, 1), i(8, 2), d(8, 3), d(8, 4), d(8, 5), d(8, 6), d(8, 7), d(8, 8));
  expect(s.rasterTransformParameters(i(9, 1), p<double>(2)), 10);
  expect(s.paintExtentParameters(i(10, 1), d(10, 2), d(10, 3), d(10, 4), d(10, 5), i(10, 6), p<double>(7)), 11);
  s.extentParameters(i(11, 1));
  s.hostEvent(i(12, 1), i(12, 2), i(12, 3), d(12, 4), d(12, 5), d(12, 6), d(12, 7), d(12, 8), d(12, 9), d(12, 10));
  s.hostChild(i(13, 1), i(13, 2));
  expect(s.hostFlatten(i(14, 1), d(14, 2), i(14, 3)), 15);
  expect(s.hostBake(i(15, 1)), 16);
  expect(s.framePresent(i(16, 1), i(16, 2)), 17);
  s.framePaintedImages(i(17, 1), i(17, 2));
  s.frameLayoutExit(i(18, 1));
  s.layoutMeasure(i(19, 1), f(19, 2), i(19, 3), f(19, 4), i(19, 5));
  expect(s.traceBegin(i(21, 1), i(21, 2), i(21, 3)), 21.5);
  expect(s.traceEnd(i(22, 1), i(22, 2), i(22, 3)), 23);
  expect(s.now(), 23.5);
  auto& motion = tarvo::render::anim::moduleMotionMath();
  expect(motion.exp(d(24, 1)), 24.5);
  expect(motion.sin(d(25, 1)), 25.5);
  expect(motion.cos(d(26, 1)), 26.5);
  expect(motion.pow(d(27, 1), d(27, 2)), 27.5);
  expect(motion.cbrt(d(28, 1)), 28.5);
  return wrong;
}

// The failure report must not return; when it does, the module traps.
__attribute__((export_name("probe_layout_fail"))) void probe_layout_fail() {
  moduleImports().layoutFail(p<const char>(1));
}

}  // extern "C"
