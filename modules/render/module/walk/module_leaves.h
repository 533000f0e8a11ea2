// The module's scene leaves and the leaf content node paint draws them with (module build only).
#pragma once

#include <vector>

#include "scene/paint/leaf_content.h"
#include "scene/scene_leaves.h"

namespace tarvo::render {

scene::SceneLeaves& sceneLeaves();
// How text leaves' paragraphs are drawn and measured: installed by the paragraph bindings;
// until then text leaves draw nothing and paragraph ink measures nothing.
scene::TextParagraphs*& moduleParagraphs();
// The leaf content of the installed node paint; null until node paint is installed.
scene::LeafContent*& moduleLeafContent();
// The symbol input block: three values (path handle, opacity, erase flag) per symbol layer.
std::vector<double>& symbolInput();

}  // namespace tarvo::render
