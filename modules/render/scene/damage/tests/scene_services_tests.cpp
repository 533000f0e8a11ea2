// The module's own services: layout damage measures nodes by their paint extents, and those
// extents take a node's outsets from its damage outset record, which reads the glass rect.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "module/render_module.h"
#include "recording_imports.h"
#include "scene_fixture.h"

namespace tarvo::render::scene {
namespace {

using testing::RecordingImports;
using testing::SceneFixture;

// root 0 (500 x 500) ─ node 1 at (20, 30), 200 x 200 (identity 101). The script answers every
// extent as the box grown by outsets of 1.
struct World {
  World() {
    tree.add(0, -1, 0, 0, 500, 500);
    tree.add(1, 0, 20, 30, 200, 200);
    module->scene = tree.arrays();
    module->imports = &imports;
    // Entry 13 switches on the box grown by entries 8 to 11, so node 1 measures 20 - 1, 30 - 1,
    // 220 + 1, 230 + 1. The answer word 0 sets no answer bit: no children are visited and no
    // matrix is applied.
    imports.onPaintExtentParameters = [](std::int32_t, double, double, std::int32_t, double* block) {
      for (int i = 8; i < 12; ++i) block[i] = 1;
      block[13] = 1;
      return 0;
    };
  }
  std::vector<std::vector<double>> layoutRows() {
    // Clearing first keeps the result to the rows of this query.
    module->layoutDamage.clearRows();
    EXPECT_EQ(module->layoutDamage.rect(module->damageScope(), 1, true), 1);
    std::vector<std::vector<double>> rows;
    // The first three entries of a row stay out of the comparison; the rest are left, top, right,
    // bottom.
    for (const auto& row : module->layoutDamage.rows()) rows.emplace_back(row.begin() + 3, row.end());
    return rows;
  }
  void glass(double stamp) {
    glass::GlassRecord& record = module->glassRecords.at(1);
    record.valid = 1;
    // Relative to the node: at (20, 30) this spans 10 to 410 across and 30 to 130 down.
    record.rect = {-10, 0, 400, 100};
    record.frameStamp = stamp;
  }

  // Node 1's override record of the animation: its identity, lanes and value 8.
  void animatedSpill(std::int32_t identity, std::int32_t lanes, double amount) {
    anim::GlassAnimOverride& record = module->glassOverrides.at(1);
    record.key = identity;
    record.flags = lanes;
    // Index 8 goes with lane bit 0x100, which is 1 shifted left by 8.
    record.values[8] = amount;
  }

  // Members are destroyed in reverse order, so the module goes before the imports it points to.
  SceneFixture tree{4};
  RecordingImports imports;
  std::unique_ptr<RenderModule> module = std::make_unique<RenderModule>();
};

TEST(SceneServices, LayoutDamageRowsAreTheNodesPaintExtent) {
  struct Case {
    std::string name;
    std::function<void(World&)> shape;
    std::vector<double> row;
  };
  // The rows are the box 20, 30, 220, 230 with outsets applied: 80 on each side gives -60, -50,
  // 300, 310, and 32 gives -12, -2, 252, 262.
  const std::vector<Case> cases = {
      {"the script's outsets without an outset record", [](World&) {}, {19, 29, 221, 231}},
      {"an outset record that is on without a spill base leaves them",
       [](World& w) { w.module->damageOutsets.set(1, true, 5, 5, 5, 5, -1, 0, 1); },
       {19, 29, 221, 231}},
      {"a spill of style 0 on the node's own size when it has no glass rect",
       [](World& w) { w.module->damageOutsets.set(1, true, 0, 0, 0, 0, 0, 0, 1); },
       {-60, -50, 300, 310}},
      {"a glass rect under another key is not the node's",
       [](World& w) {
         w.module->damageOutsets.set(1, true, 0, 0, 0, 0, 0, 0, 1);
         w.glass(7);
       },
       {-60, -50, 300, 310}},
      {"the glass rect for the node's identity: its spill and overhangs",
       [](World& w) {
         // Box and glass rect together span 10 to 410 and 30 to 230; 42.5 around that gives the
         // row.
         w.module->damageOutsets.set(1, true, 0, 0, 0, 0, 0, 0, 1);
         w.glass(101);
       },
       {-32.5, -12.5, 452.5, 272.5}},
      {"the glass program's member rects, grown by a quarter of its merge spacing, reach further",
       [](World& w) {
         w.module->damageOutsets.set(1, true, 0, 0, 0, 0, 0, 0, 1);
         w.glass(101);
         glass::GlassRecord& record = w.module->glassRecords.at(1);
         // Grown by 40 / 4 = 10, this rect ends 260 below the node's top, at 290, and 42.5 more is
         // 332.5. Its other sides do not pass the glass rect, so the bottom alone moves.
         record.shadows = {{0, 150, 50, 100}};
         record.shadowRadius = 40;
       },
       {-32.5, -12.5, 452.5, 332.5}},
      {"style 4 spills by the record's amount",
       [](World& w) { w.module->damageOutsets.set(1, true, 0, 0, 0, 0, 0, 4, 1); },
       {-12, -2, 252, 262}},
      {"style 4 spills by the animated amount of the node's override record",
       [](World& w) {
         w.module->damageOutsets.set(1, true, 0, 0, 0, 0, 0, 4, 1);
         // Amount 3 in place of 1 takes the outset from 24 * 1 + 8 = 32 to 24 * 3 + 8 = 80.
         w.animatedSpill(101, 0x100, 3);
       },
       {-60, -50, 300, 310}},
      {"an override record of another identity is not used",
       [](World& w) {
         w.module->damageOutsets.set(1, true, 0, 0, 0, 0, 0, 4, 1);
         w.animatedSpill(7, 0x100, 3);
       },
       {-12, -2, 252, 262}},
      {"nor one that does not animate the amount",
       [](World& w) {
         w.module->damageOutsets.set(1, true, 0, 0, 0, 0, 0, 4, 1);
         w.animatedSpill(101, 0x80, 3);
       },
       {-12, -2, 252, 262}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new World per case keeps cached extents and call counts from carrying over.
    World w;
    c.shape(w);
    EXPECT_EQ(w.layoutRows(), std::vector<std::vector<double>>{c.row});
    EXPECT_EQ(w.imports.calls["paint_extent_parameters"], 1);
    EXPECT_EQ(w.imports.calls["walk_damage_outsets"], 0);
  }
}

TEST(SceneServices, TheMeasuredExtentIsInTheExportsOutBlock) {
  World w;
  w.layoutRows();
  // Plain paintExtent leaves this block alone, so the values show that the damage query went
  // through paintExtentToOut.
  const double* out = w.module->extents.extentOut();
  EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{19, 29, 221, 231}));
}

}  // namespace
}  // namespace tarvo::render::scene
