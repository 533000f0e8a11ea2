// The leaf setters, the leaf drop and the ink, paragraph ink, symbol input and painted-image
// exports. Object handles arrive as numbers holding the object's module address; an address
// that does not leave room for the object inside module memory stops the call with a message
// instead of being read.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "gfx/effects.h"
#include "gfx/image.h"
#include "gfx/picture.h"
#include "bind/bind.h"
#include "gfx/runtime_effect.h"
#include "module/walk/module_leaves.h"
#include "module/walk/module_text_leaves.h"
#include "module/walk/module_walk.h"
#include "module/render_module.h"
#include "runtime/conversions.h"
#include "runtime/fatal.h"

namespace tarvo::render {
namespace {

// The object a handle names, after checking that it lies inside module memory; null for 0.
template <typename T>
T* objectAt(double value, const char* what) {
  // Handles travel as doubles because a double holds every 32-bit unsigned integer exactly, so no
  // address is lost on the way.
  const std::uint32_t handle = toHandle(value);
  if (handle == 0) return nullptr;
  // The builtin counts pages of 65536 bytes. The product needs 64 bits: a full memory of 65536
  // pages is 4294967296 bytes, which would wrap to 0 in 32 bits and make each handle look out of
  // range.
  const std::uint64_t memory = static_cast<std::uint64_t>(__builtin_wasm_memory_size(0)) * 65536u;
  // The sum is also taken in 64 bits, since a handle near the top of the address range plus the
  // object size could wrap to a small number and pass. Only range and alignment are tested, so an
  // address that passes may still hold something other than a T.
  if (std::uint64_t{handle} + sizeof(T) > memory || handle % alignof(T) != 0) {
    char message[160];
    std::snprintf(message, sizeof message, "%s handle (%u) that names no object in module memory", what, handle);
    tarvo_native_fail(message);
  }
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(handle));
}

// Lets the leaf store reach the change stamps, glass programs and text leaves without knowing the
// module. It has no state of its own, so each export makes one on the stack for the length of its
// call.
class ModuleLeafServices final : public scene::LeafServices {
 public:
  // Goes through the same stamps call as the tarvo_scene_retained_changed export, so a leaf change
  // and an explicit notice from the caller are recorded alike.
  void retainedChanged(std::int32_t slot) override {
    RenderModule& module = renderModule();
    module.stamps.retainedChanged(module.scene, slot);
  }
  void releaseGlassProgram(std::int32_t slot) override { renderModule().glass.programs.freeProgram(slot); }
  void dropTextLeaf(std::int32_t slot) override { textLeafStore().drop(slot); }
};

}  // namespace

// A function-local static is built on first use, so callers do not depend on the initialization
// order of other files. They all share this one vector.
std::vector<double>& symbolInput() {
  static std::vector<double> input;
  return input;
}

namespace {

// Left, top, width, height of the last paragraph ink measured.
double paragraphInkOut[4] = {};

}  // namespace

scene::SceneLeaves& sceneLeaves() {
  static scene::SceneLeaves leaves;
  return leaves;
}

// Returns a reference to the pointer so that the installer can assign through it. It is null until
// then, and readers have to test for that.
scene::TextParagraphs*& moduleParagraphs() {
  static scene::TextParagraphs* paragraphs = nullptr;
  return paragraphs;
}

// Installed by assignment in the same way as the paragraphs above, and null until that happens.
scene::LeafContent*& moduleLeafContent() {
  static scene::LeafContent* content = nullptr;
  return content;
}

}  // namespace tarvo::render

using namespace tarvo::render;
namespace gfx = tarvo::gfx;

