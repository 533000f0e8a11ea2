// Inspection exports of the module for the realm tests of the walk, box, paragraph and
// drawing exports: canvases a caller can name (an op-log canvas whose text it reads, or a
// raster surface's canvas whose pixels it reads), entered in the walk's canvas table; paints,
// mask filters, pictures, images and shaders as scripts hold them; and readers of the walk's,
// glass frame's and binding runtime's state. They live in the module itself so that its one
// translation serves the program and those tests alike. They reach nothing beyond the
// module's own memory, which the realm's scripts can read and write through the instance's
// memory anyway, so they widen no boundary.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bind/bind.h"
#include "gfx/image_filters.h"
#include "gfx/op_log_canvas.h"
#include "gfx/path.h"
#include "gfx/picture_recorder.h"
#include "gfx/runtime_effect.h"
#include "gfx/shaders.h"
#include "gfx/surface.h"
#include "module/walk/frame_module.h"
#include "module/walk/module_backdrop_lists.h"
#include "module/walk/module_walk.h"
#include "module/text/paragraph_bindings.h"
#include "module/render_module.h"
#include "module/recording/script_recorder_bindings.h"
#include "scene/scene_arrays.h"

namespace {

using tarvo::render::CanvasTable;
using tarvo::render::moduleWalk;
namespace gfx = tarvo::gfx;

struct ProbeCanvases {
  std::vector<std::unique_ptr<gfx::OpLogCanvas>> logs;
  std::vector<gfx::Ref<gfx::Surface>> surfaces;
  std::vector<std::unique_ptr<gfx::Paint>> paints;
  std::vector<gfx::Ref<gfx::MaskFilter>> maskFilters;
  std::vector<gfx::Ref<gfx::RefCounted>> objects;
  std::string text;
};

ProbeCanvases& probe() {
  static ProbeCanvases canvases;
  return canvases;
}

gfx::Surface* surfaceOf(int32_t handle) {
  for (auto& surface : probe().surfaces) {
    if (CanvasTable::handleOf(surface->getCanvas()) == handle) return surface.get();
  }
  return nullptr;
}

// Node paint as a test installs it: the node's paint rectangle in a grey of its slot, then
// its children through the module's walker.
class RectNodePaint final : public tarvo::render::ModuleWalkServices {
 public:
  RectNodePaint(tarvo::render::RenderModule& module, tarvo::render::ModuleWalk& walk)
      : ModuleWalkServices(module, walk.canvases), walk_(walk) {}
  void paintNode(tarvo::render::scene::WalkState& state, int32_t slot, const tarvo::render::scene::CullRect* cull,
                 int32_t, double originX, double originY, double cullOffsetX, double cullOffsetY,
                 double inheritedStamp) override {
    namespace g = tarvo::render::scene::geometry;
    double rect[4];
    if (walk_.walker.nodePaintRect(state, slot, rect, originX, originY)) {
      gfx::Paint paint;
      paint.setColor(gfx::Color4f{float(slot) / 10, float(slot) / 10, float(slot) / 10, 1});
      state.canvas->drawRect(gfx::Rect::makeXYWH(float(rect[0]), float(rect[1]), float(rect[2]), float(rect[3])),
                             paint);
    }
    const double* geo = module_.scene.geometryOf(slot);
    walk_.walker.root(state, slot, cull, originX + geo[g::kX], originY + geo[g::kY], cullOffsetX, cullOffsetY,
                      inheritedStamp);
  }

 private:
  tarvo::render::ModuleWalk& walk_;
};

}  // namespace

#define PROBE_EXPORT(name) __attribute__((export_name(#name)))

