// Layout of a 1,000-node tree (a root, 27 wrapping rows of 36 boxes) through the slot table:
// the whole tree after the available width changed (the rows wrap anew), and a relayout
// after one box changed, each with calculation, readback and the commit into the scene. The
// same two on Yoga alone are the reference: what the slot table, readback and commit add.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "layout/layout_readback.h"
#include "layout/layout_slots.h"
#include "scene/change_stamps.h"
#include "scene/scene_arrays.h"
#include "scene/null_script_imports.h"
#include "bench_exit.h"

namespace {

using namespace tarvo::render;

// The node count is 1 root + 27 rows + 27 * 36 = 972 boxes, 1,000 in all. SlotTree sizes its
// arrays by kNodes, so a tree built with more nodes would write past their end.
constexpr int kRows = 27, kBoxes = 36, kNodes = 1 + kRows + kRows * kBoxes;

class NoScript final : public scene::NullScriptImports {
 public:
  // Throwing keeps the [[noreturn]] promise: control never goes back into the layout code that
  // reported the failure.
  [[noreturn]] void layoutFail(const char* message) override { throw std::runtime_error(message); }
  double traceBegin(std::int32_t, std::int32_t, std::int32_t) override { return -1; }
};

// The tree through the slot table, every slot bound natively to the scene node of its number.
struct SlotTree {
  // Members are initialised in declaration order and later ones build on earlier ones: imports
  // points at script, arrays takes the storage of the four vectors, and readback is given slots,
  // arrays and stamps. Keep this order and don't resize the vectors, or the pointers passed to
  // arrays go stale.
  NoScript script;
  scene::ScriptImports* imports = &script;
  std::vector<scene::TreeRecord> tree = std::vector<scene::TreeRecord>(kNodes);
  std::vector<double> geometry = std::vector<double>(kNodes * scene::geometry::kDoubles);
  std::vector<float> paint = std::vector<float>(kNodes * scene::kPaintFloats);
  std::vector<double> matrix = std::vector<double>(kNodes * scene::kMatrixDoubles);
  scene::SceneArrays arrays{tree.data(), geometry.data(), paint.data(), matrix.data()};
  scene::ChangeStamps stamps;
  layout::LayoutSlots slots{imports};
  layout::LayoutReadback readback{slots, arrays, stamps};
  double sizeClass = 0, geometryCounter = 0;
  std::int32_t changed = -1;

