// The "surface" route as the realm host's route hook: found layers are served on the
// root realm's thread, missing ones answer 404, other routes go on.
#include <gtest/gtest.h>

#include <thread>

#include "realm/compositor/surface_route.h"
#include "realm/host/tests/host_fixture.h"

namespace tarvo::realm::testing {
namespace {

// A surface with one lit pixel that notes which thread read it.
class LitSurface final : public SurfaceLayerHandle, public SurfaceFrameSource {
 public:
  double version() const override { return 9; }
  double settledVersion() const override { return 0; }
  void setSettledVersion(double) override {}
  void setResized(std::function<void(double, uint32_t, uint32_t, double)>) override {}
  void whenWritten(std::function<void()> then) override {
    readOn = std::this_thread::get_id();
    then();
  }
  Shown shown() override {
    return {Texture{2, 2,
                    [](size_t w, size_t h, ReadbackDone done) {
                      std::vector<uint8_t> pixels(4 * w * h, 0);
                      pixels[4 * 3 + 3] = 255;  // pixel (1, 1) opaque black
                      done(std::move(pixels), w, h);
                    }},
            9};
  }
  std::mutex& frameLock() override { return lock; }
  ServedFrames& servedFrames() override { return served; }

  std::mutex lock;
  ServedFrames served;
  std::atomic<std::thread::id> readOn{};
};

class Surfaces final : public SurfaceTree {
 public:
  void layout(const std::string&) override {}
  void capture(std::function<void(std::function<void()>)>, CaptureCompletion done) override { done({}); }
  std::shared_ptr<SurfaceLayerHandle> add(int32_t) override { return nullptr; }
  void picture(int32_t, const std::string&) override {}
  void drop(int32_t) override {}
  void remove(const std::shared_ptr<SurfaceLayerHandle>&) override {}
  void forget() override {}
  std::vector<std::pair<double, std::shared_ptr<SurfaceLayerHandle>>> layers() const override { return {{7, lit}}; }
  std::shared_ptr<LitSurface> lit = std::make_shared<LitSurface>();
};

struct Answer {
  int64_t status = 0;
  RouteHeaders headers;
  std::vector<uint8_t> body;
};

class SurfaceRouteHostTest : public RealmHostTest {
 protected:
  RealmExtensions extensions() override {
    RealmExtensions hooks;
    hooks.makeSurfaces = [this](auto, auto, auto) { return surfaces; };
    hooks.pageRoute = withSurfaceRoute([this](TarvoRealmHost&, const std::string& route, int64_t, const RouteQuery&,
                                              std::vector<uint8_t>, RouteReply reply) {
      passedOn.push_back(route);
      reply(299, {}, {});
    });
    return hooks;
  }
  Answer ask(const std::string& route, int64_t ident, RouteQuery query = {}) {
    std::optional<Answer> answer;
    host->route(route, ident, query, {}, [&](int64_t status, RouteHeaders headers, std::vector<uint8_t> body) {
      answer = Answer{status, std::move(headers), std::move(body)};
    });
    EXPECT_TRUE(dispatch::runMainUntil([&] { return answer.has_value(); }, 5s)) << route << " " << ident;
    return answer.value_or(Answer{});
  }

  std::shared_ptr<Surfaces> surfaces = std::make_shared<Surfaces>();
  std::vector<std::string> passedOn;
};

TEST_F(SurfaceRouteHostTest, ServesFoundLayersOnTheRootRealm) {
  // Without a root realm even a known surface is missing.
  EXPECT_EQ(ask("surface", 7).status, 404);

  auto compositor = start("compositor", 0);
  host->setRoot(compositor);
  auto served = ask("surface", 7, {{"base", ""}});
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.headers["X-Tarvo-Version"], "9");
  EXPECT_EQ(served.headers["X-Tarvo-Rect"], "1,1,1,1");
  EXPECT_EQ(served.body, (std::vector<uint8_t>{0, 0, 0, 255}));
  EXPECT_NE(surfaces->lit->readOn.load(), std::this_thread::get_id());

  auto missing = ask("surface", 8);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.headers, (RouteHeaders{{"X-Tarvo-Version", "0"}, {"Content-Type", "application/octet-stream"}}));

  EXPECT_EQ(ask("frame", 1).status, 299);
  EXPECT_EQ(passedOn, std::vector<std::string>{"frame"});
}

TEST_F(SurfaceRouteHostTest, ARequestWhoseRootClosesBeforeServingIsAnsweredOnce) {
  auto compositor = start("compositor", 0);
  host->setRoot(compositor);
  // The root's thread is busy while the request arrives, and the root closes meanwhile:
  // the serving step never runs, yet the request gets its one answer.
  std::atomic<bool> release{false};
  performOnRealm(compositor, [&] {
    while (!release.load()) std::this_thread::sleep_for(1ms);
  });
  std::vector<int64_t> answers;
  host->route("surface", 7, {}, {},
              [&](int64_t status, RouteHeaders, std::vector<uint8_t>) { answers.push_back(status); });
  host->stopRealm(compositor);
  release = true;
  ASSERT_TRUE(dispatch::runMainUntil([&] { return !answers.empty(); }, 5s));
  ASSERT_TRUE(waitEnded(compositor));
  // A task posted to the main queue now runs after any answer the ended realm had queued.
  bool reached = false;
  dispatch::mainQueue().async([&] { reached = true; });
  ASSERT_TRUE(dispatch::runMainUntil([&] { return reached; }, 5s));
  EXPECT_EQ(answers, std::vector<int64_t>{404});
}

}  // namespace
}  // namespace tarvo::realm::testing
