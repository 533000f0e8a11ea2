#include "scene/module_imports.h"

#include <cstdint>

#define TARVO_IMPORT(name) __attribute__((import_module("env"), import_name(#name)))

extern "C" {
TARVO_IMPORT(tarvo_walk_visit) int32_t tarvo_walk_visit(int32_t, double, double, int32_t, double, double, int32_t,
                                                        double, double, double, double, int32_t);
TARVO_IMPORT(tarvo_walk_child_order) int32_t tarvo_walk_child_order(int32_t, int32_t, int32_t);
TARVO_IMPORT(tarvo_walk_stack_exhausted) void tarvo_walk_stack_exhausted(int32_t);
TARVO_IMPORT(tarvo_walk_leaf) int32_t tarvo_walk_leaf(int32_t, double, double, double, double);
TARVO_IMPORT(tarvo_walk_record) int32_t tarvo_walk_record(int32_t, double, double, double, double, double, double,
                                                          int32_t, int32_t);
TARVO_IMPORT(tarvo_walk_host_frame) void tarvo_walk_host_frame(int32_t, double, double, double, double, double, double,
                                                               double, double, int32_t, double);
TARVO_IMPORT(tarvo_walk_host_frame_end) void tarvo_walk_host_frame_end();
TARVO_IMPORT(tarvo_walk_damage_outsets) void tarvo_walk_damage_outsets(int32_t, int32_t);
TARVO_IMPORT(tarvo_walk_damage_trace) void tarvo_walk_damage_trace(int32_t, int32_t, double, double, double, double,
                                                                   double, double);
TARVO_IMPORT(tarvo_raster_transform_parameters) int32_t tarvo_raster_transform_parameters(int32_t, int32_t);
TARVO_IMPORT(tarvo_paint_extent_parameters) int32_t tarvo_paint_extent_parameters(int32_t, double, double, double,
                                                                                  double, int32_t, int32_t);
TARVO_IMPORT(tarvo_extent_parameters) void tarvo_extent_parameters(int32_t);
TARVO_IMPORT(tarvo_host_event) void tarvo_host_event(int32_t, int32_t, int32_t, double, double, double, double, double,
                                                     double, double);
TARVO_IMPORT(tarvo_host_child) void tarvo_host_child(int32_t, int32_t);
TARVO_IMPORT(tarvo_host_flatten) int32_t tarvo_host_flatten(int32_t, double, int32_t);
TARVO_IMPORT(tarvo_host_bake) int32_t tarvo_host_bake(int32_t);
TARVO_IMPORT(tarvo_frame_present_js) int32_t tarvo_frame_present_js(int32_t, int32_t);
TARVO_IMPORT(tarvo_frame_painted_images_js) void tarvo_frame_painted_images_js(int32_t, int32_t);
TARVO_IMPORT(tarvo_frame_layout_exit_js) void tarvo_frame_layout_exit_js(int32_t);
TARVO_IMPORT(tarvo_layout_js_measure) void tarvo_layout_js_measure(int32_t, float, int32_t, float, int32_t);
TARVO_IMPORT(tarvo_layout_js_fail) void tarvo_layout_js_fail(int32_t);
TARVO_IMPORT(_emscripten_asm_const_double) double emscripten_asm_const_double(int32_t, int32_t, int32_t);
TARVO_IMPORT(_emscripten_asm_const_int) int32_t emscripten_asm_const_int(int32_t, int32_t, int32_t);
TARVO_IMPORT(_emscripten_get_now) double emscripten_get_now();
}

namespace tarvo::render::scene {
namespace {

// Module memory offsets are the pointers themselves in the wasm32 build.
int32_t address(const void* pointer) { return static_cast<int32_t>(reinterpret_cast<uintptr_t>(pointer)); }

class ModuleImports final : public ScriptImports {
 public:
  int32_t walkVisit(int32_t slot, double a, double b, int32_t c, double d, double e, int32_t f, double g, double h,
                    double i, double j, int32_t k) override {
    return tarvo_walk_visit(slot, a, b, c, d, e, f, g, h, i, j, k);
  }
  int32_t walkChildOrder(int32_t slot, int32_t* out, int32_t capacity) override {
    return tarvo_walk_child_order(slot, address(out), capacity);
  }
  void walkStackExhausted(int32_t slot) override { tarvo_walk_stack_exhausted(slot); }
  int32_t walkLeaf(int32_t slot, double a, double b, double c, double d) override {
    return tarvo_walk_leaf(slot, a, b, c, d);
  }
  int32_t walkRecord(int32_t slot, double a, double b, double c, double d, double e, double f, int32_t g,
                     int32_t h) override {
    return tarvo_walk_record(slot, a, b, c, d, e, f, g, h);
  }
  void walkHostFrame(int32_t slot, double a, double b, double c, double d, double e, double f, double g, double h,
                     int32_t i, double j) override {
    tarvo_walk_host_frame(slot, a, b, c, d, e, f, g, h, i, j);
  }
  void walkHostFrameEnd() override { tarvo_walk_host_frame_end(); }
  void walkDamageOutsets(int32_t slot, double* out) override { tarvo_walk_damage_outsets(slot, address(out)); }
  void walkDamageTrace(int32_t slot, int32_t a, double b, double c, double d, double e, double f, double g) override {
    tarvo_walk_damage_trace(slot, a, b, c, d, e, f, g);
  }
  int32_t rasterTransformParameters(int32_t slot, double* out) override {
    return tarvo_raster_transform_parameters(slot, address(out));
  }
  int32_t paintExtentParameters(int32_t slot, double x, double y, double width, double height, int32_t kind,
                                double* block) override {
    return tarvo_paint_extent_parameters(slot, x, y, width, height, kind, address(block));
  }
  void extentParameters(int32_t slot) override { tarvo_extent_parameters(slot); }
  void hostEvent(int32_t a, int32_t b, int32_t c, double d, double e, double f, double g, double h, double i,
                 double j) override {
    tarvo_host_event(a, b, c, d, e, f, g, h, i, j);
  }
  void hostChild(int32_t a, int32_t b) override { tarvo_host_child(a, b); }
  int32_t hostFlatten(int32_t a, double b, int32_t c) override { return tarvo_host_flatten(a, b, c); }
  int32_t hostBake(int32_t a) override { return tarvo_host_bake(a); }
  int32_t framePresent(int32_t a, int32_t b) override { return tarvo_frame_present_js(a, b); }
  void framePaintedImages(int32_t a, int32_t b) override { tarvo_frame_painted_images_js(a, b); }
  void frameLayoutExit(int32_t a) override { tarvo_frame_layout_exit_js(a); }
  void layoutMeasure(int32_t a, float b, int32_t c, float d, int32_t e) override {
    tarvo_layout_js_measure(a, b, c, d, e);
  }
  [[noreturn]] void layoutFail(const char* message) override {
    tarvo_layout_js_fail(address(message));
    // The script raises an exception and never returns; a script that does is a broken contract.
    __builtin_trap();
  }
  double traceBegin(int32_t code, int32_t signature, int32_t arguments) override {
    return emscripten_asm_const_double(code, signature, arguments);
  }
  int32_t traceEnd(int32_t code, int32_t signature, int32_t arguments) override {
    return emscripten_asm_const_int(code, signature, arguments);
  }
  double now() override { return emscripten_get_now(); }
};

}  // namespace

ScriptImports& moduleImports() {
  static ModuleImports imports;
  return imports;
}

}  // namespace tarvo::render::scene
