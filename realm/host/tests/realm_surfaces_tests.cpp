// The compositor realm's native surfaces: made by `surfaceContext`, reported when they
// resize and when a frame leaves them at a new version, removed when the realm stops.
#include <gtest/gtest.h>

#include "js/Value.h"
#include "realm/host/tests/host_fixture.h"

namespace tarvo::realm::testing {
namespace {

class FakeLayer final : public SurfaceLayerHandle {
 public:
  explicit FakeLayer(int32_t id) : id(id) {}
  double version() const override { return current; }
  double settledVersion() const override { return settled; }
  void setSettledVersion(double version) override { settled = version; }
  // Kept rather than acted on, so the test can play a native resize by calling the handler itself.
  void setResized(std::function<void(double, uint32_t, uint32_t, double)> handler) override { resized = handler; }

  const int32_t id;
  std::atomic<double> current{0}, settled{0};
  std::function<void(double, uint32_t, uint32_t, double)> resized;
};

// Records what the host asks of its surfaces, for the test to compare afterwards. `mutex` guards
// `added`, `removed`, `pictures` and `dropped`.
class FakeSurfaces final : public SurfaceTree {
 public:
  void layout(const std::string& json) override { layouts.push_back(json); }
  // Completes before returning, with an empty list, and never uses the function it is given first.
  void capture(std::function<void(std::function<void()>)>, CaptureCompletion done) override { done({}); }
  std::shared_ptr<SurfaceLayerHandle> add(int32_t surfaceId) override {
    std::lock_guard lock(mutex);
    auto layer = std::make_shared<FakeLayer>(surfaceId);
    added.push_back(layer);
    return layer;
  }
  void remove(const std::shared_ptr<SurfaceLayerHandle>& layer) override {
    std::lock_guard lock(mutex);
    // The downcast holds because add() hands out nothing but FakeLayer. Only the id is noted: the
    // layer stays in `added`, so layers() still lists it after its removal.
    removed.push_back(std::static_pointer_cast<FakeLayer>(layer)->id);
  }
  void picture(int32_t surfaceId, const std::string& json) override {
    std::lock_guard lock(mutex);
    pictures.emplace_back(surfaceId, json);
  }
  void drop(int32_t surfaceId) override {
    std::lock_guard lock(mutex);
    dropped.push_back(surfaceId);
  }
  void forget() override { forgotten = true; }
  std::vector<std::pair<double, std::shared_ptr<SurfaceLayerHandle>>> layers() const override {
    std::lock_guard lock(mutex);
    std::vector<std::pair<double, std::shared_ptr<SurfaceLayerHandle>>> all;
    for (auto& layer : added) all.emplace_back(layer->id, layer);
    return all;
  }

  mutable std::mutex mutex;
  std::vector<std::shared_ptr<FakeLayer>> added;
  std::vector<int32_t> removed;
  std::vector<std::string> layouts;
  std::vector<std::pair<int32_t, std::string>> pictures;
  std::vector<int32_t> dropped;
  std::atomic<bool> forgotten{false};
};

class RealmSurfacesTest : public RealmHostTest {
 protected:
  RealmExtensions extensions() override {
    RealmExtensions hooks;
    // Notes the root and calls the scale function once, so that the test can check both, then
    // hands over the fake that the test also holds.
    hooks.makeSurfaces = [this](std::shared_ptr<Layer> root, std::function<double()> scale,
                                std::function<void(std::function<void()>)>) {
      rootGiven = root;
      scaleGiven = scale();
      return surfaces;
    };
    // The context is a plain object whose `size` string shows script the width and height after
    // their conversion to uint32_t.
    hooks.canvasContextForLayer = [](JSGlobalContextRef ctx, const std::shared_ptr<SurfaceLayerHandle>&, uint32_t width,
                                     uint32_t height) -> JSValueRef {
      JSObjectRef context = JSObjectMake(ctx, nullptr, nullptr);
      js::setProperty(ctx, context, "size", js::makeString(ctx, std::to_string(width) + "x" + std::to_string(height)));
      return context;
    };
    hooks.resizeCanvasContext = [this](JSGlobalContextRef, JSValueRef, uint32_t width, uint32_t height) {
      resizedTo = {width, height};
      return true;
    };
    return hooks;
  }
  // Picks the page's calls whose text equals `call` exactly, in the order the page lists them.
  std::vector<Told> told(const std::string& call) {
    std::vector<Told> matching;
    for (auto& entry : page->calls())
      if (entry.call == call) matching.push_back(entry);
    return matching;
  }

