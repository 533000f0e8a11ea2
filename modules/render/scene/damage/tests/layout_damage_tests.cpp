// Layout damage rows on small trees, damage outsets with glass spill, and the damage trace.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "damage_test_support.h"
#include "scene/damage/damage_outsets.h"
#include "scene/damage/damage_trace.h"
#include "scene/damage/layout_damage.h"

namespace tarvo::render::scene {
namespace {

using testing::DamageWorld;
constexpr double kInf = std::numeric_limits<double>::infinity();
// A row has the seven values of an ingress row, phase, key and flag before the edges; here those
// three are 0 and the edges infinite.
std::vector<double> whole() { return {0, 0, 0, -kInf, -kInf, kInf, kInf}; }

std::vector<std::vector<double>> rowsOf(const LayoutDamage& damage) {
  std::vector<std::vector<double>> rows;
  for (const auto& row : damage.rows()) rows.emplace_back(row.begin(), row.end());
  return rows;
}

std::vector<double> rectOf(const DamageRect& r) { return {r.left, r.top, r.right, r.bottom, r.valid ? 1.0 : 0.0}; }

// root 0 (300 x 300) ─ node 1 at (10, 10), 100 x 100 ─ child 2 at (5, 5), 20 x 20; node 3 beside 1.
struct Tree : DamageWorld {
  // Positions are relative to the parent, so in root coordinates node 1 spans 10 to 110, node 2
  // spans 15 to 35 and node 3 spans 200 to 250. The expected rows below are built from these
  // numbers.
  Tree() {
    tree.add(0, -1, 0, 0, 300, 300);
    tree.add(1, 0, 10, 10, 100, 100);
    tree.add(2, 1, 5, 5, 20, 20);
    tree.add(3, 0, 200, 200, 50, 50);
  }
  // Fills the slot list owned by the LayoutDamage and applies it. The pointer is asked for on each
  // call, since resizing may move the list.
  std::int32_t run(LayoutDamage& damage, DamageRegistry& registry, std::int32_t h, std::vector<std::int32_t> slots,
                   std::int32_t mode) {
    std::int32_t* list = damage.resizeSlots(static_cast<std::int32_t>(slots.size()));
    for (std::size_t i = 0; i < slots.size(); ++i) list[i] = slots[i];
    return damage.apply(scope(), registry, h, static_cast<std::int32_t>(slots.size()), mode);
  }
};

// Each damaged slot yields a row with its extent in root coordinates, unless a damaged ancestor
// already covers it. The same rows must then reach the accumulator, so rows and bucket 0 are
// checked together.
TEST(LayoutDamage, RowsPerDamagedBranch) {
  struct Case {
    std::string name;
    std::function<void(Tree&)> shape;
    std::vector<std::int32_t> slots;
    // In mode 2 a listed parent covers its child wherever it stands in the list. In mode 0 the
    // order counts: a child listed before its parent has its own row by the time the parent is
    // reached.
    std::int32_t mode;
    // 0 means the rows were applied. 1 means failure, and then there must be neither rows nor
    // damage, even if other slots in the list could have been measured.
    std::int32_t result;
    std::vector<std::vector<double>> rows;
    std::vector<double> bucket0;
  };
  const std::vector<Case> cases = {
      {"mode 2: the child is covered by its stamped parent",
       [](Tree&) {},
       {2, 1},
       2,
       0,
       {{0, 0, 0, 10, 10, 110, 110}},
       {10, 10, 110, 110, 1}},
      {"mode 0: the child listed first gets its own row",
       [](Tree&) {},
       {2, 1},
       0,
       0,
       {{0, 0, 0, 15, 15, 35, 35}, {0, 0, 0, 10, 10, 110, 110}},
       {10, 10, 110, 110, 1}},
      {"mode 0: the child listed after its parent is covered",
       [](Tree&) {},
       {1, 2},
       0,
       0,
       {{0, 0, 0, 10, 10, 110, 110}},
       {10, 10, 110, 110, 1}},
      {"a rotated ancestor's extent",
       [](Tree& t) {
         // Gives node 1 a transform of one operation. Adding offsets no longer places node 2 under
         // it, so the row falls back to the extent of node 1, 10 to 110, which is larger but
         // covers the child.
         t.tree.node(1).flags |= 0x100;
         t.tree.node(1).operationCount = 1;
         t.tree.geometry(1)[geometry::kOperations] = 3;
       },
       {2},
       0,
       0,
       {{0, 0, 0, 10, 10, 110, 110}},
       {10, 10, 110, 110, 1}},
      {"a zoomed ancestor is more than a translation",
       [](Tree& t) { t.tree.geometry(1)[67] = 2; },
       {2},
       0,
       0,
       {{0, 0, 0, 10, 10, 110, 110}},
       {10, 10, 110, 110, 1}},
      {"a translate-only transform group is not",
       [](Tree& t) {
         t.tree.node(1).flags |= 0x100;
         t.tree.node(1).operationCount = 1;
         // Same setup as the rotated case but for the operation's kind. A translation keeps the
         // child's box exact, so the row stays at 15 to 35.
         t.tree.geometry(1)[geometry::kOperations] = 1;
       },
       {2},
       0,
       0,
       {{0, 0, 0, 15, 15, 35, 35}},
       {15, 15, 35, 35, 1}},
      {"an ancestor with bit 25: the whole surface",
       [](Tree& t) { t.tree.node(1).flags |= 0x2000000; },
       {2},
       0,
       0,
       {whole()},
       {-kInf, -kInf, kInf, kInf, 1}},
      {"an active classic layout record: the whole surface",
       [](Tree& t) { t.services.classicActive = {0}; },
       {3},
       0,
       0,
       {whole()},
       {-kInf, -kInf, kInf, kInf, 1}},
      {"strict under a position root fails and adds nothing",
       [](Tree& t) { t.tree.node(0).flags |= 0x1; },
       {3, 2},
       0,
       1,
       {},
       {0, 0, 0, 0, 0}},
      {"an unknown extent damages the whole surface",
       [](Tree& t) { t.services.extents[3] = PaintExtent{}; },
       {3},
       0,
       0,
       {whole()},
       {-kInf, -kInf, kInf, kInf, 1}},
      {"an inverted extent adds no row",
       [](Tree& t) {
         // The right edge 1 lies left of the left edge 5. This extent is known but empty, so it
         // adds nothing, whereas an unknown one has to damage the whole surface.
         t.services.extents[3] = PaintExtent{true, 5, 5, 1, 9};
       },
       {3},
       0,
       0,
       {},
       {0, 0, 0, 0, 0}},
      {"a key boundary ancestor keys the row and sends it to glass damage",
       [](Tree& t) { t.tree.node(1).flags |= 0x1000000; },
       {2},
       0,
       0,
       {{0, 101, 0, 15, 15, 35, 35}},
       {0, 0, 0, 0, 0}},
      {"an ended portal with bit 29 below the damaged root",
       [](Tree& t) {
         t.tree.node(3).flags |= 0x20000000;
         // Node 3 is not in the slot list. It is found as an ended portal under the damaged root,
         // and since it may have painted outside that root, the root's own 0 to 300 does not
         // suffice.
         t.frame.endPortal(3);
       },
       {0},
       0,
       0,
       {{0, 0, 0, -kInf, -kInf, kInf, kInf}},
       {-kInf, -kInf, kInf, kInf, 1}},
      {"an ended portal that is a position root below the damaged root fails",
       [](Tree& t) {
         // The position root bit makes the portal impossible to place in strict mode, so the whole
         // call fails rather than widening to the surface.
         t.tree.node(3).flags |= 0x1;
         t.frame.endPortal(3);
       },
       {0},
       0,
       1,
       {},
       {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Tree, stamps and registry are all new for each case, since stamps left from an earlier run
    // could cover a slot.
    Tree t;
    c.shape(t);
    LayoutDamage damage;
    DamageRegistry registry;
    const std::int32_t h = registry.create();
    EXPECT_EQ(t.run(damage, registry, h, c.slots, c.mode), c.result);
    EXPECT_EQ(rowsOf(damage), c.rows);
    EXPECT_EQ(rectOf(registry.accumulator(h).bucket0), c.bucket0);
  }
}

TEST(LayoutDamage, KeyedRowsBecomeGlassDamage) {
  Tree t;
  // Makes node 1 a key boundary for the damage of its child.
  t.tree.node(1).flags |= 0x1000000;
  LayoutDamage damage;
  DamageRegistry registry;
  const std::int32_t h = registry.create();
  EXPECT_EQ(t.run(damage, registry, h, {2}, 0), 0);
  ASSERT_EQ(registry.accumulator(h).glass.size(), 1u);
  // The key travels in the second value of the row. A non-zero key sends the rect to the glass
  // list even though the row's phase is 0.
  EXPECT_EQ(registry.accumulator(h).glass[0].key, 101);
  EXPECT_EQ(registry.accumulator(h).glass[0].flag, 0);
  EXPECT_EQ(rectOf(registry.accumulator(h).glass[0].rect), (std::vector<double>{15, 15, 35, 35, 1}));
}

// With strict off, a position root above the node is where the walk ends and not a failure, so
// node 2 is still measured as 15 to 35.
TEST(LayoutDamage, NonStrictStopsAtAPositionRootAndMeasures) {
  Tree t;
  t.tree.node(0).flags |= 0x1;
  LayoutDamage damage;
  // Here 1 goes with a measured row, the opposite of apply, where 1 stands for failure.
  EXPECT_EQ(damage.rect(t.scope(), 2, false), 1);
  EXPECT_EQ(rowsOf(damage), (std::vector<std::vector<double>>{{0, 0, 0, 15, 15, 35, 35}}));
  t.tree.node(2).flags |= 0x400;
  // The bit is set on the measured node itself and makes the call return 0 although strict is off.
  EXPECT_EQ(damage.rect(t.scope(), 2, false), 0);
}

TEST(LayoutDamage, GenerationWrapClearsTheStamps) {
  Tree t;
  LayoutDamage damage;
  DamageRegistry registry;
  const std::int32_t h = registry.create();
  // Two steps before 0: the next run uses -1, and the one after it would land on 0.
  damage.setGeneration(-2);
  t.run(damage, registry, h, {1}, 0);  // stamps node 1 with -1
  EXPECT_EQ(damage.generation(), -1);
  EXPECT_EQ(damage.stampOf(1), -1);
  t.run(damage, registry, h, {3}, 0);
  // 0 is the stamp of a node that was never stamped, so it cannot serve as a generation: all nodes
  // would look covered. The count goes on at 1 instead.
  EXPECT_EQ(damage.generation(), 1);
  // Old stamps are cleared at the wrap, as otherwise the count could later meet a stamp left from
  // the previous round and drop real damage.
  EXPECT_EQ(damage.stampOf(1), 0);
  EXPECT_EQ(damage.stampOf(3), 1);
  // Mode 1 keeps the generation: node 3 is stamped, so its child would be covered.
  t.tree.add(4, 3, 1, 1, 5, 5);
  t.run(damage, registry, h, {4}, 1);
  EXPECT_EQ(damage.generation(), 1);
  // Node 3 still carries stamp 1, equal to the kept generation, so node 4 counts as covered by the
  // earlier run.
  EXPECT_TRUE(damage.rows().empty());
}

// Static outsets, blur reach and glass spill are combined by taking the larger on each side, not
// by adding them.
TEST(DamageOutsets, StaticBlurAndGlassSpill) {
  struct Case {
    std::string name;
    std::function<void(DamageWorld&, DamageOutsets&)> shape;
    // In the order left, top, right, bottom.
    std::vector<double> outsets;
    double width = 100, height = 50;
  };
  const std::vector<Case> cases = {
      {"static outsets", [](DamageWorld&, DamageOutsets& o) { o.set(0, true, 1, 2, 3, 4, -1, -1, 1); }, {1, 2, 3, 4}},
      {"blur reach, a negative sigma taking the node's blur radius",
       [](DamageWorld& w, DamageOutsets& o) {
         // The static 30 on the right exceeds the blur reach of 15 and stays; the other three
         // sides are raised to 15.
         o.set(0, true, 1, 2, 30, 4, -1, -1, 1);
         // The negative sigma is replaced by the node's blur radius of 5, which outweighs the 2
         // and reaches 3 x 5 = 15. The NaN must not spoil the maximum.
         w.services.sigmas[0] = {2, -1, std::numeric_limits<double>::quiet_NaN()};
         w.tree.geometry(0)[geometry::kBlurRadius] = 5;
       },
       {15, 15, 30, 15}},
      {"style 6 with base 10",
       [](DamageWorld&, DamageOutsets& o) { o.set(0, true, 0, 0, 0, 0, 10, 6, 1); },
       {84, 84, 84, 84}},
      {"style 0 on a 400 x 100 glass rect",
       [](DamageWorld& w, DamageOutsets& o) {
         o.set(0, true, 0, 0, 0, 0, 0, 0, 1);
         w.services.glassRects[0] = GlassBox{0, 0, 400, 100};
       },
       {42.5, 42.5, 42.5, 42.5},
       400,
       100},
      {"style 3 with base 20",
       [](DamageWorld&, DamageOutsets& o) { o.set(0, true, 0, 0, 0, 0, 20, 3, 1); },
       {20, 20, 20, 20}},
      {"style 7", [](DamageWorld&, DamageOutsets& o) { o.set(0, true, 0, 0, 0, 0, 0, 7, 1); }, {16, 16, 16, 16}},
      {"style 4 with the record's amount",
       [](DamageWorld&, DamageOutsets& o) { o.set(0, true, 0, 0, 0, 0, 0, 4, 2); },
       {56, 56, 56, 56}},
      {"style 4 with the animated amount",
       [](DamageWorld& w, DamageOutsets& o) {
         o.set(0, true, 0, 0, 0, 0, 0, 4, 2);
         // An animated amount takes precedence over the 2 in the record and brings the spill from
         // 56 down to 32.
         w.services.animatedSpill[0] = 1;
       },
       {32, 32, 32, 32}},
      {"overhang of the glass program's shapes",
       [](DamageWorld& w, DamageOutsets& o) {
         o.set(0, true, 0, 0, 0, 0, 0, -1, 1);
         // The glass starts 4 left of the node, which gives the 4 on the left side; its top is
         // level with the node and adds nothing.
         w.services.glassRects[0] = GlassBox{-4, 0, 100, 50};
         // The shape ends at 10 + 100 = 110 and 10 + 60 = 70, which is 10 and 20 beyond the 100 x
         // 50 node. The expected 12 and 22 are 2 more on each of these sides.
         w.services.shapes[0] = {{GlassBox{10, 10, 100, 60}}, 8};
       },
       {4, 0, 12, 22}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DamageWorld world;
    world.tree.add(0, -1, 0, 0, 100, 50);
    DamageOutsets outsets;
    c.shape(world, outsets);
    // Starts at -1 so that a side left unwritten shows up, even where 0 is expected.
    double out[4] = {-1, -1, -1, -1};
    outsets.outsets(world.scope(), 0, out, c.width, c.height);
    EXPECT_EQ(std::vector<double>(out, out + 4), c.outsets);
    // A node with an active record must be answered without a call into the script.
    EXPECT_TRUE(world.imports.outsetCalls.empty());
  }
}

TEST(DamageOutsets, WithoutARecordTheScriptAnswers) {
  DamageWorld world;
  world.tree.add(0, -1, 0, 0, 100, 50);
  world.imports.outsets[0] = {1, 2, 3, 4};
  DamageOutsets outsets;
  outsets.set(5, false, 9, 9, 9, 9, -1, -1, 1);  // beyond the table and off: nothing
  EXPECT_EQ(outsets.size(), 0u);
  outsets.set(-1, true, 9, 9, 9, 9, -1, -1, 1);  // ignored
  EXPECT_EQ(outsets.size(), 0u);
  double out[4] = {};
  // The table is still empty, so the values come from the script and reach the caller unchanged.
  outsets.outsets(world.scope(), 0, out, 100, 50);
  EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{1, 2, 3, 4}));
  outsets.set(2, true, 9, 9, 9, 9, -1, -1, 1);
  // Setting slot 2 grows the table over slots 0 and 1. Their records must carry neutral defaults,
  // as checked for slot 1, and not the values given for slot 2.
  ASSERT_EQ(outsets.size(), 3u);
  EXPECT_EQ(outsets.find(1)->spillBase, -1);
  EXPECT_EQ(outsets.find(1)->spillAmount, 1);
  outsets.set(2, false, 9, 9, 9, 9, -1, -1, 1);  // within the table: the record turns off
  outsets.outsets(world.scope(), 2, out, 100, 50);
  // A record turned off behaves like a missing one, so slot 2 is asked of the script as slot 0
  // was.
  EXPECT_EQ(world.imports.outsetCalls, (std::vector<std::int32_t>{0, 2}));
}

// A rect is cut by the clipping ancestors and then by the surface before it joins bucket 0. If
// nothing is left, neither damage nor a report may result.
TEST(DamageTrace, ClipsAddsAndReportsTheAreas) {
  // root 0 (200 x 200) ─ clip 1 at (50, 50), 100 x 100, clipping ─ host 2
  struct Case {
    std::string name;
    TraceRecord record;
    std::function<void(DamageWorld&)> shape;
    // Used as a switch: 0 passes the id 0, which no accumulator has because ids start at 1, and
    // bucket 0 must then stay as it was.
    std::int32_t accumulator;
    std::vector<double> bucket0;
    // In the first case 0 to 120 is cut to 50 to 120 by the ancestor and to 50 to 100 by the
    // surface. United with the existing 10 to 30 it gives 10 to 100, so the area goes from 20 x 20
    // = 400 to 90 x 90 = 8100.
    std::vector<std::vector<double>> reports;  // left, top, right, bottom, before, after
  };
  const std::vector<Case> cases = {
      {"clipped by the ancestor and the surface",
       {0, 0, 120, 120, false, false},
       [](DamageWorld&) {},
       1,
       {10, 10, 100, 100, 1},
       {{50, 50, 100, 100, 400, 8100}}},
      {"outside the surface: nothing",
       {150, 150, 170, 170, false, false},
       [](DamageWorld& w) { w.tree.node(1).flags = 0; },
       1,
       {10, 10, 30, 30, 1},
       {}},
      {"a zero-width clipping ancestor: nothing",
       {60, 60, 70, 70, false, false},
       [](DamageWorld& w) { w.tree.geometry(1)[geometry::kWidth] = 0; },
       1,
       {10, 10, 30, 30, 1},
       {}},
      {"unbounded: the surface",
       {0, 0, 0, 0, true, false},
       [](DamageWorld&) {},
       1,
       {0, 0, 100, 100, 1},
       {{0, 0, 100, 100, 400, 10000}}},
      {"no accumulator: reported with zero areas",
       {60, 60, 70, 70, false, false},
       [](DamageWorld&) {},
       0,
       {10, 10, 30, 30, 1},
       {{60, 60, 70, 70, 0, 0}}},
      {"done: nothing", TraceRecord::emptyResult(), [](DamageWorld&) {}, 1, {10, 10, 30, 30, 1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DamageWorld world;
    world.tree.add(0, -1, 0, 0, 200, 200);
    world.tree.add(1, 0, 50, 50, 100, 100);
    // Sets the bit that makes node 1 clip; the second case clears the flags again to test the
    // surface limit alone.
    world.tree.node(1).flags |= 0x8;
    world.tree.add(2, 1, 0, 0, 10, 10);
    c.shape(world);
    DamageRegistry registry;
    const std::int32_t h = registry.create();
    // Earlier damage of area 400, there to tell a union from a replacement and to give the report
    // a non-zero area before.
    registry.add(h, 0, DamageRect::of(10, 10, 30, 30));
    TraceRecord record = c.record;
    // The surface is 100 x 100 while the root is 200 x 200, so cutting to the surface can be told
    // from cutting to the tree.
    damageTrace(world.scope(), registry, TraceContext{c.accumulator ? h : 0, 100, 100, true}, 2, record, 3);
    EXPECT_EQ(rectOf(registry.accumulator(h).bucket0), c.bucket0);
    std::vector<std::vector<double>> reports;
    for (const auto& t : world.imports.traces) {
      EXPECT_EQ(t.slot, 2);
      EXPECT_EQ(t.kind, 3);
      reports.push_back({t.left, t.top, t.right, t.bottom, t.areaBefore, t.areaAfter});
    }
    EXPECT_EQ(reports, c.reports);
  }
}

TEST(DamageTrace, WithoutTraceAllNothingIsReported) {
  DamageWorld world;
  world.tree.add(0, -1, 0, 0, 200, 200);
  DamageRegistry registry;
  const std::int32_t h = registry.create();
  // The infinite left edge is cut to 0 by the surface, so bucket 0 receives a finite rect.
  TraceRecord record{-kInf, 5, 20, 25, false, false};
  // With tracing off the damage is still added; only the report is left out.
  damageTrace(world.scope(), registry, TraceContext{h, 100, 100, false}, 0, record, 1);
  EXPECT_EQ(rectOf(registry.accumulator(h).bucket0), (std::vector<double>{0, 5, 20, 25, 1}));
  EXPECT_TRUE(world.imports.traces.empty());
  // An id that is neither 0 nor known is fatal, while 0 merely means that there is no accumulator.
  EXPECT_DEATH(damageTrace(world.scope(), registry, TraceContext{h + 1, 100, 100, false}, 0, record, 1),
               "^tarvo native: a damage accumulator used after its context was disposed\n$");
}

}  // namespace
}  // namespace tarvo::render::scene
