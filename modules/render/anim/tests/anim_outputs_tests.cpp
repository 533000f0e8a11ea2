// The output application: the box classification, the frame snap, fill colours, the Yoga
// styles (set only when they differ), glass overrides and the two fatal texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "anim/tests/anim_world.h"

namespace tarvo::render::anim {
namespace {

using testing::AnimWorld;
// Stands for a lane that gives no value: the tests fill d73 to d82 with it, then set just the
// lanes they need.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class AnimOutputsTest : public ::testing::Test {
 protected:
  // Slot 0 is a 400 x 400 root and slot 1 its 100 x 100 child. The entry addresses slot 1 with
  // identity 101, the same pair that later tests bind a layout node to and look a glass record up
  // by, so changing either one breaks those matches.
  AnimOutputsTest() {
    world.tree.add(0, -1, 0, 0, 400, 400);
    world.tree.add(1, 0, 10, 20, 100, 100);
    entry.state = 1;
    entry.nodeSlot = 1;
    entry.nodeIdentity = 101;
    entry.surface = 0;
    entry.lanesBound = 1;
    double* d = world.geometry(1);
    for (int i = 73; i <= 82; ++i) d[i] = kNaN;
  }
  // The result tells whether a layout style was set. Paint and geometry writes show up in the
  // world's arrays, so most tests ignore it.
  bool apply() { return world.anim.outputs.apply(entry, world.scene); }
  AnimWorld world;
  AnimEntry entry;
};

// One row sets the lanes and words that exist before apply (radius to treeFlags) and gives what
// must be there after it (d60, d66, word). The row order follows the member order, so a new member
// has to be added to all the rows.
struct BoxCase {
  const char* name;
  double radius;                // d73
  std::vector<double> radii;    // d74-d77, NaN = the uniform one
  double width;                 // d78
  std::vector<double> borders;  // packed colours of the four borders
  std::uint32_t flags;
  // The paint word before apply. Rows that start from a non-zero word show which bits survive:
  // 0x40 is kept, while 0x01E0000E is cleared to 0.
  std::uint32_t oldWord;
  std::uint32_t treeFlags;
  // Expected outputs, where -1 marks a box that is not uniform in that respect. Differing border
  // colours give d60 = -1 but leave d66 at 1; unequal radii give -1 in both.
  double d60, d66;
  std::uint32_t word;
};

TEST_F(AnimOutputsTest, BoxClassificationTable) {
  const double blue = 0xFF0000FFu, red = 0xFFFF0000u;
  const std::vector<double> sameBorders{blue, blue, blue, blue}, oneRed{blue, red, blue, blue};
  // Rows in pairs isolate one input. Going from laneFlags 0x0B to 0x1B adds 0x1000000 to the word,
  // and changing one of four border colours turns 0x20004C into 0xC00044.
  const BoxCase cases[] = {
      {"uniform radii, no border", 10, {kNaN, kNaN, kNaN, kNaN}, 0, {}, 0x03, 0, 0, 1, 1, 0x2},
      {"(60, 60, 0, 0) on 100 x 100 is not uniform", 0, {60, 60, 0, 0}, 0, {}, 0x03, 0, 0, -1, -1, 0x2},
      {"solid uniform border", 0, {kNaN, kNaN, kNaN, kNaN}, 2, sameBorders, 0x0B, 0x40, 0, 1, 1, 0x20004C},
      {"solid and opaque", 0, {kNaN, kNaN, kNaN, kNaN}, 2, sameBorders, 0x1B, 0x40, 0, 1, 1, 0x120004C},
      {"border colours differ", 0, {kNaN, kNaN, kNaN, kNaN}, 2, oneRed, 0x0B, 0x40, 0, -1, 1, 0xC00044},
      {"plain word", 0, {kNaN, kNaN, kNaN, kNaN}, 2, sameBorders, 0x4B, 0x40, 0, 1, 1, 0x4C},
      {"bit 7 becomes bit 8", 0, {kNaN, kNaN, kNaN, kNaN}, 2, sameBorders, 0x0B, 0xC0, 0, 1, 1, 0x20014C},
      {"box value", 0, {kNaN, kNaN, kNaN, kNaN}, 0, {}, 0x05, 0, 0, 0.5, 0.5, 0x2},
      {"transform group without bit 17", 0, {kNaN, kNaN, kNaN, kNaN}, 0, {}, 0x01, 0, 0x100, -1, -1, 0x800002},
      {"transform group with bit 17", 0, {kNaN, kNaN, kNaN, kNaN}, 0, {}, 0x01, 0x20000, 0x100, -1, -1, 0x820000},
      {"stale bits are cleared", 0, {kNaN, kNaN, kNaN, kNaN}, 0, {}, 0x03, 0x01E0000E, 0, 1, 1, 0x0},
  };
  for (const BoxCase& c : cases) {
    // A world per row, because apply changes the paint word and the geometry in place and the next
    // row would otherwise start from them.
    AnimWorld fresh;
    fresh.tree.add(0, -1, 0, 0, 400, 400);
    fresh.tree.add(1, 0, 10, 20, 100, 100);
    double* d = fresh.geometry(1);
    for (int i = 73; i <= 82; ++i) d[i] = kNaN;
    d[73] = c.radius;
    for (int k = 0; k < 4; ++k) d[74 + k] = c.radii[static_cast<std::size_t>(k)];
    d[78] = c.width;
    fresh.tree.node(1).paintFlags = c.oldWord;
    fresh.tree.node(1).flags = c.treeFlags;
    AnimEntry e = entry;
    e.laneFlags = c.flags;
    // Differs from the 1 and -1 of the other rows, so a d60 of 0.5 can come from boxValue alone.
    // The row with laneFlags 0x05 expects it.
    e.boxValue = 0.5;
    e.values = c.borders;
    // These are indices into values, not colours: border k reads values[k], and -1 means the
    // border has no animated colour.
    for (int k = 0; k < 4; ++k) e.borderColourValues[k] = c.borders.empty() ? -1 : k;
    fresh.anim.outputs.apply(e, fresh.scene);
    EXPECT_EQ(d[60], c.d60) << c.name;
    EXPECT_EQ(d[66], c.d66) << c.name;
    EXPECT_EQ(fresh.tree.node(1).paintFlags, c.word)
        << c.name << std::hex << " got 0x" << fresh.tree.node(1).paintFlags;
    // A NaN corner falls back to the uniform radius: the first row has d73 = 10 and NaN corners,
    // so d56 becomes 10, while the (60, 60, 0, 0) row puts its own 60 there.
    const double expectedRadii = std::isnan(c.radii[0]) ? c.radius : c.radii[0];
    EXPECT_EQ(d[56], expectedRadii) << c.name;
    EXPECT_EQ(d[61], c.width) << c.name;
  }
  // The radii are written as given, even when a box would scale them.
  AnimWorld fresh;
  fresh.tree.add(1, -1, 0, 0, 100, 100);
  double* d = fresh.geometry(1);
  // 60 + 60 is more than the 100 of a side, so fitting the corners to the box would turn both into
  // 50. The check below wants 60.
  const double radii[] = {60, 60, 0, 0};
  for (int k = 0; k < 4; ++k) d[74 + k] = radii[k];
  AnimEntry e = entry;
  e.laneFlags = 0x01;
  fresh.anim.outputs.apply(e, fresh.scene);
  EXPECT_EQ(std::vector<double>(d + 56, d + 60), (std::vector<double>{60, 60, 0, 0}));
  const float* paint = fresh.paint(1);
  EXPECT_EQ(std::vector<float>(paint + 4, paint + 8), (std::vector<float>{0, 0, 0, 0})) << "no border colour values";
}

// d88 and d89 are offsets from the layout position in d92 and d93, whereas d90 and d91 are full
// sizes compared with d94 and d95. When all four are close enough, the layout frame itself goes to
// d0 to d3 and bit 0x20 of the node is cleared.
TEST_F(AnimOutputsTest, FrameSnapsOntoTheLayoutFrame) {
  double* d = world.geometry(1);
  entry.laneFlags = 0x20;
  world.tree.node(1).flags |= 0x20;
  const double layout[] = {5, 6, 70, 80};
  std::copy(layout, layout + 4, d + 92);
  d[88] = 0.0004;
  d[89] = -0.0004;
  d[90] = 70.0004;
  d[91] = 79.9996;
  apply();
  EXPECT_EQ(std::vector<double>(d, d + 4), (std::vector<double>{5, 6, 70, 80}));
  EXPECT_EQ(world.tree.node(1).flags & 0x20u, 0u);
  // Copying this layout x unchanged would keep its sign bit. An equality check cannot see that,
  // since -0 equals +0, hence the signbit test.
  d[92] = -0.0;
  apply();
  EXPECT_FALSE(std::signbit(d[0])) << "a zero of either sign becomes +0";
  // One lane beyond the tolerance stops the snap for the whole frame: width and height are still
  // within 0.0004 of the layout but now come out as 70.0004 and 79.9996, and y as 6 - 0.0004.
  d[88] = 0.002;
  apply();
  EXPECT_EQ(std::vector<double>(d, d + 4), (std::vector<double>{0.002 + -0.0, -0.0004 + 6, 70.0004, 79.9996}));
}

TEST_F(AnimOutputsTest, FillColours) {
  float* paint = world.paint(1);
  // A value none of the colours below produces, so an untouched fill can be told from a written
  // one.
  std::fill(paint, paint + 4, 0.25f);
  entry.colourValue = 0;
  entry.values = {double(0x00FF0000u)};
  entry.fillClass = 2;
  apply();
  EXPECT_EQ(std::vector<float>(paint, paint + 4), (std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f})) << "alpha 0";
  entry.values = {double(0x80FF0000u)};
  apply();
  EXPECT_EQ(paint[0], 0.25f) << "translucent, but the entry's class is opaque";
  // With this class the same translucent colour is written. 0x80FF0000 unpacks as alpha 0x80 =
  // 128, giving 128 / 255, and red 0xFF, giving 1.
  entry.fillClass = 1;
  apply();
  EXPECT_EQ(std::vector<float>(paint, paint + 4), (std::vector<float>{1.0f, 0, 0, float(128 / 255.0)}));
}