  // Fills the exchange with one complete style for the slots.apply() that follows. Clearing it
  // first keeps the previous style from leaking in; a negative width or height leaves that value
  // and its unit at zero.
  void style(float width, float height, std::uint8_t direction, std::uint8_t wrap) {
    layout::LayoutExchange& e = slots.exchange();
    std::fill(std::begin(e.values), std::end(e.values), 0.0f);
    std::fill(std::begin(e.units), std::end(e.units), std::uint8_t{0});
    std::fill(std::begin(e.enums), std::end(e.enums), std::uint8_t{0});
    e.values[37] = NAN;
    e.values[40] = NAN;
    e.enums[1] = direction;
    e.enums[3] = YGAlignFlexStart;
    e.enums[4] = YGAlignStretch;
    e.enums[7] = wrap;
    if (width >= 0) e.values[0] = width, e.units[0] = 1;
    if (height >= 0) e.values[1] = height, e.units[1] = 1;
    e.values[16 + YGEdgeAll] = 2;
    e.units[16 + YGEdgeAll] = 1;
  }
  // Uses whatever style() last left in the exchange, so that call comes first; one call serves a
  // run of equal nodes, as with the 36 boxes of a row.
  std::int32_t add(std::int32_t parent) {
    const std::int32_t slot = slots.nodeNew(2, false);
    slots.apply(slot);
    tree[static_cast<std::size_t>(slot)] = {parent < 0 ? -1 : parent, 0, 0, slot + 1, -1, -1, 3, 0};
    slots.bind(slot, slot, slot + 1, 0, 2);
    // The current child count as index puts the node after its siblings.
    if (parent >= 0) slots.attach(parent, slot, slots.childCount(parent));
    return slot;
  }
  // The root is made first because layout() addresses it as slot 0. Each box overwrites changed,
  // which therefore ends as the last box of the last row.
  SlotTree() {
    style(-1, -1, YGFlexDirectionColumn, YGWrapNoWrap);
    const std::int32_t root = add(-1);
    for (int r = 0; r < kRows; ++r) {
      style(-1, -1, YGFlexDirectionRow, YGWrapWrap);
      const std::int32_t row = add(root);
      style(30, 20, YGFlexDirectionColumn, YGWrapNoWrap);
      for (int b = 0; b < kBoxes; ++b) changed = add(row);
    }
    layout(390);
  }
  // Calculation, readback and commit run in this order. Two results of each commit are kept and
  // passed to the next one, so consecutive layouts share state.
  void layout(float width) {
    readback.calculate(0, width, NAN, YGDirectionLTR);
    readback.readback(0);
    const double* out = readback.commit(sizeClass, geometryCounter, 20000);
    sizeClass = out[1];
    geometryCounter = out[2];
  }
};

// The same tree on Yoga alone.
struct YogaTree {
  YGConfigRef config = YGConfigNew();
  YGNodeRef root = nullptr;
  YGNodeRef last = nullptr;
  YogaTree() {
    // With a scale factor of 2, Yoga rounds the layout to half points.
    YGConfigSetPointScaleFactor(config, 2);
    root = YGNodeNewWithConfig(config);
    for (int r = 0; r < kRows; ++r) {
      YGNodeRef row = YGNodeNewWithConfig(config);
      YGNodeStyleSetFlexDirection(row, YGFlexDirectionRow);
      YGNodeStyleSetFlexWrap(row, YGWrapWrap);
      YGNodeStyleSetMargin(row, YGEdgeAll, 2);
      YGNodeInsertChild(root, row, static_cast<std::size_t>(r));
      for (int b = 0; b < kBoxes; ++b) {
        last = YGNodeNewWithConfig(config);
        YGNodeStyleSetWidth(last, 30);
        YGNodeStyleSetHeight(last, 20);
        YGNodeStyleSetMargin(last, YGEdgeAll, 2);
        YGNodeInsertChild(row, last, static_cast<std::size_t>(b));
      }
    }
    YGNodeCalculateLayout(root, 390, YGUndefined, YGDirectionLTR);
  }
  ~YogaTree() {
    // The nodes refer to the config, so they are freed before it.
    YGNodeFreeRecursive(root);
    YGConfigFree(config);
  }
};

void BM_SlotTableWholeTree(benchmark::State& state) {
  SlotTree t;
  float width = 390;
  for (auto _ : state) {
    // Starting from the constructor's 390, the first iteration already switches to 360, and no
    // iteration repeats the width before it.
    width = width == 390 ? 360 : 390;
    t.layout(width);
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_SlotTableWholeTree);

void BM_SlotTableRelayoutOneChange(benchmark::State& state) {
  SlotTree t;
  float width = 30;
  for (auto _ : state) {
    width = width == 30 ? 40 : 30;
    // The whole style is written again, so everything except the width has to match what the
    // constructor gave the boxes.
    t.style(width, 20, YGFlexDirectionColumn, YGWrapNoWrap);
    t.slots.apply(t.changed);
    t.layout(390);
  }
}
BENCHMARK(BM_SlotTableRelayoutOneChange);

void BM_YogaAloneWholeTree(benchmark::State& state) {
  YogaTree t;
  float width = 390;
  for (auto _ : state) {
    // A box takes 30 + 2 * 2 = 34 and a row offers the width less 4: at 390, 386 / 34 gives 11
    // boxes a line, at 360, 356 / 34 gives 10, so the line breaks move every time.
    width = width == 390 ? 360 : 390;
    YGNodeStyleSetWidth(t.root, width);
    YGNodeCalculateLayout(t.root, width, YGUndefined, YGDirectionLTR);
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_YogaAloneWholeTree);

void BM_YogaAloneRelayoutOneChange(benchmark::State& state) {
  YogaTree t;
  float width = 30;
  for (auto _ : state) {
    width = width == 30 ? 40 : 30;
    // At 11 boxes a line the last line of the row holds 3, so it grows from 102 to 112 of 386 and
    // nothing wraps differently.
    YGNodeStyleSetWidth(t.last, width);
    YGNodeCalculateLayout(t.root, 390, YGUndefined, YGDirectionLTR);
  }
}
BENCHMARK(BM_YogaAloneRelayoutOneChange);

}  // namespace

TARVO_BENCHMARK_MAIN()
