// The module's start-up, called once by the loader right after instantiation.
#include "anim/node_graph_class.h"
#include "bind/bind.h"
#include "glass/glass_morph_class.h"
#include "media/text_guard.h"
#include "module/control_effects.h"
#include "module/draw_inspection_bindings.h"
#include "module/drawing_bindings.h"
#include "module/drawing_resources.h"
#include "module/module_hosts.h"
#include "module/module_node_paint.h"
#include "module/paragraph_bindings.h"
#include "module/render_module.h"
#include "scene/module_imports.h"

extern "C" void __wasm_call_ctors(void);

extern "C" __attribute__((export_name("___wasm_call_ctors"))) void tarvo_render_start() {
  __wasm_call_ctors();
  tarvo::render::bind::registerBuiltinTypes();
  tarvo::render::registerDrawingBindings();
  tarvo::render::registerDrawingResourceBindings();
  tarvo::render::registerDrawInspectionBindings();
  tarvo::render::anim::registerNodeGraphClass();
  tarvo::render::media::registerTextStatus();
  tarvo::render::registerControlEffectBindings();
  tarvo::render::registerParagraphBindings();
  tarvo::render::glass::registerGlassMorphClass();
  tarvo::render::renderModule().imports = &tarvo::render::scene::moduleImports();
  // The drawing layer's backend is made with the instance, for the paint pass to draw through.
  (void)tarvo::render::rasterBackend();
  tarvo::render::installModuleNodePaint();
  tarvo::render::renderModule().damageServices.hostImages = [](std::int32_t slot) {
    return tarvo::render::moduleHosts().holdsImage(slot);
  };
}
