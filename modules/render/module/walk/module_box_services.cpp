#include "module/walk/module_box_services.h"

#include <cstdio>

#include "gfx/shaders.h"
#include "layout/box/program_coverage_effect.h"
#include "scene/trace_probes.h"

namespace tarvo::render {
namespace {}  // namespace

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
  // Skia interpolates unpremultiplied stops; box painting's stops share their colour
  // channels, where both interpolations agree.
  return gfx::GradientShader::makeLinear(from, to, {c0, c1}, {0, 1}, gfx::TileMode::kClamp);
}

box::RecordingCanvasEntry* ModuleBoxServices::recordingCanvas(const gfx::Canvas* canvas) {
  // The table is keyed by the canvas's handle, not its pointer; a canvas that is not recording has
  // no entry and gives null.
  const auto found = walk_.recordingCanvases.find(CanvasTable::handleOf(canvas));
  return found == walk_.recordingCanvases.end() ? nullptr : &found->second;
}

// Copies the walk's fields into one member and returns its address, so a later call overwrites
// what an earlier caller was given. Null means no walk is running.
box::WalkFillState* ModuleBoxServices::currentWalk() {
  const scene::WalkState* state = walk_.globals.current;
  if (state == nullptr) return nullptr;
  walkView_.canvas = state->canvas;
  walkView_.walkFlags = static_cast<std::uint32_t>(state->flags);
  walkView_.deviceScale = state->deviceScale;
  walkView_.recording = state->recording;
  walkView_.deferredContinuousFills = state->liveDraws;
  return &walkView_;
}

double ModuleBoxServices::traceClock() {
  // The imports are held as a reference to the module's pointer, so imports installed after
  // construction are seen. Until then the clock answers -1 and traceReport drops the report.
  if (imports_ == nullptr) return -1;
  return scene::traceProbeBegin(*imports_);
}

void ModuleBoxServices::traceReport(std::int32_t kind, double start, const std::string& label) {
  if (imports_ == nullptr) return;
  scene::traceProbeEnd(*imports_, kind, start, label.c_str());
}

box::BoxPainting& boxPainting() {
  static ModuleBoxServices services(moduleWalk(), renderModule().imports, &rasterBackend());
  static box::BoxPainting painting(services);
  return painting;
}

}  // namespace tarvo::render