TEST_F(AnimOutputsTest, TranslationMatrixAndStamps) {
  double* d = world.geometry(1);
  entry.laneFlags = 0x80;
  entry.baseTranslationX = 1;
  entry.baseTranslationY = 2;
  // Translation is the base plus the sum of the listed values: x = 1 + 10 + 20 = 31, y = 2 + 30 =
  // 32. The geometry write {97, 2, 0.5} puts values[2] * 0.5 = 15 into d97.
  entry.values = {10, 20, 30};
  entry.translationXValues = {0, 1};
  entry.translationYValues = {2};
  entry.recomputeMatrix = 1;
  entry.geometryWrites = {97, 2, 0.5};
  world.tree.node(1).flags |= 0x80;
  apply();
  EXPECT_EQ(d[6], 31);
  EXPECT_EQ(d[7], 32);
  EXPECT_EQ(d[97], 15);
  EXPECT_EQ(d[37], 15) << "d37 follows d97";
  EXPECT_EQ(world.tree.node(1).flags & 0x80u, 0u);
  EXPECT_EQ(world.tree.node(1).flags & 0x4010u, 0x4010u);
  // Computed after apply, so the expected matrix is built from the frame and lanes that apply has
  // just left in the arrays.
  const scene::Matrix3 placed = scene::localMatrix(world.arrays, 1, true, d[0], d[1], d[2], d[3]);
  EXPECT_EQ(std::vector<double>(world.arrays.matrixOf(1), world.arrays.matrixOf(1) + 9),
            std::vector<double>(placed.begin(), placed.end()));
  EXPECT_EQ(d[scene::geometry::kGeometryStamp], -1);
  // The parent is stamped along with the node. Stamps count downwards, -1 for the first apply and
  // -2 for the second.
  EXPECT_EQ(world.geometry(0)[scene::geometry::kGeometryStamp], -1);
  entry.laneFlags |= 0x100;
  apply();
  EXPECT_EQ(d[37], 0);
  EXPECT_EQ(d[scene::geometry::kGeometryStamp], -2);
}

