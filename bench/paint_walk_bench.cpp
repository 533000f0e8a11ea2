// One paint walk of a 2,000-node list scene of which a tenth lies inside the surface: 200 rows of
// a row node and nine cells, 20 rows on screen. Node paint draws one rectangle per node and
// recurses through the walk. The reference in the same run draws the same 200 rectangles from a
// plain recursion over the same arrays with the same cull test, into the same kind of canvas.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "gfx/canvas.h"
#include "gfx/paint.h"
#include "recording_imports.h"
#include "scene/walk/paint_walk.h"
#include "scene_fixture.h"
#include "bench_exit.h"

namespace {

namespace testing = tarvo::render::testing;
namespace layout = tarvo::render::layout;
using namespace tarvo::render::scene;
namespace g = tarvo::render::scene::geometry;
namespace gfx = tarvo::gfx;

constexpr int kRows = 200;
constexpr int kCells = 9;
constexpr int kNodes = kRows * (1 + kCells);  // under the root
constexpr int kWidth = 390, kHeight = 840;
constexpr double kRowHeight = 42;  // rows 0 to 19 are on screen

struct ListScene {
  testing::SceneFixture fixture{kNodes + 1};
  ListScene() {
    fixture.add(0, -1, 0, 0, kWidth, kRows * kRowHeight);
    std::int32_t slot = 1;
    for (int row = 0; row < kRows; ++row) {
      const std::int32_t parent = fixture.add(slot++, 0, 0, row * kRowHeight, kWidth, kRowHeight);
      for (int cell = 0; cell < kCells; ++cell) fixture.add(slot++, parent, cell * 40 + 10, 5, 36, 32);
    }
  }
};

gfx::Rect rectOf(double x, double y, const double* geo) {
  return gfx::Rect::makeXYWH(static_cast<float>(x + geo[g::kX]), static_cast<float>(y + geo[g::kY]),
                             static_cast<float>(geo[g::kWidth]), static_cast<float>(geo[g::kHeight]));
}

// Node paint for the walk: the node's rectangle, then its children through the walk.
class RectServices final : public WalkServices {
 public:
  RectServices(SceneArrays& scene, gfx::Canvas& canvas) : scene_(scene), canvas_(canvas) {}
  PaintWalk* walk = nullptr;
  std::int64_t drawn = 0;

  gfx::Canvas* canvas(std::int32_t) override { return &canvas_; }
  bool nodeBounded(const WalkState&, std::int32_t) override { return true; }
  void paintNode(WalkState& state, std::int32_t slot, const CullRect* cull, std::int32_t, double ox, double oy,
                 double cox, double coy, double stamp) override {
    const double* geo = scene_.geometryOf(slot);
    state.canvas->drawRect(rectOf(ox, oy, geo), paint_);
    ++drawn;
    walk->root(state, slot, cull, ox + geo[g::kX], oy + geo[g::kY], cox, coy, std::fmax(stamp, geo[g::kSubtreeStamp]));
  }
  // Far from any floor: the bench measures the walk, not its stack report.
  std::uintptr_t stackPointer() override { return ~std::uintptr_t{0}; }

 private:
  SceneArrays& scene_;
  gfx::Canvas& canvas_;
  gfx::Paint paint_;
};

void BM_PaintWalk2000Nodes10PercentVisible(benchmark::State& state) {
  ListScene list;
  SceneArrays scene = list.fixture.arrays();
  ChangeStamps stamps;
  testing::RecordingImports imports;
  FrameTables frame;
  layout::ClassicLayouts classic;
  ChildOrderCache order;
  WalkBoundsCache bounds;
  WalkGlobals globals;
  gfx::Canvas canvas(kWidth, kHeight);
  RectServices services(scene, canvas);
  double extentClock = 0;
  PaintWalk walk({scene, stamps, imports, frame, classic, order, bounds, globals, services, extentClock});
  services.walk = &walk;

  // As the frame driver calls it: the surface as cull rectangle and the whole surface damaged.
  PaintWalkParameters p;
  p.node = 0;
  p.scale = 1;
  p.pixelWidth = kWidth;
  p.pixelHeight = kHeight;
  p.hasCull = 1;
  p.cull = {0, 0, kWidth, kHeight};
  p.hasClip = 1;
  p.clip = {0, 0, kWidth, kHeight};
  std::int32_t painted = 0;
  for (auto _ : state) {
    painted = walk.run(p);
    benchmark::DoNotOptimize(painted);
  }
  if (services.drawn != static_cast<std::int64_t>(state.iterations()) * kNodes / 10)
    state.SkipWithError("the walk did not paint exactly the nodes on screen");
  state.counters["painted"] = painted;
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_PaintWalk2000Nodes10PercentVisible);

// The reference: the same cull test and rectangles without the walk.
void drawVisible(const SceneArrays& scene, gfx::Canvas& canvas, const gfx::Paint& paint, std::int32_t parent, double x,
                 double y, std::int64_t& drawn) {
  for (std::int32_t child = scene.node(parent).firstChild; child >= 0; child = scene.node(child).nextSibling) {
    const double* geo = scene.geometryOf(child);
    const double left = x + geo[g::kX], top = y + geo[g::kY];
    if (0 >= left + geo[g::kWidth] || left >= kWidth || 0 >= top + geo[g::kHeight] || top >= kHeight) continue;
    canvas.drawRect(rectOf(x, y, geo), paint);
    ++drawn;
    drawVisible(scene, canvas, paint, child, left, top, drawn);
  }
}

void BM_Reference2000NodesPlainCullAndDraw(benchmark::State& state) {
  ListScene list;
  SceneArrays scene = list.fixture.arrays();
  gfx::Canvas canvas(kWidth, kHeight);
  gfx::Paint paint;
  std::int64_t drawn = 0;
  for (auto _ : state) {
    drawVisible(scene, canvas, paint, 0, 0, 0, drawn);
    benchmark::ClobberMemory();
  }
  if (drawn != static_cast<std::int64_t>(state.iterations()) * kNodes / 10)
    state.SkipWithError("the reference did not draw exactly the nodes on screen");
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_Reference2000NodesPlainCullAndDraw);

}  // namespace

TARVO_BENCHMARK_MAIN()
