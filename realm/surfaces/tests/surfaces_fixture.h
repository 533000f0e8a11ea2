// A window's surfaces over a bare root layer, with the page's updates under the test's
// control and the main queue run on demand.
#pragma once

#include <chrono>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "realm/surfaces/tarvo_surfaces.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::realm::fixtures {

struct SurfacesFixture {
  std::shared_ptr<Layer> root = std::make_shared<Layer>();
  std::vector<std::function<void()>> pageUpdates;  // blocks waiting for the page's next update
  int commits = 0;
  std::shared_ptr<TarvoSurfaces> surfaces = TarvoSurfaces::create(
      root, [] { return 2.0; }, [this](std::function<void()> block) { pageUpdates.push_back(std::move(block)); },
      [this] { ++commits; });

  // Runs what the main queue has (tree changes are deferred there).
  static void drain() { EXPECT_TRUE(dispatch::drainMainQueue()); }

  void pageUpdated() {
    auto blocks = std::move(pageUpdates);
    pageUpdates.clear();
    for (auto& block : blocks) block();
  }

  // Adds a surface that has joined the tree.
  std::shared_ptr<TarvoSurfaceLayer> joined(int32_t id) {
    auto layer = surfaces->add(id);
    drain();
    return layer;
  }

  // Draws one frame of `width` × `height` filled with one BGRA colour and marks it written.
  static void drawFrame(TarvoSurfaceLayer& layer, uint32_t width, uint32_t height,
                        std::array<uint8_t, 4> bgra = {0, 0, 255, 255}) {
    layer.setDrawableSize(width, height);
    auto drawable = layer.nextDrawable();
    ASSERT_TRUE(drawable);
    for (size_t i = 0; i < drawable->texture->byteSize(); i += 4)
      std::memcpy(drawable->texture->data() + i, bgra.data(), 4);
    drawable.reset();
    layer.presenting()();
  }
};

}  // namespace tarvo::realm::fixtures