TEST_F(AnimOutputsTest, LayoutStylesAreSetOnlyWhenTheyDiffer) {
  const std::int32_t slot = world.slots.nodeNew(1, false);
  world.slots.bind(slot, 1, 101, 0, 1);
  YGNodeRef node = world.slots.node(slot);
  YGNodeStyleSetWidth(node, 100);
  // Setting the width marks the node dirty and this pass clears it, so a dirty node further down
  // could come from apply alone.
  YGNodeCalculateLayout(node, YGUndefined, YGUndefined, YGDirectionLTR);
  ASSERT_FALSE(YGNodeIsDirty(node));
  entry.values = {100, 7};
  entry.styleWrites = {{0, 0}};
  EXPECT_FALSE(apply());
  EXPECT_FALSE(YGNodeIsDirty(node)) << "an unchanged width does not call the setter";
  // Each pair is a style key and an index into values. Width is already 100, but top (key 7) and
  // maximum width (key 3) both read values[1] = 7 and differ, so apply returns true.
  entry.styleWrites = {{0, 0}, {7, 1}, {3, 1}};
  EXPECT_TRUE(apply());
  EXPECT_EQ(YGNodeStyleGetPosition(node, YGEdgeTop).value, 7);
  EXPECT_EQ(YGNodeStyleGetMaxWidth(node).value, 7);
  entry.values = {kNaN, 7};
  EXPECT_FALSE(apply()) << "non-finite values and equal ones are skipped";
  entry.nodeIdentity = 55;
  entry.values = {120, 8};
  EXPECT_FALSE(apply()) << "another identity: no layout node";
  EXPECT_EQ(YGNodeStyleGetWidth(node).value, 100);
}

