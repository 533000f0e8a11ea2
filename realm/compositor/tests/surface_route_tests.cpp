// The realm side of the "surface" route on a fake surface layer.
#include <gtest/gtest.h>

#include "realm/compositor/surface_route.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::realm {
namespace {

using namespace std::chrono_literals;

// Stands in for a real layer so tests can control when a frame counts as written, whether it has a
// texture, and which sizes are read back.
class FakeSurfaceLayer final : public SurfaceFrameSource {
 public:
  void whenWritten(std::function<void()> then) override {
    // With pendingWrite set, the callback is parked until a test runs it from waiting; otherwise
    // it runs at once, inside this call.
    if (pendingWrite) waiting.push_back(std::move(then));
    else then();
  }
  Shown shown() override {
    // Takes the same mutex that frameLock() hands out. It isn't recursive, so a caller must not
    // already hold it when calling shown().
    std::lock_guard guard(lock);
    Shown now{std::nullopt, version};
    if (hasTexture)
      now.texture = Texture{4, 2, [this](size_t w, size_t h, ReadbackDone done) {
                              // Records each requested size, so an empty readSizes proves that no
                              // pixels were read.
                              readSizes.emplace_back(w, h);
                              done(std::vector<uint8_t>(4 * w * h, 0x80), w, h);
                            }};
    return now;
  }
  std::mutex& frameLock() override { return lock; }
  ServedFrames& servedFrames() override { return served; }

  std::mutex lock;
  ServedFrames served;
  bool hasTexture = true;
  int64_t version = 5;
  bool pendingWrite = false;
  std::vector<std::function<void()>> waiting;
  std::vector<std::pair<size_t, size_t>> readSizes;
};

struct Answer {
  int64_t status = 0;
  RouteHeaders headers;
  std::vector<uint8_t> body;
};

std::optional<Answer> capture(const std::shared_ptr<FakeSurfaceLayer>& layer, SurfaceQuery query,
                              const std::function<void()>& meanwhile = {}) {
  // Shared with the reply callback, so a reply that comes after the wait has timed out still
  // writes to live memory. With no reply in 5 seconds the result is nullopt.
  auto answer = std::make_shared<std::optional<Answer>>();
  captureSurfaceFrame(layer, query.after, query.base, query.kx, query.ky,
                      [answer](int64_t status, RouteHeaders headers, std::vector<uint8_t> body) {
                        *answer = Answer{status, std::move(headers), std::move(body)};
                      });
  // Runs after the request is made but before the wait, which lets a test release a parked frame.
  if (meanwhile) meanwhile();
  dispatch::runMainUntil([&] { return answer->has_value(); }, 5s);
  return *answer;
}

TEST(SurfaceRoute, ReadsItsQuery) {
  struct Case {
    RouteQuery query;
    int64_t after;
    std::optional<std::set<int64_t>> base;
    double kx, ky;
  };
  // An absent base stays nullopt, while "5,6" becomes a set. Values that don't parse, such as
  // "soon" or "nan", fall back to the defaults -1 and 1.
  const std::vector<Case> cases = {
      {{}, -1, std::nullopt, 1, 1},
      {{{"after", "3"}, {"base", "5,6"}}, 3, std::set<int64_t>{5, 6}, 1, 1},
      {{{"base", ""}, {"kx", "0.5"}, {"ky", "2"}}, -1, std::set<int64_t>{}, 0.5, 2},
      {{{"after", "soon"}, {"kx", "nan"}}, -1, std::nullopt, 1, 1},
  };
  for (const auto& c : cases) {
    auto parsed = parseSurfaceQuery(c.query);
    EXPECT_EQ(parsed.after, c.after);
    EXPECT_EQ(parsed.base, c.base);
    EXPECT_EQ(parsed.kx, c.kx);
    EXPECT_EQ(parsed.ky, c.ky);
  }
}

TEST(SurfaceRoute, NothingNewAnswers204WithTheVersionOnly) {
  for (bool texture : {true, false}) {
    auto layer = std::make_shared<FakeSurfaceLayer>();
    layer->hasTexture = texture;
    // Two separate reasons for a 204: the caller already has version 5, or it has nothing (-1) but
    // the layer has no texture.
    auto answer = capture(layer, {.after = texture ? 5 : -1, .base = std::nullopt});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 204);
    EXPECT_EQ(answer->headers, (RouteHeaders{{"X-Tarvo-Version", "5"}, {"Content-Type", "application/octet-stream"}}));
    EXPECT_TRUE(layer->readSizes.empty());
  }
}

TEST(SurfaceRoute, WaitsForTheWrittenFrameThenServesItScaled) {
  auto layer = std::make_shared<FakeSurfaceLayer>();
  layer->pendingWrite = true;
  auto answer = capture(layer, {.after = 4, .base = std::set<int64_t>{}, .kx = 0.5, .ky = 0.3}, [&] {
    EXPECT_TRUE(layer->readSizes.empty());  // nothing read before the frame is written
    ASSERT_EQ(layer->waiting.size(), 1u);
    layer->waiting[0]();
  });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // The 4x2 texture scaled by 0.5 and 0.3 gives 2 by 0.6, read as 2x1; at four bytes a pixel the
  // body is 8 bytes.
  EXPECT_EQ(layer->readSizes, (std::vector<std::pair<size_t, size_t>>{{2, 1}}));
  EXPECT_EQ(answer->headers["X-Tarvo-Version"], "5");
  EXPECT_EQ(answer->headers["X-Tarvo-Size"], "2,1");
  EXPECT_EQ(answer->headers["X-Tarvo-Frame"], "4,2");
  EXPECT_EQ(answer->headers["X-Tarvo-Serial"], "1");
  EXPECT_EQ(answer->body.size(), 8u);
}

}  // namespace
}  // namespace tarvo::realm