extern "C" {

int32_t tarvo_paint_walk(int32_t canvas, int32_t node, int32_t subtree, double originX, double originY, int32_t flags,
                         double cullOffsetX, double cullOffsetY, int32_t hasCull, double cullLeft, double cullTop,
                         double cullRight, double cullBottom, double scale, int32_t pixelWidth, int32_t pixelHeight,
                         double extentParameter, double extentClock, double appearance, double contentTime,
                         int32_t extentMode, int32_t hasClip, double clipLeft, double clipTop, double clipRight,
                         double clipBottom, int32_t damageAccumulator, double walkTime);

// A root walk of node run with the module stack taken down to about `depth` first, as deep
// nesting would leave it; -1 when the stack is already below it.
PROBE_EXPORT(probe_walk_at_depth) int32_t probe_walk_at_depth(uint32_t depth, int32_t canvas, int32_t node) {
  volatile char here = 0;
  const uintptr_t at = reinterpret_cast<uintptr_t>(&here);
  if (at <= depth) return -1;
  volatile char* pad = static_cast<volatile char*>(__builtin_alloca(at - depth));
  pad[0] = here;
  return tarvo_paint_walk(canvas, node, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 100, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0);
}

PROBE_EXPORT(probe_log_canvas) int32_t probe_log_canvas(int32_t width, int32_t height) {
  auto canvas = std::make_unique<gfx::OpLogCanvas>(width, height);
  moduleWalk().canvases.enter(canvas.get());
  const int32_t handle = CanvasTable::handleOf(canvas.get());
  probe().logs.push_back(std::move(canvas));
  return handle;
}

PROBE_EXPORT(probe_raster_canvas) int32_t probe_raster_canvas(int32_t width, int32_t height) {
  auto surface = gfx::Surface::makeRaster(&tarvo::render::rasterBackend(), width, height);
  if (!surface) return 0;
  moduleWalk().canvases.enter(surface->getCanvas());
  const int32_t handle = CanvasTable::handleOf(surface->getCanvas());
  probe().surfaces.push_back(std::move(surface));
  return handle;
}

// A raster surface (half-float when halfFloat is 1) handed to the module as a surface handle:
// its module address. Its canvas is entered in the walk's canvas table like the one above.
PROBE_EXPORT(probe_raster_surface) uint32_t probe_raster_surface(int32_t width, int32_t height, int32_t halfFloat) {
  auto surface = gfx::Surface::makeRaster(&tarvo::render::rasterBackend(), width, height,
                                          halfFloat == 1 ? gfx::ColorType::kRGBAF16 : gfx::ColorType::kRGBA8888);
  if (!surface) return 0;
  moduleWalk().canvases.enter(surface->getCanvas());
  const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(surface.get()));
  probe().surfaces.push_back(std::move(surface));
  return address;
}

// The canvas handle of a surface made by probe_raster_surface (0 for another address).
PROBE_EXPORT(probe_surface_canvas) int32_t probe_surface_canvas(uint32_t address) {
  for (auto& surface : probe().surfaces) {
    if (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(surface.get())) == address)
      return CanvasTable::handleOf(surface->getCanvas());
  }
  return 0;
}

// The op log's text since the last read (then cleared), NUL-terminated.
PROBE_EXPORT(probe_canvas_text) const char* probe_canvas_text(int32_t handle) {
  probe().text.clear();
  for (auto& log : probe().logs) {
    if (CanvasTable::handleOf(log.get()) != handle) continue;
    probe().text = log->text();
    log->clearLog();
  }
  return probe().text.c_str();
}

// One pixel of a raster canvas as 0xRRGGBBAA (0 when it cannot be read).
// The module address of a paragraph, as scripts hand paragraphs to text leaves.
double probeParagraphAddress(tarvo::render::Paragraph* paragraph) {
  return static_cast<double>(reinterpret_cast<uintptr_t>(paragraph));
}
PROBE_EXPORT(probe_bind_paragraph_address) void probe_bind_paragraph_address() {
  tarvo::render::bind::function<&probeParagraphAddress>("probeParagraphAddress");
}

// The names of the binding runtime's registration blocks, newest first, joined by "|".
PROBE_EXPORT(probe_registration_blocks) const char* probe_registration_blocks() {
  probe().text.clear();
  for (const tarvo::render::bind::RegistrationBlock* block = tarvo::render::bind::registrationBlocks();
       block != nullptr; block = block->next) {
    if (!probe().text.empty()) probe().text += '|';
    probe().text += block->name;
  }
  return probe().text.c_str();
}

// The module address of a script Picture object, as the picture exports take it.
double probePictureAddress(gfx::Picture* picture) { return static_cast<double>(reinterpret_cast<uintptr_t>(picture)); }
// The handle of a script Canvas object in the walk's canvas table (its module address).
double probeCanvasHandle(gfx::Canvas* canvas) { return static_cast<double>(CanvasTable::handleOf(canvas)); }
PROBE_EXPORT(probe_bind_addresses) void probe_bind_addresses() {
  tarvo::render::bind::function<&probePictureAddress>("probePictureAddress");
  tarvo::render::bind::function<&probeCanvasHandle>("probeCanvasHandle");
}

