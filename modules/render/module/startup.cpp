// The module's start-up, called once by the loader right after instantiation: the C library's
// set-up, the binding runtime's built-in types, then every group of script names as a
// registration block, in the order scripts see them on the module object, with the module's
// static state made between the paragraph names and the scene and glass names.
#include "anim/node_graph_class.h"
#include "bind/bind.h"
#include "glass/glass_morph_class.h"
#include "media/data/text_guard.h"
#include "module/effects/control_effects.h"
#include "module/recording/draw_inspection_bindings.h"
#include "module/drawing/drawing_bindings.h"
#include "module/drawing/drawing_effect_bindings.h"
#include "module/drawing/drawing_resources.h"
#include "module/effects/glass_bindings.h"
#include "module/lottie/lottie_bindings.h"
#include "module/walk/module_hosts.h"
#include "module/walk/module_leaves.h"
#include "module/walk/module_node_paint.h"
#include "module/text/paragraph_bindings.h"
#include "module/recording/recording_bindings.h"
#include "module/render_module.h"
#include "scene/module_imports.h"

extern "C" void __wasm_call_ctors(void);

namespace tarvo::render {
namespace {

// The drawing vocabulary and the module's additions to it.
void mainList() {
  registerDrawingBindings();
  registerDrawingEffectBindings();
  registerDrawingResourceBindings();
  drawing::registerEffectFactories();
  registerGraphiteAdditions();
}

// The per-slot vectors, caches and effect sources, and the services the paint pass uses.
void staticState() {
  renderModule().imports = &scene::moduleImports();
  // The drawing layer's backend is made with the instance, for the paint pass to draw through.
  (void)rasterBackend();
  installModuleNodePaint();
  renderModule().damageServices.hostImages = [](std::int32_t slot) { return moduleHosts().holdsImage(slot); };
  renderModule().damageServices.filterSigmas = [](std::int32_t slot, std::vector<double>& sigmas) {
    sceneLeaves().blurSigmas(slot, sigmas);
  };
}

// Draw inspection, the recording and capture classes, the text visit, the glass morph and the
// glass functions, in the order scripts rely on.
void sceneAndGlassList() {
  registerDrawInspectionFunctions();
  registerRecordingClass();
  registerTextVisitClass();
  registerTextVisitStatistics();
  registerSurfaceCaptureClass();
  glass::registerGlassMorphClass();
  registerScaledRecordingClass();
  registerParagraphVisit();
  registerGlassEffectFunctions();
  registerRippleEffect();
  registerGlassImageFunctions();
  registerSurfaceSlot();
}

bind::RegistrationBlock blocks[] = {
    {&mainList, nullptr, "main list"},
    {&registerPictureFromBytes, nullptr, "tarvoMakePicture"},
    {&registerBoxColorFilterEffect, nullptr, "p18"},
    {&registerArithmeticFilter, nullptr, "p17"},
    {&registerMipmappedDecode, nullptr, "_tarvoDecodeMipmappedImage"},
    {&registerParagraphBindings, nullptr, "paragraph list"},
    {&registerParagraphEnumerations, nullptr, "paragraph enumerations"},
    {&staticState, nullptr, "static state"},
    {&registerCoverageScopeOpen, nullptr, "p1b"},
    {&registerCoverageScopeClose, nullptr, "p1c"},
    {&sceneAndGlassList, nullptr, "scene and glass list"},
    {&anim::registerNodeGraphClass, nullptr, "p13"},
    {&registerGifEncodedDemand, nullptr, "_tarvoGifEncodedDemand"},
    {&registerLottieList, nullptr, "Lottie list"},
    {&registerSkottieGifDemand, nullptr, "_tarvoSkottieGifDemand"},
    {&registerSkottieRawGifDemand, nullptr, "_tarvoSkottieRawGifDemand"},
    {&media::registerTextStatus, nullptr, "_tarvoTextStatus"},
    {&registerSkottieTextDemand, nullptr, "_tarvoSkottieTextDemand"},
    {&registerSkottieRawTextDemand, nullptr, "_tarvoSkottieRawTextDemand"},
};

}  // namespace
}  // namespace tarvo::render

extern "C" __attribute__((export_name("___wasm_call_ctors"))) void tarvo_render_start() {
  __wasm_call_ctors();
  tarvo::render::bind::registerBuiltinTypes();
  for (tarvo::render::bind::RegistrationBlock& block : tarvo::render::blocks) {
    tarvo::render::bind::runRegistrationBlock(block);
  }
}
