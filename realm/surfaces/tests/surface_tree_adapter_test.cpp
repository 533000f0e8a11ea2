// The surface tree as the realm host and the surface route reach it.
#include <gtest/gtest.h>

#include <future>

#include "realm/compositor/surface_route.h"
#include "realm/surfaces/surface_tree_adapter.h"
#include "surfaces_fixture.h"

using namespace tarvo;
using namespace tarvo::realm;
using namespace std::chrono_literals;
using tarvo::realm::fixtures::SurfacesFixture;

TEST(SurfaceTreeAdapter, HandlesReportFramesAndServeThemToTheRoute) {
  SurfacesFixture f;
  auto tree = makeSurfaceTree(f.surfaces);
  // The adapter only wraps the surfaces, so the same object must come back out of the tree.
  ASSERT_EQ(surfacesOf(tree), f.surfaces);
  // The handle can be used straight away, but the layer joins the tree only once the main queue
  // has been drained below.
  auto handle = tree->add(3);
  std::vector<std::array<double, 4>> resized;
  handle->setResized([&](double id, uint32_t w, uint32_t h, double v) {
    resized.push_back({id, double(w), double(h), v});
  });
  f.drain();
  auto layer = f.surfaces->layers().at(3);
  SurfacesFixture::drawFrame(*layer, 6, 2);
  EXPECT_EQ(handle->version(), 1);
  // The first written frame changes the size from nothing to 6 × 2, so the callback set through
  // the handle gets the id, that size and frame 1.
  EXPECT_EQ(resized, (std::vector<std::array<double, 4>>{{3, 6, 2, 1}}));
  handle->setSettledVersion(1);
  EXPECT_EQ(handle->settledVersion(), 1);

  auto listed = tree->layers();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].first, 3);
  auto source = std::dynamic_pointer_cast<SurfaceFrameSource>(listed[0].second);
  ASSERT_TRUE(source) << "the surface route finds its frames through the handle";
  auto shown = source->shown();
  EXPECT_EQ(shown.version, 1);
  ASSERT_TRUE(shown.texture);
  EXPECT_EQ(shown.texture->width, 6u);
  std::promise<std::tuple<std::vector<uint8_t>, size_t, size_t>> read;
  // Asking a 6 × 2 frame for 3 × 1 gives 3 × 1 × 4 = 12 bytes. The promise lets the test wait for
  // the result on whichever thread it arrives.
  shown.texture->readback(3, 1, [&](std::vector<uint8_t> pixels, size_t w, size_t h) {
    read.set_value({std::move(pixels), w, h});
  });
  auto [pixels, w, h] = read.get_future().get();
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(h, 1u);
  EXPECT_EQ(pixels.size(), 12u);
  // `layers` is called a second time on purpose. Comparing addresses shows that both handles lead
  // to one shared record, not to equal copies.
  EXPECT_EQ(&source->servedFrames(),
            &std::dynamic_pointer_cast<SurfaceFrameSource>(tree->layers()[0].second)->servedFrames())
      << "what the route served stays with the layer, whichever handle asks";

  // The registration goes along with the layer, so the tree lists nothing afterwards.
  tree->remove(handle);
  f.drain();
  EXPECT_TRUE(tree->layers().empty());
}
