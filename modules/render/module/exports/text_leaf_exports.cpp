// The set export of text leaves. Paragraph and overlay handles arrive as numbers; the overlay is
// the address of the caller's reference-counted picture and the leaf takes its own reference.
#include <cstdint>
#include <utility>

#include "module/walk/module_text_leaves.h"
#include "module/render_module.h"

namespace tarvo::render {
namespace {

// The function-local static is built on first use, so installing a rasterizer from another file's
// start-up code does not depend on initialisation order. Until installParagraphRasterizer fills
// it, the slot is empty and rasterize answers null.
ParagraphRasterizer& rasterizerSlot() {
  static ParagraphRasterizer rasterizer;
  return rasterizer;
}

class ModuleTextLeafServices : public media::TextLeafServices {
 public:
  void retainedChanged(std::int32_t slot) override {
    auto& module = renderModule();
    module.stamps.retainedChanged(module.scene, slot);
  }
  // The handle is the picture's address as a 32-bit number, so this is only a cast: no reference
  // is taken here, and 0 becomes a null pointer.
  gfx::Picture* pictureOf(std::uint32_t handle) override {
    return reinterpret_cast<gfx::Picture*>(static_cast<std::uintptr_t>(handle));
  }
  gfx::Ref<gfx::Image> rasterize(std::uint32_t paragraph, double scale, std::int32_t width, std::int32_t height,
                                 double x, double y, const gfx::Picture* overlay) override {
    const ParagraphRasterizer& rasterizer = rasterizerSlot();
    return rasterizer ? rasterizer(paragraph, scale, width, height, x, y, overlay) : nullptr;
  }
};

}  // namespace

media::TextLeafStore& textLeafStore() {
  static media::TextLeafStore store;
  return store;
}

void installParagraphRasterizer(ParagraphRasterizer rasterizer) { rasterizerSlot() = std::move(rasterizer); }

}  // namespace tarvo::render

extern "C" {

__attribute__((export_name("_tarvo_scene_set_text"))) int32_t tarvo_scene_set_text(
    int32_t slot, int32_t flags, int32_t attachmentCount, double paragraph, double rasterScale, double walkKey,
    double boxX, double boxY, double textX, double textXAdjust, double textY, double boxWidth, double boxHeight,
    double overlay) {
  tarvo::render::ModuleTextLeafServices services;
  // The braces fill the fields by position, and all eleven are doubles. Swapping two of them would
  // still compile, so this order must follow the declaration of TextLeafValues.
  const tarvo::render::media::TextLeafValues values{paragraph,   rasterScale, walkKey,  boxX,      boxY,   textX,
                                                    textXAdjust, textY,       boxWidth, boxHeight, overlay};
  int32_t* list = tarvo::render::textLeafStore().setText(tarvo::render::renderModule().scene, services, slot, flags,
                                                         attachmentCount, values);
  // The list goes back as its address in module memory; a null list becomes 0.
  return static_cast<int32_t>(reinterpret_cast<std::uintptr_t>(list));
}

void tarvo_text_leaves_resize(int32_t count) {
  // The sign is tested before the cast because a negative count would turn into a huge unsigned
  // size: -1 becomes 4294967295 with a 32-bit size_t. Zero also leaves the store as it is.
  if (count > 0) tarvo::render::textLeafStore().resize(static_cast<std::size_t>(count));
}

}  // extern "C"
