// The page's surface tree as the realm host uses it, over `TarvoSurfaces`.
#pragma once

#include <functional>
#include <memory>

#include "realm/host/realm_extensions.h"
#include "realm/protocols/tarvo_realm_stage.h"
#include "realm/surfaces/tarvo_surfaces.h"

namespace tarvo::realm {

std::shared_ptr<SurfaceTree> makeSurfaceTree(std::shared_ptr<TarvoSurfaces> surfaces);

// The realm host's `makeSurfaces` hook for a stage: its commits go to the stage.
std::function<std::shared_ptr<SurfaceTree>(std::shared_ptr<Layer>, std::function<double()>,
                                           std::function<void(std::function<void()>)>)>
surfaceTreeMaker(std::weak_ptr<TarvoRealmStage> stage);

// The surface layer behind a handle made here; none for another handle.
std::shared_ptr<TarvoSurfaceLayer> surfaceLayerOf(const std::shared_ptr<SurfaceLayerHandle>& handle);

// The `TarvoSurfaces` behind a tree made here; none for another tree.
std::shared_ptr<TarvoSurfaces> surfacesOf(const std::shared_ptr<SurfaceTree>& tree);

}  // namespace tarvo::realm