// The image and shader classes with the few methods the tests read, for builds whose drawing
// vocabulary does not register them (a script calls this only when the module object lacks them).
int32_t probeImageWidth(gfx::Image& image) { return image.width(); }
int32_t probeImageHeight(gfx::Image& image) { return image.height(); }
PROBE_EXPORT(probe_bind_image_classes) void probe_bind_image_classes() {
  tarvo::render::bind::Class<gfx::Image>("Image").method<&probeImageWidth>("width").method<&probeImageHeight>("height");
  tarvo::render::bind::Class<gfx::Shader>("Shader");
}

// References of a drawing-layer object at a module address, and one more kept by the probe.
PROBE_EXPORT(probe_ref_count) int32_t probe_ref_count(uint32_t address) {
  return reinterpret_cast<const gfx::RefCounted*>(static_cast<uintptr_t>(address))->refCount();
}
PROBE_EXPORT(probe_retain) void probe_retain(uint32_t address) {
  probe().objects.push_back(gfx::Ref<gfx::RefCounted>::retain(reinterpret_cast<gfx::RefCounted*>(uintptr_t(address))));
}
// Open script recordings whose canvas the module knows.
PROBE_EXPORT(probe_recording_canvases) int32_t probe_recording_canvases() {
  return static_cast<int32_t>(moduleWalk().recordingCanvases.size());
}
// The save count of a canvas in the walk's table (-1 for none).
PROBE_EXPORT(probe_canvas_save_count) int32_t probe_canvas_save_count(int32_t handle) {
  gfx::Canvas* canvas = moduleWalk().canvases.find(handle);
  return canvas == nullptr ? -1 : canvas->getSaveCount();
}

PROBE_EXPORT(probe_canvas_pixel) uint32_t probe_canvas_pixel(int32_t handle, int32_t x, int32_t y) {
  gfx::Surface* surface = surfaceOf(handle);
  std::uint8_t px[4] = {};
  if (!surface || !surface->readPixels(gfx::IRect::makeXYWH(x, y, 1, 1), gfx::ColorType::kRGBA8888, px, 4)) return 0;
  return (uint32_t(px[0]) << 24) | (uint32_t(px[1]) << 16) | (uint32_t(px[2]) << 8) | px[3];
}

PROBE_EXPORT(probe_paint) gfx::Paint* probe_paint(float red, float green, float blue, float alpha) {
  auto paint = std::make_unique<gfx::Paint>();
  paint->setColor(gfx::Color4f{red, green, blue, alpha});
  paint->setAntiAlias(true);
  probe().paints.push_back(std::move(paint));
  return probe().paints.back().get();
}

// A Gaussian blur mask filter as scripts pass them to the shadow painters (kept by the probe).
PROBE_EXPORT(probe_blur_mask_filter) gfx::MaskFilter* probe_blur_mask_filter(float sigma) {
  probe().maskFilters.push_back(gfx::BlurMaskFilter::make(gfx::BlurStyle::kNormal, sigma));
  return probe().maskFilters.back().get();
}

// Objects as scripts hold them for the leaf setters (kept by the probe): a picture of one
// circle in a 40 x 30 cull rectangle, an opaque image, a colour shader.
PROBE_EXPORT(probe_picture) gfx::Picture* probe_picture() {
  gfx::PictureRecorder recorder;
  gfx::Canvas* canvas = recorder.beginRecording(gfx::Rect::makeWH(40, 30));
  gfx::Path path;
  path.addCircle(10, 10, 6);
  canvas->drawPath(path, gfx::Paint());
  gfx::Ref<gfx::Picture> picture = recorder.finishRecordingAsPicture();
  probe().objects.push_back(picture);
  return picture.get();
}
PROBE_EXPORT(probe_image) gfx::Image* probe_image(int32_t width, int32_t height) {
  gfx::Ref<gfx::Image> image =
      gfx::Image::makeFromRGBA(width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 255));
  probe().objects.push_back(image);
  return image.get();
}
PROBE_EXPORT(probe_color_shader) gfx::Shader* probe_color_shader(float red, float green, float blue, float alpha) {
  gfx::Ref<gfx::Shader> shader = gfx::ColorShader::make(gfx::Color4f{red, green, blue, alpha});
  probe().objects.push_back(shader);
  return shader.get();
}

