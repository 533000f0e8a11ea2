// A layout slot table over a scene fixture, with helpers that write the exchange blocks the
// way a script does.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "layout/layout_readback.h"
#include "layout/layout_slots.h"
#include "layout/tests/layout_imports.h"
#include "scene/change_stamps.h"
#include "tests/scene_fixture.h"

namespace tarvo::render::testing {

// Value indices of the exchange.
namespace style {
constexpr int kWidth = 0, kHeight = 1, kMinWidth = 2, kFlexBasis = 6, kPadding = 7, kMargin = 16, kPosition = 25;
constexpr int kGap = 34, kFlexGrow = 38, kFlexShrink = 39;
constexpr int kEdgeLeft = 0, kEdgeTop = 1, kEdgeAll = 8;
constexpr int kFlexDirection = 1, kDisplay = 9;
constexpr std::uint8_t kPoints = 1, kPercent = 2, kAuto = 3;
}  // namespace style

class LayoutFixture : public ::testing::Test {
 protected:
  LayoutImports imports;
  scene::ScriptImports* importsPointer = &imports;
  SceneFixture sceneFixture{32};
  scene::SceneArrays scene = sceneFixture.arrays();
  scene::ChangeStamps stamps;
  layout::LayoutSlots slots{importsPointer};
  layout::LayoutReadback readback{slots, scene, stamps};

  // Clears the exchange to an all-undefined style: column, flex shrink 0, everything else default.
  void resetStyle() {
    layout::LayoutExchange& e = slots.exchange();
    std::fill(std::begin(e.values), std::end(e.values), 0.0f);
    std::fill(std::begin(e.units), std::end(e.units), std::uint8_t{0});
    std::fill(std::begin(e.enums), std::end(e.enums), std::uint8_t{0});
    e.values[37] = NAN;  // flex undefined
    e.values[40] = NAN;  // aspect ratio undefined
    e.enums[4] = YGAlignStretch;
    e.enums[3] = YGAlignFlexStart;
    e.enums[style::kFlexDirection] = YGFlexDirectionColumn;
  }
  void value(int index, float v, std::uint8_t unit = style::kPoints) {
    slots.exchange().values[index] = v;
    if (index < layout::kExchangeUnits) slots.exchange().units[index] = unit;
  }
  // A node with the style the caller wrote after resetStyle().
  std::int32_t node(float scale = 1.0f, bool measured = false) {
    const std::int32_t slot = slots.nodeNew(scale, measured);
    slots.apply(slot);
    return slot;
  }
  // The failure text of a call that must fail through the script.
  template <typename F>
  std::string failure(F&& call) {
    try {
      call();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "(no failure)";
  }
  std::vector<float> computed(std::int32_t slot) {
    const float* out = slots.computed(slot);
    return {out[0], out[1], out[2], out[3]};
  }
};

}  // namespace tarvo::render::testing