  std::shared_ptr<FakeSurfaces> surfaces = std::make_shared<FakeSurfaces>();
  std::shared_ptr<Layer> rootGiven;
  double scaleGiven = 0;
  std::pair<uint32_t, uint32_t> resizedTo{};
};

TEST_F(RealmSurfacesTest, SurfacesAreMadeReportedAndRemoved) {
  EXPECT_EQ(rootGiven, stage->root);
  EXPECT_EQ(scaleGiven, 2);
  host->setPageSession("page-session");
  host->layout(R"({"s":[]})");
  EXPECT_EQ(surfaces->layouts, std::vector<std::string>{R"({"s":[]})"});

  auto compositor = start("compositor", 0, "globalThis.surface = __native.surfaceContext(7, 100.9, -1);");
  // The sizes arrive as unsigned 32-bit integers: 100.9 loses its fraction and becomes 100, and -1
  // wraps round to 2^32 - 1 = 4294967295.
  EXPECT_EQ(evaluate(compositor, "surface.size"), "100x4294967295");
  EXPECT_EQ(evaluate(compositor, "__native.resizeSurface(surface, 30, 40)"), "undefined");
  EXPECT_EQ(resizedTo, (std::pair<uint32_t, uint32_t>{30, 40}));
  ASSERT_EQ(surfaces->added.size(), 1u);
  auto layer = surfaces->added[0];
  EXPECT_EQ(layer->id, 7);

  layer->resized(7, 200, 100, 3);
  ASSERT_EQ(told("__tarvoWorkerHost.resized(i, w, h, v)").size(), 1u);
  EXPECT_EQ(told("__tarvoWorkerHost.resized(i, w, h, v)")[0].args,
            (nlohmann::json{{"i", 7}, {"w", 200}, {"h", 100}, {"v", 3}}));
  // The report carries the session set on the host before this realm was started.
  EXPECT_EQ(told("__tarvoWorkerHost.resized(i, w, h, v)")[0].session, "page-session");

  // A frame that wants no more reports each changed surface once.
  layer->current = 2;
  // The comma makes the script's result 0 whatever requestFrame returns.
  EXPECT_EQ(evaluate(compositor, "__native.requestFrame(), 0"), "0");
  ASSERT_TRUE(stage->link(0)->fire(1));
  // The link pauses once a frame has run without asking for another, so waiting for that keeps the
  // checks from running ahead of the frame.
  ASSERT_TRUE(dispatch::runMainUntil([&] { return stage->link(0)->paused(); }, 5s));
  // The second frame finds the version still at 2, which the first has already settled, so it must
  // add no report: two frames, one `settled` call.
  EXPECT_EQ(evaluate(compositor, "__native.requestFrame(), 0"), "0");
  ASSERT_TRUE(stage->link(0)->fire(2));
  ASSERT_TRUE(dispatch::runMainUntil([&] { return stage->link(0)->paused(); }, 5s));
  auto settled = told("__tarvoWorkerHost.settled(i, v)");
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].args, (nlohmann::json{{"i", 7}, {"v", 2}}));
  EXPECT_EQ(layer->settled.load(), 2);

  host->close();
  host->stopRealm(compositor);
  // The layer's removal belongs to the realm's stop, so `removed` is read only once the realm has
  // ended.
  ASSERT_TRUE(waitEnded(compositor));
  EXPECT_EQ(surfaces->removed, std::vector<int32_t>{7});
  EXPECT_TRUE(surfaces->forgotten.load());
}

TEST_F(RealmSurfacesTest, WorkerRealmsHaveNoSurfaces) {
  auto worker = start("worker", 1);
  // typeof yields "undefined" for a missing property instead of throwing, so two missing functions
  // join into "undefinedundefined".
  EXPECT_EQ(evaluate(worker, "typeof __native.surfaceContext + typeof __native.resizeSurface"), "undefinedundefined");
}

}  // namespace
}  // namespace tarvo::realm::testing