extern "C" {

__attribute__((export_name("_tarvo_scene_set_image"))) void tarvo_scene_set_image(
    int32_t slot, double image, double insetLeft, double insetTop, double insetRight, double insetBottom, float srcLeft,
    float srcTop, float srcRight, float srcBottom, double xOffset, double xShift, double yOffset, double yShift,
    double drawWidth, double drawHeight, int32_t tile, int32_t mipmap, float tintRed, float tintGreen, float tintBlue,
    float tintAlpha, float alpha, double cornerSmoothing, int32_t samplingMode) {
  // Tested before the handle is looked at, so a negative slot is ignored even when the image
  // number is invalid.
  if (slot < 0) return;
  gfx::Image* object = objectAt<gfx::Image>(image, "an image");
  // Filled by position, so the order here must match the field order of ImageLeafValues. Many
  // neighbours share a type, and swapping two of them would compile without an error.
  const scene::ImageLeafValues values{insetLeft, insetTop,   insetRight, insetBottom,     srcLeft,     srcTop,
                                      srcRight,  srcBottom,  xOffset,    xShift,          yOffset,     yShift,
                                      drawWidth, drawHeight, tile,       mipmap,          tintRed,     tintGreen,
                                      tintBlue,  tintAlpha,  alpha,      cornerSmoothing, samplingMode};
  ModuleLeafServices services;
  // Retaining adds a reference for the leaf, so the caller keeps its own and remains responsible
  // for releasing it.
  sceneLeaves().setImage(renderModule().scene, services, slot, gfx::Ref<gfx::Image>::retain(object), values);
}

// Follows the image setter: a negative slot is ignored first, then the handle is checked and a
// separate reference is taken for the leaf.
__attribute__((export_name("_tarvo_scene_set_picture"))) void tarvo_scene_set_picture(int32_t slot, double picture,
                                                                                      double contentTime,
                                                                                      int32_t paintedCount) {
  if (slot < 0) return;
  gfx::Picture* object = objectAt<gfx::Picture>(picture, "a picture");
  ModuleLeafServices services;
  sceneLeaves().setPicture(renderModule().scene, services, slot, gfx::Ref<gfx::Picture>::retain(object), contentTime,
                           paintedCount);
}

__attribute__((export_name("_tarvo_scene_set_ink"))) void tarvo_scene_set_ink(int32_t slot, int32_t sourceSlot,
                                                                              double key) {
  ModuleLeafServices services;
  sceneLeaves().setInk(services, slot, sourceSlot, key);
}

// Stop data is written through this pointer, then tarvo_scene_set_gradient commits it to a slot
// with the number of stops. The block belongs to the leaf store and is not tied to a slot, so fill
// and commit one gradient before starting the next.
__attribute__((export_name("_tarvo_scene_gradient_input"))) double* tarvo_scene_gradient_input(int32_t n) {
  return sceneLeaves().gradientInput(n);
}

__attribute__((export_name("_tarvo_scene_set_gradient"))) void tarvo_scene_set_gradient(int32_t slot, int32_t stops) {
  ModuleLeafServices services;
  sceneLeaves().setGradient(services, slot, stops);
}

// Takes no size, unlike the gradient input; the count is given only when tarvo_scene_set_filter
// commits the block.
__attribute__((export_name("_tarvo_scene_filter_input"))) double* tarvo_scene_filter_input() {
  return sceneLeaves().filterInput();
}

__attribute__((export_name("_tarvo_scene_set_filter"))) void tarvo_scene_set_filter(int32_t slot, int32_t count) {
  sceneLeaves().setFilter(slot, count);
}

__attribute__((export_name("_tarvo_scene_set_blend_matrix"))) void tarvo_scene_set_blend_matrix(
    int32_t slot, double effect, double m0, double m1, double m2, double m3, double m4, double m5, double m6, double m7,
    double m8, double m9, double m10, double m11) {
  gfx::RuntimeEffect* object = objectAt<gfx::RuntimeEffect>(effect, "a runtime effect");
  // Comes before the slot test, so a missing effect stops the call even for a negative slot. The
  // image and picture setters instead accept a handle of 0.
  if (object == nullptr) tarvo_native_fail("the backdrop color matrix effect is missing");
  if (slot < 0) return;
  // Keeps the effect alive while the blender is made; this reference is dropped when the function
  // returns.
  const gfx::Ref<gfx::RuntimeEffect> held = gfx::Ref<gfx::RuntimeEffect>::retain(object);
  // Narrowed to float first because the uniform block is made of 32-bit floats: 12 values give 48
  // bytes, in the order m0 to m11.
  const float values[12] = {float(m0), float(m1), float(m2), float(m3), float(m4),  float(m5),
                            float(m6), float(m7), float(m8), float(m9), float(m10), float(m11)};
  std::vector<std::uint8_t> uniforms(sizeof values);
  __builtin_memcpy(uniforms.data(), values, sizeof values);
  std::string error;
  sceneLeaves().setBlend(slot, held->makeBlender(std::move(uniforms), &error));
}

__attribute__((export_name("_tarvo_scene_set_blend_runtime"))) void tarvo_scene_set_blend_runtime(int32_t slot,
                                                                                                  double effect) {
  gfx::RuntimeEffect* object = objectAt<gfx::RuntimeEffect>(effect, "a runtime effect");
  if (object == nullptr) tarvo_native_fail("the runtime blend effect is missing");
  if (slot < 0) return;
  const gfx::Ref<gfx::RuntimeEffect> held = gfx::Ref<gfx::RuntimeEffect>::retain(object);
  std::string error;
  // This effect gets an empty uniform block, while the matrix setter above supplies 48 bytes.
  sceneLeaves().setBlend(slot, held->makeBlender({}, &error));
}

// Receives both the scene and the services, because removing a leaf can involve change stamps, a
// glass program or a text leaf besides the stored content.
__attribute__((export_name("_tarvo_scene_drop_leaf"))) void tarvo_scene_drop_leaf(int32_t slot) {
  ModuleLeafServices services;
  sceneLeaves().drop(renderModule().scene, services, slot);
}

__attribute__((export_name("_tarvo_ink_draw_picture"))) void tarvo_ink_draw_picture(double canvas, double picture,
                                                                                    double ink, int32_t useBounds,
                                                                                    float left, float top, float right,
                                                                                    float bottom) {
  // Canvases are named as the walk's canvas table knows them; an unknown one draws nothing.
  gfx::Canvas* target = moduleWalk().canvases.find(static_cast<int32_t>(toHandle(canvas)));
  // Both handles are checked before the canvas is tested, so an invalid address stops the call
  // even when the canvas is unknown.
  gfx::Picture* drawn = objectAt<gfx::Picture>(picture, "a picture");
  gfx::Shader* shader = objectAt<gfx::Shader>(ink, "a shader");
  if (target == nullptr) return;
  const gfx::Ref<gfx::Picture> held = gfx::Ref<gfx::Picture>::retain(drawn);
  // Has to be complete before the draw call, because the filter is built from this reference and
  // the reference is then moved away.
  gfx::Ref<gfx::Shader> inkShader = gfx::Ref<gfx::Shader>::retain(shader);
  // Without bounds the picture is drawn through the adaptive ink filter over the ink.
  gfx::Ref<gfx::ColorFilter> filter =
      useBounds != 0 ? nullptr : renderModule().glass.effects.adaptiveInkColorFilter(inkShader);
  // The filter is null exactly when bounds are used, so the flag and the filter always agree. The
  // four edges are passed in either case.
  scene::inkDrawPicture(target, held.get(), std::move(inkShader), useBounds != 0,
                        gfx::Rect::makeLTRB(left, top, right, bottom), std::move(filter));
}

// Paragraphs are measured through the paragraphs the paragraph bindings install; without them
// no handle names a paragraph and none can be measured.
__attribute__((export_name("_tarvo_paragraph_ink"))) double* tarvo_paragraph_ink(double paragraph) {
  const std::uint32_t handle = toHandle(paragraph);
  scene::TextParagraphs* paragraphs = moduleParagraphs();
  if (handle == 0 || paragraphs == nullptr) return nullptr;
  // Empty when there is no ink to report, which the caller sees as a null pointer and not as a
  // rectangle of zeros.
  const std::optional<gfx::Rect> ink = paragraphs->glyphInk(handle);
  if (!ink) return nullptr;
  paragraphInkOut[0] = ink->left;
  paragraphInkOut[1] = ink->top;
  // Widened before subtracting so the width is not rounded to float. With left 0.5 and right
  // 16777216 the double result is 16777215.5, while float arithmetic would give 16777216.
  paragraphInkOut[2] = double{ink->right} - ink->left;
  paragraphInkOut[3] = double{ink->bottom} - ink->top;
  // One static block serves all paragraphs, so the next successful measurement overwrites it and
  // the caller should copy the four values first.
  return paragraphInkOut;
}

__attribute__((export_name("_tarvo_symbol_input"))) double* tarvo_symbol_input(int32_t n) {
  if (n <= 0) return nullptr;
  // Bounds n before it is multiplied by 3 below, so an absurd count ends with a message and not
  // with a huge allocation.
  if (n > scene::kMaxLeafSlots) tarvo_native_fail("a symbol input of more symbols than the module can hold");
  std::vector<double>& input = symbolInput();
  // Three doubles per symbol, so n = 2 gives 6. Values from an earlier call stay in the part that
  // is kept and only added elements are zeroed, so the caller should write all of them. Growing
  // may move the storage, which makes earlier pointers stale.
  input.resize(static_cast<std::size_t>(n) * 3, 0);
  return input.data();
}

__attribute__((export_name("_tarvo_walk_painted_images"))) int32_t* tarvo_walk_painted_images() {
  const scene::LeafContent* content = moduleLeafContent();
  scene::PaintedImages& list = moduleWalk().globals.paintedImages;
  // Null requires both that nothing is listing images and that the list is empty. With listing
  // active and a count of 0 the caller still gets a pointer, and leftover entries are returned
  // even without content.
  if ((content == nullptr || !content->paintedImagesListed()) && list.count() == 0) return nullptr;
  return list.data();
}

}  // extern "C"
