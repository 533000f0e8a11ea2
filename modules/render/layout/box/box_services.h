// What box painting needs from the rest of the module: effect programs and shaders of the
// drawing layer, the running walk and the recording-canvas table, the raster side for the
// border cache and the script's raster trace. The module supplies one instance; tests
// supply stand-ins.
#pragma once

#include "gfx/canvas.h"
#include "gfx/effects.h"
#include "gfx/raster_backend.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::render::box {

// A runtime effect program as the box fill uses it: uniforms by name with their byte
// offset and size, children by name, and a shader made from a uniform block and children.
class CoverageEffect : public gfx::RefCounted {
 public:
  struct Uniform {
    std::string name;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  virtual const std::vector<Uniform>& uniforms() const = 0;
  virtual const std::vector<std::string>& children() const = 0;
  virtual std::size_t uniformSize() const = 0;
  virtual gfx::Ref<gfx::Shader> makeShader(std::vector<std::uint8_t> uniforms,
                                           std::vector<gfx::Ref<gfx::Shader>> children) const = 0;
};

// An entry of the recording-canvas table: a script picture recorder records into the canvas.
struct RecordingCanvasEntry {
  double pixelScale = 1;
  std::uint8_t continuousFillMark = 0;
};

// The fields of the running walk's state that fills read and write.
struct WalkFillState {
  static constexpr std::uint32_t kUseDeviceScale = 0x2000;
  gfx::Canvas* canvas = nullptr;
  std::uint32_t walkFlags = 0;
  double deviceScale = 1;
  std::uint8_t recording = 0;
  std::int32_t deferredContinuousFills = 0;
};

class BoxServices {
 public:
  virtual ~BoxServices() = default;
  // The continuous-shape coverage program with a new reference; null when it failed.
  virtual gfx::Ref<CoverageEffect> continuousShapeEffect() = 0;
  virtual gfx::Ref<gfx::Shader> colorShader(const gfx::Color4f& color) = 0;
  // Two stops at 0 and 1, clamped, premultiplied interpolation.
  virtual gfx::Ref<gfx::Shader> linearGradient(gfx::Point from, gfx::Point to, const gfx::Color4f& c0,
                                               const gfx::Color4f& c1) = 0;
  // The table entry of a canvas that a script picture recorder records into, or null.
  virtual RecordingCanvasEntry* recordingCanvas(const gfx::Canvas* canvas) = 0;
  // The walk that is running, or null.
  virtual WalkFillState* currentWalk() = 0;
  // Surfaces for the border raster cache.
  virtual gfx::RasterBackend* rasterBackend() = 0;
  // The script's trace clock; negative turns the report off.
  virtual double traceClock() = 0;
  virtual void traceReport(std::int32_t kind, double start, const std::string& label) = 0;
};

}  // namespace tarvo::render::box