TEST_F(AnimOutputsTest, GlassOverrides) {
  entry.values = {1, 2, 3, 4, 0.5};
  // Each pair is a parameter and an index into values, and parameter n sets flag bit n: 4 to 7
  // give 0xF0 and 9 gives 0x200, together 0x2F0.
  entry.glassWrites = {{4, 0}, {5, 1}, {6, 2}, {7, 3}, {9, 4}};
  apply();
  const GlassAnimOverride* record = world.overrides.active(1, 101);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->flags, 0x2F0);
  EXPECT_EQ(std::vector<double>({record->x, record->y, record->width, record->height}),
            (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(record->values[9], 0.5);
  AnimEntry other = entry;
  other.nodeIdentity = 202;
  // Parameter 8 reads values[4] = 0.5 into the radius. Flags of 0x100 alone and x = 0 show that
  // nothing of identity 101's record is left over.
  other.glassWrites = {{8, 4}};
  world.anim.outputs.apply(other, world.scene);
  EXPECT_EQ(world.overrides.active(1, 101), nullptr);
  const GlassAnimOverride* reset = world.overrides.active(1, 202);
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(reset->flags, 0x100) << "another identity resets the record first";
  EXPECT_EQ(reset->x, 0);
  EXPECT_EQ(reset->radius, 0.5);
}

using AnimOutputsDeathTest = AnimOutputsTest;

TEST_F(AnimOutputsDeathTest, FatalTexts) {
  entry.values = {1};
  entry.glassWrites = {{10, 0}};
  EXPECT_DEATH(apply(), "^tarvo native: unknown animated glass parameter\n$");
  // The death check ran in a child process, so this entry still holds the bad parameter and would
  // fail with the first text again.
  entry.glassWrites.clear();
  const std::int32_t slot = world.slots.nodeNew(1, false);
  // A bound layout node is needed for the bad key to matter, since an entry without one sets no
  // styles.
  world.slots.bind(slot, 1, 101, 0, 1);
  entry.styleWrites = {{10, 0}};
  EXPECT_DEATH(apply(), "^tarvo native: an animated layout style key without a yoga setter\n$");
}

}  // namespace
}  // namespace tarvo::render::anim
