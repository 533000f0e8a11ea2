/*
 * Forwards the scene's script calls to functions the host supplies as WebAssembly imports. A call
 * arrives through the ScriptImports interface, passes unchanged to the matching extern "C"
 * declaration, and the host's result goes straight back. Pointers are the one kind of argument
 * that is converted: they cross as 32-bit offsets into module memory, and no size is added on the
 * way. The object behind the interface has no state of its own, so moduleImports can hand the same
 * instance to each caller.
 */
#include "scene/module_imports.h"

#include <cstdint>

// The # operator turns the argument into the import's name exactly as spelled, so renaming the
// token changes what the host must provide under "env", while the C++ function name beside it is
// independent.
#define TARVO_IMPORT(name) __attribute__((import_module("env"), import_name(#name)))

extern "C" {
// The C++ parameter types set the wasm signature: int32_t becomes i32, double f64 and float f32.
// Changing a type or the number of parameters therefore changes what the host function has to
// match.
TARVO_IMPORT(tarvo_walk_visit)
int32_t tarvo_walk_visit(int32_t slot, double origin_x, double origin_y, int32_t flags, double cull_offset_x,
                         double cull_offset_y, int32_t has_cull_rect, double left, double top, double right,
                         double bottom, int32_t canvas);
TARVO_IMPORT(tarvo_walk_child_order) int32_t tarvo_walk_child_order(int32_t slot, int32_t list, int32_t capacity);
TARVO_IMPORT(tarvo_walk_stack_exhausted) void tarvo_walk_stack_exhausted(int32_t slot);
TARVO_IMPORT(tarvo_walk_leaf)
int32_t tarvo_walk_leaf(int32_t slot, double x, double y, double width, double height);
TARVO_IMPORT(tarvo_walk_record)
int32_t tarvo_walk_record(int32_t slot, double x, double y, double content_x, double content_y, double offset_x,
                          double offset_y, int32_t clip, int32_t walk_flags);
TARVO_IMPORT(tarvo_walk_host_frame)
void tarvo_walk_host_frame(int32_t slot, double x, double y, double width, double height, double content_x,
                           double content_y, double offset_x, double offset_y, int32_t flags, double scale);
TARVO_IMPORT(tarvo_walk_host_frame_end) void tarvo_walk_host_frame_end();
TARVO_IMPORT(tarvo_walk_damage_outsets) void tarvo_walk_damage_outsets(int32_t slot, int32_t out);
TARVO_IMPORT(tarvo_walk_damage_trace)
void tarvo_walk_damage_trace(int32_t slot, int32_t kind, double left, double top, double right, double bottom,
                             double area_before, double area_after);
TARVO_IMPORT(tarvo_raster_transform_parameters)
int32_t tarvo_raster_transform_parameters(int32_t slot, int32_t block);
TARVO_IMPORT(tarvo_paint_extent_parameters)
int32_t tarvo_paint_extent_parameters(int32_t slot, double x, double y, double width, double height, int32_t kind,
                                      int32_t block);
TARVO_IMPORT(tarvo_extent_parameters) void tarvo_extent_parameters(int32_t slot);
TARVO_IMPORT(tarvo_host_event)
void tarvo_host_event(int32_t scope, int32_t event, int32_t reason, double detail1, double detail2, double detail3,
                      double detail4, double detail5, double detail6, double detail7);
TARVO_IMPORT(tarvo_host_child) void tarvo_host_child(int32_t entry, int32_t stage_taken);
TARVO_IMPORT(tarvo_host_flatten) int32_t tarvo_host_flatten(int32_t operation, double value, int32_t address);
TARVO_IMPORT(tarvo_host_bake) int32_t tarvo_host_bake(int32_t entry);
TARVO_IMPORT(tarvo_frame_present_js) int32_t tarvo_frame_present_js(int32_t present_mask, int32_t submitted);
TARVO_IMPORT(tarvo_frame_painted_images_js)
void tarvo_frame_painted_images_js(int32_t surface_index, int32_t unclipped);
TARVO_IMPORT(tarvo_frame_layout_exit_js) void tarvo_frame_layout_exit_js(int32_t slot);
// The sizes are float here, so they cross as f32 where the walk imports pass f64.
TARVO_IMPORT(tarvo_layout_js_measure)
void tarvo_layout_js_measure(int32_t slot, float width, int32_t width_mode, float height, int32_t height_mode);
TARVO_IMPORT(tarvo_layout_js_fail) void tarvo_layout_js_fail(int32_t message);
// The import name begins with an underscore that the C++ function name lacks, so the two spellings
// have to be kept in step by hand.
TARVO_IMPORT(_emscripten_asm_const_double)
double emscripten_asm_const_double(int32_t snippet, int32_t signature, int32_t arguments);
TARVO_IMPORT(_emscripten_asm_const_int)
int32_t emscripten_asm_const_int(int32_t snippet, int32_t signature, int32_t arguments);
TARVO_IMPORT(_emscripten_get_now) double emscripten_get_now();
}

