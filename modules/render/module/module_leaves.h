// The module's scene leaves and the leaf content node paint draws them with (module build only).
#pragma once

#include "scene/leaf_content.h"
#include "scene/scene_leaves.h"

namespace tarvo::render {

scene::SceneLeaves& sceneLeaves();
// How text leaves' paragraphs are drawn and measured: installed by the paragraph bindings;
// until then text leaves draw nothing and paragraph ink measures nothing.
scene::TextParagraphs*& moduleParagraphs();
// The leaf content of the installed node paint; null until node paint is installed.
scene::LeafContent*& moduleLeafContent();
// The script function "pe": the adaptive ink colour-filter effect.
void registerInkBindings();

}  // namespace tarvo::render