// Publishes an ink effect record under key in this frame's effect map, as the glass renderer's
// operations do: the image and the adaptive foreground program, whose fifteen floats are the
// ink's uniforms (light appearance 1, so the light foreground transfer (0.2, 0.5, 0) applies).
PROBE_EXPORT(probe_ink_effect) int32_t probe_ink_effect(double key, gfx::Image* image) {
  auto made = gfx::RuntimeEffect::makeForProgram(gfx::kEffectGlassProgramBase + 10);
  if (!made.effect) return 0;
  auto& entry = tarvo::render::renderModule().glass.frame.record.effectFills[key];
  entry.image = gfx::Ref<gfx::Image>::retain(image);
  entry.effect = std::move(made.effect);
  entry.floats = {0, 0, 0, 0, 1, 0, 0, 1, 0.2f, 0.5f, 0, 0.2f, 0.5f, 0, 1};
  return 1;
}

// Hands every frame surface's pending draws to the rasteriser, as a frame's submit does.
PROBE_EXPORT(probe_frame_flush) int32_t probe_frame_flush() {
  return tarvo::render::frameSurfaces().flushAll() ? 1 : 0;
}

// The glass state a frame leaves: the program-side frame (surface, key, scale, value), the
// frame record (key, value), and the frame counter and entry count of the cache context under
// key (-1 each without one).
PROBE_EXPORT(probe_glass_frame) const double* probe_glass_frame(double key) {
  static double out[8];
  auto& glass = tarvo::render::renderModule().glass;
  const auto* context = glass.cache.context(key);
  const double values[8] = {static_cast<double>(glass.frame.surface),
                            glass.frame.surfaceKey,
                            glass.frame.deviceScale,
                            glass.frame.frameValue,
                            glass.frame.record.surfaceKey,
                            glass.frame.record.frameValue,
                            context ? static_cast<double>(context->frameCounter) : -1.0,
                            context ? static_cast<double>(context->entries.size()) : -1.0};
  std::copy(values, values + 8, out);
  return out;
}

// A backdrop entry under "probe" for the surface key, over (x, y, width, height) device pixels.
PROBE_EXPORT(probe_backdrop_store)
int32_t probe_backdrop_store(double key, int32_t x, int32_t y, int32_t width, int32_t height) {
  gfx::Ref<gfx::Surface> surface = gfx::Surface::makeRaster(&tarvo::render::rasterBackend(), 4, 4);
  gfx::Ref<gfx::Image> image = surface ? surface->makeImageSnapshot() : nullptr;
  return tarvo::render::renderModule().glass.cache.store("probe", "", x, y, width, height, key, image.get(), 1, 0, 0,
                                                         nullptr)
             ? 1
             : 0;
}

// The stack pointer the walk's stack guard reads.
PROBE_EXPORT(probe_stack_pointer) uint32_t probe_stack_pointer() {
  return static_cast<uint32_t>(moduleWalk().installed.stackPointer());
}

// The module installs node paint at start-up; the walk's own cases go back to the walk's basic
// services, under which a node handed to paint draws nothing and walks no children.
PROBE_EXPORT(probe_install_walk_only) void probe_install_walk_only() {
  tarvo::render::installNodePaint([](tarvo::render::RenderModule& module, tarvo::render::ModuleWalk& walk) {
    return std::make_unique<tarvo::render::ModuleWalkServices>(module, walk.canvases);
  });
}

PROBE_EXPORT(probe_install_rect_paint) void probe_install_rect_paint() {
  tarvo::render::installNodePaint([](tarvo::render::RenderModule& module, tarvo::render::ModuleWalk& walk) {
    return std::make_unique<RectNodePaint>(module, walk);
  });
}

// A text visit of the node as a script's text picture recorder makes it, on the canvas the
// script names: whether it is valid, then the host position it found.
PROBE_EXPORT(probe_text_visit) const double* probe_text_visit(int32_t canvas, int32_t slot) {
  static double answer[3];
  tarvo::render::ModuleTextVisit visit(canvas, slot, 0, 0, 0, 0, 0, 0, 0, 0);
  answer[0] = visit.valid() ? 1 : 0;
  answer[1] = visit.x();
  answer[2] = visit.y();
  return answer;
}

// The text visit recorders alive now, scripts' and the probe's own: a check that deleting a
// script's visit frees it reads it before and after.
PROBE_EXPORT(probe_live_text_visits) double probe_live_text_visits() { return tarvo::render::liveTextVisits(); }

// Whether the module's backdrop lists take the node for a complex one (a chain group).
PROBE_EXPORT(probe_backdrop_complex) int32_t probe_backdrop_complex(int32_t slot) {
  return tarvo::render::moduleBackdropLists().complex(slot) ? 1 : 0;
}

}  // extern "C"