namespace tarvo::render::scene {
namespace {

// Module memory offsets are the pointers themselves in the wasm32 build.
int32_t address(const void* pointer) { return static_cast<int32_t>(reinterpret_cast<uintptr_t>(pointer)); }

// Has no fields; each override only translates between the interface's types and the import's.
class ModuleImports final : public ScriptImports {
 public:
  int32_t walkVisit(int32_t slot, double originX, double originY, int32_t flags, double cullOffsetX, double cullOffsetY,
                    int32_t hasCullRect, double left, double top, double right, double bottom,
                    int32_t canvas) override {
    // int32_t and double convert into each other silently, so two swapped arguments would still
    // compile. Keep this order equal to the declaration's.
    return tarvo_walk_visit(slot, originX, originY, flags, cullOffsetX, cullOffsetY, hasCullRect, left, top, right,
                            bottom, canvas);
  }
  int32_t walkChildOrder(int32_t slot, int32_t* list, int32_t capacity) override {
    // Only the start offset and the capacity cross to the script, so capacity must not be larger
    // than the array that list points to.
    return tarvo_walk_child_order(slot, address(list), capacity);
  }
  void walkStackExhausted(int32_t slot) override { tarvo_walk_stack_exhausted(slot); }
  int32_t walkLeaf(int32_t slot, double x, double y, double width, double height) override {
    return tarvo_walk_leaf(slot, x, y, width, height);
  }
  int32_t walkRecord(int32_t slot, double x, double y, double contentX, double contentY, double offsetX, double offsetY,
                     int32_t clip, int32_t walkFlags) override {
    return tarvo_walk_record(slot, x, y, contentX, contentY, offsetX, offsetY, clip, walkFlags);
  }
  void walkHostFrame(int32_t slot, double x, double y, double width, double height, double contentX, double contentY,
                     double offsetX, double offsetY, int32_t flags, double scale) override {
    tarvo_walk_host_frame(slot, x, y, width, height, contentX, contentY, offsetX, offsetY, flags, scale);
  }
  void walkHostFrameEnd() override { tarvo_walk_host_frame_end(); }
  // The offset carries no length: out has to point at room for as many doubles as the script
  // stores there.
  void walkDamageOutsets(int32_t slot, double* out) override { tarvo_walk_damage_outsets(slot, address(out)); }
  void walkDamageTrace(int32_t slot, int32_t kind, double left, double top, double right, double bottom,
                       double areaBefore, double areaAfter) override {
    tarvo_walk_damage_trace(slot, kind, left, top, right, bottom, areaBefore, areaAfter);
  }
  int32_t rasterTransformParameters(int32_t slot, double* block) override {
    // The int32_t result belongs to the script's answer and is separate from whatever it stores
    // through the block's offset.
    return tarvo_raster_transform_parameters(slot, address(block));
  }
  int32_t paintExtentParameters(int32_t slot, double x, double y, double width, double height, int32_t kind,
                                double* block) override {
    return tarvo_paint_extent_parameters(slot, x, y, width, height, kind, address(block));
  }
  void extentParameters(int32_t slot) override { tarvo_extent_parameters(slot); }
  void hostEvent(int32_t scope, int32_t event, int32_t reason, double detail1, double detail2, double detail3,
                 double detail4, double detail5, double detail6, double detail7) override {
    tarvo_host_event(scope, event, reason, detail1, detail2, detail3, detail4, detail5, detail6, detail7);
  }
  void hostChild(int32_t entry, int32_t stageTaken) override { tarvo_host_child(entry, stageTaken); }
  // The last argument is already a 32-bit number, so unlike the pointer parameters it goes through
  // without address().
  int32_t hostFlatten(int32_t operation, double value, int32_t at) override {
    return tarvo_host_flatten(operation, value, at);
  }
  int32_t hostBake(int32_t entry) override { return tarvo_host_bake(entry); }
  int32_t framePresent(int32_t presentMask, int32_t submitted) override {
    return tarvo_frame_present_js(presentMask, submitted);
  }
  void framePaintedImages(int32_t surfaceIndex, int32_t unclipped) override {
    tarvo_frame_painted_images_js(surfaceIndex, unclipped);
  }
  void frameLayoutExit(int32_t slot) override { tarvo_frame_layout_exit_js(slot); }
  void layoutMeasure(int32_t slot, float width, int32_t widthMode, float height, int32_t heightMode) override {
    tarvo_layout_js_measure(slot, width, widthMode, height, heightMode);
  }
  // The message crosses as the offset of its first byte with no length, so the reader has to find
  // the end from the bytes themselves.
  [[noreturn]] void layoutFail(const char* message) override {
    // The import is declared as a plain void function, so the compiler must assume it can return.
    // Without the trap after it, control could run off the end of a [[noreturn]] function, which
    // is undefined behaviour.
    tarvo_layout_js_fail(address(message));
    // The script raises an exception and never returns; a script that does is a broken contract.
    __builtin_trap();
  }
  // Begin and end use different imports because the result type is part of a wasm signature: this
  // one yields a double, traceEnd an int32_t. The three arguments are already plain numbers and
  // need no address().
  double traceBegin(int32_t snippet, int32_t signature, int32_t arguments) override {
    return emscripten_asm_const_double(snippet, signature, arguments);
  }
  int32_t traceEnd(int32_t snippet, int32_t signature, int32_t arguments) override {
    return emscripten_asm_const_int(snippet, signature, arguments);
  }
  // Emscripten's clock counts in milliseconds, with the fraction kept in the double.
  double now() override { return emscripten_get_now(); }
};

}  // namespace

ScriptImports& moduleImports() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and callers may store it.
  static ModuleImports imports;
  return imports;
}

}  // namespace tarvo::render::scene
