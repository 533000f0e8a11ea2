/*
 * Lends box painting what the module holds: shaders, the continuous-shape effect, recording
 * canvases, the state of the current walk and the script's trace probes. boxPainting() builds, on
 * its first call, one services object over the module's walk and one painter over that object, and
 * later calls return the same painter. The trace calls hand addresses to the imports as 32-bit
 * integers.
 */
#include "module/module_box_services.h"

#include <cstdio>

#include "gfx/shaders.h"
#include "layout/box/program_coverage_effect.h"

namespace tarvo::render {
namespace {

// The trace probes are inline script snippets, named by their texts (as the walk's are).
constexpr char kTraceBeginSnippet[] = "tarvo_trace_begin";
constexpr char kTraceEndSnippet[] = "tarvo_trace_end";
constexpr char kTraceEndSignature[] = "idp";

// Keeps the low 32 bits unchanged; an address from 0x80000000 up therefore comes out as a negative
// number.
std::int32_t address(const void* pointer) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer)));
}

// "idp": an i32, a double aligned to 8, an address.
struct TraceEndArguments {
  std::int32_t kind;
  // Fills bytes 4 to 7, so that start lies at offset 8 and label at offset 16.
  std::int32_t padding;
  double start;
  std::int32_t label;
};

}  // namespace

gfx::Ref<box::CoverageEffect> ModuleBoxServices::continuousShapeEffect() {
  // Made once per instance; a failure is not retried.
  if (!effectAttempted_) {
    effectAttempted_ = true;
    std::string error;
    effect_ = box::makeContinuousShapeEffect(&error);
    if (!effect_) std::fprintf(stderr, "[render] the continuous-shape program is unavailable: %s\n", error.c_str());
  }
  return effect_;
}

gfx::Ref<gfx::Shader> ModuleBoxServices::colorShader(const gfx::Color4f& color) {
  return gfx::ColorShader::make(color);
}

gfx::Ref<gfx::Shader> ModuleBoxServices::linearGradient(gfx::Point from, gfx::Point to, const gfx::Color4f& c0,
                                                        const gfx::Color4f& c1) {
  // The library interpolates unpremultiplied stops; box painting's stops share their colour
  // channels, where both interpolations agree.
  return gfx::GradientShader::makeLinear(from, to, {c0, c1}, {0, 1}, gfx::TileMode::kClamp);
}

box::RecordingCanvasEntry* ModuleBoxServices::recordingCanvas(const gfx::Canvas* canvas) {
  const auto found = walk_.recordingCanvases.find(CanvasTable::handleOf(canvas));
  return found == walk_.recordingCanvases.end() ? nullptr : &found->second;
}

box::WalkFillState* ModuleBoxServices::currentWalk() {
  const scene::WalkState* state = walk_.globals.current;
  if (state == nullptr) return nullptr;
  // One view is refilled on each call, so a pointer kept from an earlier call shows the newer
  // values.
  walkView_.canvas = state->canvas;
  walkView_.walkFlags = static_cast<std::uint32_t>(state->flags);
  walkView_.deviceScale = state->deviceScale;
  walkView_.recording = state->recording;
  walkView_.deferredContinuousFills = state->liveDraws;
  return &walkView_;
}

double ModuleBoxServices::traceClock() {
  if (imports_ == nullptr) return -1;
  return imports_->traceBegin(address(kTraceBeginSnippet), 0, 0);
}

void ModuleBoxServices::traceReport(std::int32_t kind, double start, const std::string& label) {
  if (imports_ == nullptr) return;
  // The arguments live in this stack frame and the label belongs to the caller, so these addresses
  // hold only during the call.
  TraceEndArguments arguments{kind, 0, start, address(label.c_str())};
  imports_->traceEnd(address(kTraceEndSnippet), address(kTraceEndSignature), address(&arguments));
}

box::BoxPainting& boxPainting() {
  // Declared before the painter, which is built from it.
  static ModuleBoxServices services(moduleWalk(), renderModule().imports, &rasterBackend());
  static box::BoxPainting painting(services);
  return painting;
}

}  // namespace tarvo::render
