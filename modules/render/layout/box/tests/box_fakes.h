// Stand-ins for the services box painting takes from the rest of the module.
#pragma once

#include "layout/box/box_services.h"

#include "gfx/op_log_canvas.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace tarvo::render::box::testing {

// Keeps the colour readable, so a test can cast an effect's child shader back and check which
// source it was given.
struct ColorShaderStub final : gfx::Shader {
  explicit ColorShaderStub(gfx::Color4f c) : color(c) {}
  gfx::Color4f color;
};

struct GradientStub final : gfx::Shader {
  gfx::Point from, to;
  gfx::Color4f c0, c1;
};

// The effect program's shader: the uniform block and the children it was made from.
struct EffectShaderStub final : gfx::Shader {
  std::vector<std::uint8_t> uniforms;
  std::vector<gfx::Ref<gfx::Shader>> children;
  // Reads one float at a byte offset, not an index; offset + 4 must not exceed the block's size.
  // The copy avoids reading a float through a byte pointer.
  float at(std::uint32_t offset) const {
    float v;
    std::memcpy(&v, uniforms.data() + offset, 4);
    return v;
  }
};

// Declares the continuous-shape program's uniforms: center @0, halfSize @8, radius @16, px @20.
struct CoverageEffectStub final : CoverageEffect {
  // Each entry is name, byte offset and byte size. The last one ends at 20 + 4 = 24, which
  // uniformSize must match if this table changes.
  std::vector<Uniform> declared{{"center", 0, 8}, {"halfSize", 8, 8}, {"radius", 16, 4}, {"px", 20, 4}};
  std::vector<std::string> childNames{"source"};
  const std::vector<Uniform>& uniforms() const override { return declared; }
  const std::vector<std::string>& children() const override { return childNames; }
  std::size_t uniformSize() const override { return 24; }
  // Stores both vectors as they arrive, without checking sizes or child count, so tests see
  // exactly what the fill passed.
  gfx::Ref<gfx::Shader> makeShader(std::vector<std::uint8_t> u, std::vector<gfx::Ref<gfx::Shader>> c) const override {
    auto s = gfx::makeRef<EffectShaderStub>();
    s->uniforms = std::move(u);
    s->children = std::move(c);
    return s;
  }
};

// Surfaces and snapshots that exist only as handles.
struct HandleBackend final : gfx::RasterBackend {
  // One counter serves surfaces, uploads and snapshots, so no two of them share a handle, and the
  // first is 1, not 0.
  std::uint32_t next = 1;
  std::vector<std::pair<int, int>> surfaces;
  std::uint32_t createSurface(int w, int h, gfx::ColorType) override {
    surfaces.emplace_back(w, h);
    return next++;
  }
  // Reports success without running the commands, while readPixels fails and leaves the caller's
  // buffer untouched.
  bool execute(std::uint32_t, const std::uint8_t*, std::size_t) override { return true; }
  std::uint32_t uploadImage(const gfx::Image&) override { return next++; }
  std::uint32_t snapshot(std::uint32_t, const gfx::IRect&) override { return next++; }
  bool readPixels(std::uint32_t, const gfx::IRect&, gfx::ColorType, void*, std::size_t) override { return false; }
  // Released handles are not reused.
  void release(std::uint32_t) override {}
};

struct Report {
  std::int32_t kind;
  double start;
  std::string label;
};

class FakeServices final : public BoxServices {
 public:
  bool effectAvailable = true;
  // Keyed by canvas address, so a test registers a canvas by adding an entry for it before the
  // draw.
  std::map<const gfx::Canvas*, RecordingCanvasEntry> table;
  // The walk and the backend are borrowed: the test owns them and must keep them alive while the
  // services may be used. Null means there is none.
  WalkFillState* walk = nullptr;
  gfx::RasterBackend* backend = nullptr;
  double clock = -1;
  std::vector<Report> reports;

  gfx::Ref<CoverageEffect> continuousShapeEffect() override {
    // Null stands for a missing effect, which makes fillBox draw the shape as a path instead.
    if (!effectAvailable) return nullptr;
    return gfx::makeRef<CoverageEffectStub>();
  }
  gfx::Ref<gfx::Shader> colorShader(const gfx::Color4f& c) override { return gfx::makeRef<ColorShaderStub>(c); }
  gfx::Ref<gfx::Shader> linearGradient(gfx::Point from, gfx::Point to, const gfx::Color4f& c0,
                                       const gfx::Color4f& c1) override {
    auto g = gfx::makeRef<GradientStub>();
    g->from = from;
    g->to = to;
    g->c0 = c0;
    g->c1 = c1;
    return g;
  }
  RecordingCanvasEntry* recordingCanvas(const gfx::Canvas* canvas) override {
    auto it = table.find(canvas);
    // Hands out a pointer into the map, so marks the painting code writes show up in table. Map
    // entries stay in place when others are added.
    return it == table.end() ? nullptr : &it->second;
  }
  WalkFillState* currentWalk() override { return walk; }
  gfx::RasterBackend* rasterBackend() override { return backend; }
  double traceClock() override { return clock; }
  void traceReport(std::int32_t kind, double start, const std::string& label) override {
    // Reports are kept in call order, with the start value as it was passed.
    reports.push_back({kind, start, label});
  }
};

// The op log that also keeps the shader of every drawn rect.
class ShaderLogCanvas final : public gfx::OpLogCanvas {
 public:
  using OpLogCanvas::OpLogCanvas;
  // Runs parallel to paints, one entry per rect or path, null shaders included. Indexes count
  // these draws, not log lines: after a save and a clip, the rect at log[2] has shaders[0].
  // Rounded rects drawn through drawRRect are not captured.
  std::vector<gfx::Ref<gfx::Shader>> shaders;
  std::vector<gfx::Paint> paints;

 protected:
  void onDrawRect(const gfx::Rect& r, const gfx::Paint& paint) override {
    shaders.push_back(paint.shader());
    paints.push_back(paint);
    // Passes the draw on to the base class, without which it would be missing from the op log.
    OpLogCanvas::onDrawRect(r, paint);
  }
  void onDrawPath(const gfx::Path& path, const gfx::Paint& paint) override {
    shaders.push_back(paint.shader());
    paints.push_back(paint);
    OpLogCanvas::onDrawPath(path, paint);
  }
};

}  // namespace tarvo::render::box::testing
