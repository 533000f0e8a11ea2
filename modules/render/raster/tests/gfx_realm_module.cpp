// A module built like the rendering module's drawing half: the golden scenes drawn into
// surfaces made through the gfx_* imports, which the native provider serves, and read back
// into module memory. Also exposes the raw imports, so tests can hand them stale handles
// and spans outside memory.
#include "gfx/gfx_imports.h"
#include "gfx/module_raster_backend.h"
#include "gfx/surface.h"
#include "scenes.h"

#include <vector>

namespace {

tarvo::gfx::ModuleRasterBackend& backend() {
  static tarvo::gfx::ModuleRasterBackend b;
  return b;
}

std::vector<uint8_t>& readBack() {
  static std::vector<uint8_t> pixels;
  return pixels;
}

uint32_t address(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

extern "C" {

void __wasm_call_ctors(void);
__attribute__((export_name("___wasm_call_ctors"))) void start() { __wasm_call_ctors(); }

__attribute__((export_name("scene_count"))) int sceneCount() { return int(tarvo::gfx::scenes::goldenScenes().size()); }
__attribute__((export_name("scene_width"))) int sceneWidth(int i) {
  return tarvo::gfx::scenes::goldenScenes()[i].width;
}
__attribute__((export_name("scene_height"))) int sceneHeight(int i) {
  return tarvo::gfx::scenes::goldenScenes()[i].height;
}

// Draws scene i into a new surface, flushes and reads it back as RGBA; the pixels' address,
// 0 on failure.
__attribute__((export_name("draw_scene"))) uint32_t drawScene(int i) {
  const auto& scene = tarvo::gfx::scenes::goldenScenes()[i];
  auto surface = tarvo::gfx::Surface::makeRaster(&backend(), scene.width, scene.height);
  if (!surface) return 0;
  scene.draw(*surface->getCanvas());
  if (!surface->flush()) return 0;
  readBack().assign(size_t(scene.width) * scene.height * 4, 0);
  if (!surface->readPixels(tarvo::gfx::IRect::makeWH(scene.width, scene.height), tarvo::gfx::ColorType::kRGBA8888,
                           readBack().data(), size_t(scene.width) * 4))
    return 0;
  return address(readBack().data());
}

// Draws scene i into the realm surface buffer with this key; 1 when done.
__attribute__((export_name("draw_scene_wrapped"))) int drawSceneWrapped(int i, uint32_t key) {
  const auto& scene = tarvo::gfx::scenes::goldenScenes()[i];
  auto surface = tarvo::gfx::Surface::makeWrapped(&backend(), key, scene.width, scene.height);
  if (!surface) return 0;
  scene.draw(*surface->getCanvas());
  return surface->flush() ? 1 : 0;
}

// A snapshot of scene i drawn again onto a new surface, read back; the pixels' address.
__attribute__((export_name("draw_scene_snapshot"))) uint32_t drawSceneSnapshot(int i) {
  const auto& scene = tarvo::gfx::scenes::goldenScenes()[i];
  auto first = tarvo::gfx::Surface::makeRaster(&backend(), scene.width, scene.height);
  if (!first) return 0;
  scene.draw(*first->getCanvas());
  auto image = first->makeImageSnapshot();
  auto second = tarvo::gfx::Surface::makeRaster(&backend(), scene.width, scene.height);
  if (!image || !second) return 0;
  second->getCanvas()->drawImage(image.get(), 0, 0);
  readBack().assign(size_t(scene.width) * scene.height * 4, 0);
  if (!second->readPixels(tarvo::gfx::IRect::makeWH(scene.width, scene.height), tarvo::gfx::ColorType::kRGBA8888,
                          readBack().data(), size_t(scene.width) * 4))
    return 0;
  return address(readBack().data());
}

__attribute__((export_name("surface_create"))) uint32_t surfaceCreate(int w, int h) {
  return gfx_surface_create(w, h, 0, 1);
}
__attribute__((export_name("release"))) void release(uint32_t handle) { gfx_release(handle); }
__attribute__((export_name("execute"))) uint32_t execute(uint32_t surface, uint32_t commands, uint32_t size) {
  return gfx_execute(surface, commands, size);
}
__attribute__((export_name("read_pixels"))) uint32_t readPixels(uint32_t surface, uint32_t dst, uint32_t rowBytes) {
  return gfx_read_pixels(surface, 0, 0, 4, 4, 0, dst, rowBytes);
}

}  // extern "C"
