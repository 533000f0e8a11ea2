// What box painting gets from the module: the coverage program (made once per instance),
// shaders of the drawing layer, the walk's recording-canvas table and running walk, the
// raster backend and the script's trace probes.
#pragma once

#include <cstdint>
#include <string>

#include "layout/box/box_calls.h"
#include "module/walk/module_walk.h"

namespace tarvo::render {

class ModuleBoxServices final : public box::BoxServices {
 public:
  ModuleBoxServices(ModuleWalk& walk, scene::ScriptImports*& imports, gfx::RasterBackend* backend)
      : walk_(walk), imports_(imports), backend_(backend) {}

  gfx::Ref<box::CoverageEffect> continuousShapeEffect() override;
  gfx::Ref<gfx::Shader> colorShader(const gfx::Color4f& color) override;
  gfx::Ref<gfx::Shader> linearGradient(gfx::Point from, gfx::Point to, const gfx::Color4f& c0,
                                       const gfx::Color4f& c1) override;
  box::RecordingCanvasEntry* recordingCanvas(const gfx::Canvas* canvas) override;
  box::WalkFillState* currentWalk() override;
  gfx::RasterBackend* rasterBackend() override { return backend_; }
  double traceClock() override;
  void traceReport(std::int32_t kind, double start, const std::string& label) override;

 private:
  ModuleWalk& walk_;
  scene::ScriptImports*& imports_;
  gfx::RasterBackend* backend_;
  gfx::Ref<box::CoverageEffect> effect_;
  bool effectAttempted_ = false;
  // The running walk's fields as box fills read them, refreshed on every ask.
  box::WalkFillState walkView_;
};

// The instance's box painting (module build only).
box::BoxPainting& boxPainting();

}  // namespace tarvo::render
