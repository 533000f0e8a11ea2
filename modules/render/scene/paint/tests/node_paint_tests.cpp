// Node paint through the paint walk onto the op-log canvas: which layers, clips and draws each
// combination of paint and tree flags produces, and in which order.
#include "scene/paint/node_paint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "gfx/op_log_canvas.h"
#include "gfx/image_filters.h"
#include "layout/box/tests/box_fakes.h"
#include "node_paint_support.h"
#include "layout/leaf_shadows.h"
#include "scene/paint/node_paint_parts.h"
#include "recording_imports.h"
#include "scene_fixture.h"
#include "walk_world.h"

namespace tarvo::render::scene {
namespace {

namespace g = geometry;
namespace pf = node_paint_flag;
using testing::ForwardingServices;
using testing::StandInParts;

// Paints a chain of three nodes, 0 holding 1 holding 2, through the real walk and NodePainter,
// with the script-side answers supplied by parts. A test changes node 1's flags and geometry,
// calls run() and compares the logged operations. Rectangles are relative to the parent, so node 1
// lands at [10 20 110 80] and node 2 at [15 25 35 45].
class NodePaintTest : public ::testing::Test, protected testing::WalkWorld<ForwardingServices> {
 protected:
  NodePaintTest() : WalkWorld(8) {
    services.target = &canvas;
    services.painter = &painter;
    services.parts = &parts;
    fixture.add(0, -1, 0, 0, 200, 200);
    fixture.add(1, 0, 10, 20, 100, 60);
    fixture.add(2, 1, 5, 5, 20, 20);
    // Covers slots 0 to 2 only. A test that adds another filled node sets that node's fill
    // smoothing itself.
    for (std::int32_t slot = 0; slot < 3; ++slot) {
      fixture.geometry(slot)[g::kFillSmoothing] = -1;
      fixture.geometry(slot)[g::kBorderSmoothing] = -1;
    }
    setFill(1, {1, 0, 0, 1});
    setFill(2, {0, 1, 0, 1});
    fixture.node(2).paintFlags = pf::kFill;
    // The same box as node 1's own rectangle, so layer bounds read [10 20 110 80] until a test
    // gives the extent another value.
    parts.extents[1] = gfx::Rect::makeXYWH(10, 20, 100, 60);
  }
  void setFill(std::int32_t slot, gfx::Color4f c) {
    float* paint = scene.paintOf(slot);
    paint[0] = c.r, paint[1] = c.g, paint[2] = c.b, paint[3] = c.a;
  }
  // Walks from the root over a 200 by 200 cull and returns the walk's result. That result is not a
  // number of draws: the flag table expects 2 even where only the child draws.
  std::int32_t run() {
    PaintWalkParameters p;
    p.canvas = 1;
    p.node = 0;
    p.scale = 1;
    p.pixelWidth = p.pixelHeight = 200;
    p.hasCull = 1;
    p.cull = {0, 0, 200, 200};
    p.flags = 0x2;  // no occluders
    return walk.run(p);
  }
  // The op names (first word) of the log.
  std::string names() const {
    std::string out;
    for (const std::string& line : canvas.lines()) {
      // An operation logged without a space is taken whole, because find() then returns npos.
      out += (out.empty() ? "" : " ") + line.substr(0, line.find(' '));
    }
    return out;
  }
  std::string linesWith(const std::string& op) const {
    std::string out;
    for (const std::string& line : canvas.lines()) {
      // This is a prefix test, so asking for "save" would also return the saveLayer lines. Cutting
      // at " | m=" drops the tail of the line, which leaves the operation and its arguments to
      // compare.
      if (line.rfind(op, 0) == 0) out += line.substr(0, line.find(" | m=")) + "\n";
    }
    return out;
  }

  // Declaration order is construction order here. The painter takes references or pointers to the
  // members above it, so it has to stay below them.
  box::testing::FakeServices boxServices;
  box::BoxPainting boxPainting{boxServices};
  StandInParts parts;
  layout::NodeDecorations decorations;
  layout::ScrollIndicators indicators;
  anim::MotionSettings motion;
  layout::ShadowLists shadowLists{scene, stamps, nullptr};
  layout::LeafShadows shadows{shadowLists, boxPainting, motion};
  NodePainter painter{{context, walk, boxPainting, parts, &decorations, &indicators, &shadows}};
  gfx::OpLogCanvas canvas{200, 200};
};

// Every combination of node flags as the op sequence it paints (node 1 with its child 2).
TEST_F(NodePaintTest, FlagCombinationsOpenLayersAndPaintInOrder) {
  // The ops string covers the whole run, node 1 and its child together. The root adds nothing to
  // it.
  struct Case {
    const char* name;
    std::uint32_t paintFlags;
    std::uint32_t treeFlags;
    double opacity;
    const char* ops;
  };
  // Four sides in four colours: clipped side quadrilaterals.
#define BORDER "save clipPath drawPath drawPath drawPath drawPath restore"
  // Each expected string also fixes the nesting. In the last case three openings (save, saveLayer,
  // saveLayer) meet the three closing restores, while the border brings its own save and restore.
  // Its clipRect comes after the border, so it cuts the child and not the border.
  const Case cases[] = {
      {"fill", pf::kFill, 0, 1, "drawRect drawRect"},
      {"no flags paints only the child", 0, 0, 1, "drawRect"},
      {"fill and border", pf::kFill | pf::kBorder, 0, 1, "drawRect " BORDER " drawRect"},
      {"padding clip", pf::kFill | pf::kClipChildren, 0, 1, "save drawRect clipRect drawRect restore"},
      {"opacity group", pf::kFill | pf::kOpacityGroup, 0, 0.5, "saveLayer drawRect drawRect restore"},
      {"opacity 1 opens no layer", pf::kFill | pf::kOpacityGroup, 0, 1, "drawRect drawRect"},
      {"blend layer", pf::kFill | pf::kBlendLayer | (24u << 12), 0, 1, "saveLayer drawRect drawRect restore"},
      {"runtime blender", pf::kFill | pf::kBlendLayer | pf::kRuntimeBlenderBits, 0, 1,
       "save clipRect saveLayer drawRect drawRect restore restore"},
      {"transform", pf::kFill, tree_flag::kProjective, 1, "concat drawRect drawRect"},
      {"transform group", pf::kFill, tree_flag::kProjective | tree_flag::kTransformGroup, 1,
       "save concat drawRect drawRect restore"},
      {"border after children", pf::kFill | pf::kBorder | pf::kBorderAfterChildren, 0, 1,
       "save drawRect drawRect restore " BORDER},
      {"half-border clip", pf::kFill | pf::kHalfBorderClip, 0, 1, "clipRect drawRect drawRect"},
      {"everything at once",
       pf::kFill | pf::kClipChildren | pf::kOpacityGroup | pf::kBlendLayer | (12u << 12) | pf::kBorder,
       tree_flag::kProjective, 0.5,
       "save saveLayer concat saveLayer drawRect " BORDER " clipRect drawRect restore restore restore"},
  };
#undef BORDER
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Flags and opacity are set anew for each case, so nothing carries over from the case before.
    // Widths, matrix and colours are the same throughout and show only where a flag asks for them.
    fixture.node(1).paintFlags = c.paintFlags;
    fixture.node(1).flags = c.treeFlags;
    double* geo = fixture.geometry(1);
    geo[g::kOpacity] = c.opacity;
    const double widths[4] = {2, 2, 2, 2};
    std::copy(widths, widths + 4, geo + g::kBorderWidths);
    const double m[9] = {2, 0, 5, 0, 2, 7, 0, 0, 1};
    std::copy(m, m + 9, geo + g::kMatrix);
    float* paint = scene.paintOf(1);
    // Reds of 0.2, 0.4, 0.6 and 0.8 make the four sides differ. That is why the border is expected
    // as four paths and not as one stroked rectangle.
    for (int i = 4; i < 20; i += 4)
      paint[i] = static_cast<float>(i) / 20, paint[i + 1] = 0, paint[i + 2] = 0, paint[i + 3] = 1;
    // The log grows across runs, so it is emptied before each one.
    canvas.clearLog();
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(names(), c.ops);
    // A count of 1 is the untouched canvas, so each save and layer the case opened has been
    // closed.
    EXPECT_EQ(canvas.getSaveCount(), 1);
  }
}

// Checks the arguments of the layer operations, which the flag table ignores.
TEST_F(NodePaintTest, LayerArgumentsFollowTheFlagsAndTheExtent) {
  double* geo = fixture.geometry(1);
  geo[g::kOpacity] = 0.5;
  fixture.node(1).paintFlags = pf::kFill | pf::kOpacityGroup;
  // This word on node 1's extent answer is what adds "init-with-previous f16" to the layer. The
  // opacity shows in the paint: 0.5 of 255 rounds to 128, which is 80 in hexadecimal.
  parts.words[1] = 0x20;
  run();
  EXPECT_EQ(linesWith("saveLayer"),
            "saveLayer bounds=[10 20 110 80] paint{#80000000 SrcOver fill} init-with-previous f16\n");

  // A runtime blender keeps the layer two device pixels (here 1 unit at scale 2) around the extent.
  canvas.clearLog();
  fixture.node(1).paintFlags = pf::kFill | pf::kBlendLayer | pf::kRuntimeBlenderBits;
  fixture.node(1).flags = 0;
  geo[g::kOpacity] = 1;
  // The canvas itself is scaled while run() still passes scale 1, so the two pixel margin has to
  // come from the canvas matrix: 10 - 1 = 9 on the left and 110 + 1 = 111 on the right.
  canvas.scale(2, 2);
  run();
  EXPECT_NE(linesWith("clipRect").find("clipRect [9 19 111 81] intersect"), std::string::npos) << canvas.text();
  canvas.restoreToCount(1);

  // A filter chain opens its layer after the transform.
  canvas.clearLog();
  fixture.node(1).paintFlags = pf::kFill;
  fixture.node(1).flags = tree_flag::kProjective;
  const double m[9] = {1, 0, 3, 0, 1, 4, 0, 0, 1};
  std::copy(m, m + 9, geo + g::kMatrix);
  // Marks node 1 as having a filter chain, the only reason for a layer here since its flags ask
  // for a plain fill.
  parts.filtered.insert(1);
  run();
  EXPECT_EQ(names(), "concat saveLayer drawRect drawRect restore");
  EXPECT_NE(linesWith("saveLayer").find("imagefilter"), std::string::npos);
}

// A group opacity may skip its layer when a single foldable picture is all there is to paint below
// it. The alpha then travels down to the leaf.
TEST_F(NodePaintTest, OpacityFoldsIntoAStaticPictureWithoutALayer) {
  // 1 (opacity 0.5) → 2 (plain container) → 3 (picture leaf).
  fixture.node(2).paintFlags = 0;
  fixture.add(3, 2, 0, 0, 10, 10);
  fixture.node(3).kind = 8;
  fixture.node(1).paintFlags = pf::kOpacityGroup;
  fixture.geometry(1)[g::kOpacity] = 0.5;
  parts.foldable.insert(3);
  run();
  EXPECT_EQ(linesWith("saveLayer"), "");
  ASSERT_EQ(parts.leaves.size(), 1u);
  // The leaf receives the group's 0.5 directly, which replaces the missing layer.
  EXPECT_EQ(parts.leaves[0], std::make_pair(std::int32_t{3}, 0.5));

  // A fill on the chain needs the layer.
  parts.leaves.clear();
  canvas.clearLog();
  fixture.node(2).paintFlags = pf::kFill;
  run();
  EXPECT_NE(linesWith("saveLayer"), "");
  ASSERT_EQ(parts.leaves.size(), 1u);
  // The layer now applies the 0.5, so the leaf must get 1. Passing 0.5 again would show the
  // picture at 0.25.
  EXPECT_EQ(parts.leaves[0].second, 1.0);
}

// Zero hides the child as well as the node. NaN behaves like full opacity: both fills appear and
// no layer opens.
TEST_F(NodePaintTest, OpacityZeroPaintsNothingAndNaNPaints) {
  fixture.node(1).paintFlags = pf::kFill | pf::kOpacityGroup;
  fixture.geometry(1)[g::kOpacity] = 0;
  run();
  EXPECT_EQ(names(), "");
  canvas.clearLog();
  fixture.geometry(1)[g::kOpacity] = std::numeric_limits<double>::quiet_NaN();
  run();
  EXPECT_EQ(names(), "drawRect drawRect");
}

// Fixes the order of the shadow, fill, border and child draws.
TEST_F(NodePaintTest, ShadowsAroundTheFillAndTheBorder) {
  // An outer shadow (kind 0) before the fill and an inset one (kind 2) after the border.
  double* in = shadowLists.inputBlock();
  in[0] = 0, in[4] = 1, in[13] = 4, in[7] = 1, in[8] = 1;  // spread 4, clip-out, plain rounded rect
  // Records lie one after another in the input block, so the second starts kShadowRecordDoubles
  // further on.
  double* second = in + layout::kShadowRecordDoubles;
  second[0] = 2, second[4] = 1, second[13] = 2;
  // Takes the two records just written for slot 1, so the block has to be filled before this call.
  shadowLists.set(1, 2);
  fixture.geometry(1)[g::kShadowAlpha] = 1;
  fixture.node(1).paintFlags = pf::kFill | pf::kBorder | pf::kShadows;
  const double widths[4] = {2, 2, 2, 2};
  std::copy(widths, widths + 4, fixture.geometry(1) + g::kBorderWidths);
  float* paint = scene.paintOf(1);
  // Index 4 is the first border colour, after the four floats of the fill. Only the alphas are
  // raised to 1.
  for (int i = 4; i < 20; i += 4) paint[i + 3] = 1;
  fixture.node(1).paintFlags |= pf::kBorderUniformColor;
  // Read in groups, the expected log is the outer shadow (save to restore), the fill, the border,
  // the inset shadow (save to restore) and the child. The spread of 4 widens [10 20 110 80] to [6
  // 16 114 84].
  run();
  // Square corners: the clip-out is a rectangle; one colour: the border is one stroked rectangle.
  EXPECT_EQ(names(), "save clipRect drawRRect restore drawRect drawRect save clipRect drawPath restore drawRect");
  EXPECT_NE(linesWith("drawRRect").find("[6 16 114 84]"), std::string::npos) << canvas.text();
}

// Node 2 is the content and node 3 the mask. The content goes into an outer layer, then the mask
// goes into an inner DstIn layer, which keeps the content only where the mask has alpha when it
// closes.
TEST_F(NodePaintTest, MaskGroupPaintsTheMaskThroughDestinationIn) {
  fixture.node(1).kind = 9;
  fixture.node(1).paintFlags = pf::kMaskHalfFloat;
  fixture.add(3, 1, 0, 0, 30, 30);
  fixture.node(3).flags = tree_flag::kMaskChild;
  fixture.node(3).paintFlags = pf::kFill;
  setFill(3, {0, 0, 0, 1});
  fixture.geometry(3)[g::kFillSmoothing] = -1;
  parts.bounded = false;
  run();
  EXPECT_EQ(names(), "saveLayer drawRect saveLayer drawRect restore restore");
  EXPECT_EQ(linesWith("saveLayer"),
            "saveLayer bounds=[10 20 110 80] paint{#FF000000 SrcOver fill} f16\n"
            "saveLayer bounds=[10 20 110 80] paint{#FF000000 DstIn fill}\n");

  // A bounded group keeps its layers to its box.
  canvas.clearLog();
  parts.bounded = true;
  // The extent now spans the whole canvas, yet the expected layers keep to [10 20 110 80]. Their
  // bounds therefore come from the node's box and not from the extent.
  parts.extents[1] = gfx::Rect::makeXYWH(0, 0, 200, 200);
  run();
  EXPECT_EQ(linesWith("saveLayer"),
            "saveLayer bounds=[10 20 110 80] paint{#FF000000 SrcOver fill} f16\n"
            "saveLayer bounds=[10 20 110 80] paint{#FF000000 DstIn fill}\n");

  // Without a mask child every child paints plainly.
  canvas.clearLog();
  // The node is still kind 9, so it is the flag on the child that brings the layers.
  fixture.node(3).flags = 0;
  run();
  EXPECT_EQ(names(), "drawRect drawRect");
}

// At x = 500 node 1 lies outside the 200 wide cull. When it is bounded its child is skipped with
// it; when it is not, its box says nothing about where it paints and both fills are drawn.
TEST_F(NodePaintTest, CulledBoundedNodeIsCountedAndSkipped) {
  fixture.node(1).paintFlags = pf::kFill;
  fixture.geometry(1)[g::kX] = 500;
  run();
  EXPECT_EQ(names(), "");
  parts.bounded = false;
  canvas.clearLog();
  run();
  EXPECT_EQ(names(), "drawRect drawRect");
}

// A box of width 0 loses its own fill but not its child, which may lie outside it.
TEST_F(NodePaintTest, EmptyNodePaintsOnlyItsChildren) {
  fixture.node(1).paintFlags = pf::kFill | pf::kFlattenDependency;
  fixture.geometry(1)[g::kWidth] = 0;
  parts.bounded = false;  // else the walk culls the empty box
  run();
  EXPECT_EQ(names(), "drawRect");
  // The dependency is noted although the node drew nothing of its own.
  EXPECT_EQ(globals.flattenDependency, 1);
  // Children clipped to an empty box stay hidden.
  canvas.clearLog();
  fixture.node(1).paintFlags = pf::kFill | pf::kClipChildren;
  run();
  EXPECT_EQ(names(), "");
}

// Compares the layer line only. The blender bits also bring a save and a clipRect around it, as in
// the runtime blender case of the flag table.
TEST_F(NodePaintTest, BlenderBitsWithoutABlenderOpenASourceOverLayer) {
  fixture.node(1).paintFlags = pf::kBlendLayer | pf::kRuntimeBlenderBits;
  run();
  EXPECT_EQ(linesWith("saveLayer"), "saveLayer bounds=[10 20 110 80] paint{#FF000000 SrcOver fill}\n");
}

// Content into a layer that the fading edges erase, zoomed about the scrolled content origin,
// then the scroll indicator over it.
TEST_F(NodePaintTest, FadingEdgesZoomAndScrollIndicatorCloseTheContent) {
  fixture.node(1).paintFlags = pf::kFill;
  // The length 12 gives the two strips checked below: 20 to 32 at the top and 68 to 80 at the
  // bottom.
  decorations.setFadingEdges(scene, stamps, 1, 0, 12, 3);
  double* geo = fixture.geometry(1);
  geo[g::kContentZoom] = 2;
  geo[g::kScrollY] = 10;
  layout::ScrollIndicatorParameters p;
  p.range = 300;
  p.viewport = 60;
  p.minimumLength = 20;
  p.baseAlpha = 0.8;
  p.thickness = 3;
  indicators.set(1, p);
  geo[g::kScrollY] = 30;
  // The indicator has to be ticked after the scroll changed and before the run, or the last draw
  // checked below would have no bar to show.
  ASSERT_EQ(indicators.tick(scene, stamps, 1, 1000), 1);
  run();
  const std::vector<std::string>& lines = canvas.lines();
  std::vector<std::string> ops;
  for (const std::string& line : lines) ops.push_back(line.substr(0, line.find(" | m=")));
  // Guards the indexed reads that follow. The later check for exactly 15 does the same for the
  // higher indices.
  ASSERT_GE(ops.size(), 8u);
  EXPECT_EQ(ops[0].rfind("drawRect [10 20 110 80]", 0), 0u);
  EXPECT_EQ(ops[1], "saveLayer bounds=[10 20 110 80]");
  EXPECT_EQ(ops[2], "save");
  // translate(x − scroll x, y − scroll y), scale, translate back: content origin (10, -10).
  EXPECT_EQ(ops[3], "translate 10 -10");
  EXPECT_EQ(ops[4], "scale 2 2");
  EXPECT_EQ(ops[5], "translate -10 10");
  // The log holds coordinates before the matrix. Zooming by 2 about (10, -10) sends x = 15 to 20
  // and y = -5 to 0, so the child covers [20 0 60 40] on the canvas.
  EXPECT_EQ(ops[6].rfind("drawRect [15 -5 35 15]", 0), 0u) << ops[6];  // the child, zoomed
  EXPECT_EQ(ops[7], "restore");
  // The fading edges erase both ends inside the layer, the layer closes, then the bar.
  ASSERT_EQ(ops.size(), 15u);
  EXPECT_EQ(ops[10].rfind("drawRect [10 20 110 32]", 0), 0u) << ops[10];
  EXPECT_NE(ops[10].find("DstOut"), std::string::npos);
  EXPECT_EQ(ops[11].rfind("drawRect [10 68 110 80]", 0), 0u) << ops[11];
  EXPECT_EQ(ops[13], "restore");
  // The bar has the minimum length of 20, which leaves 40 of the viewport's 60 to travel. Scrolled
  // 30 of 300 it moves down 4, from 20 to 24. The thickness of 3 puts its left edge at 110 - 3 =
  // 107.
  EXPECT_EQ(ops[14].rfind("drawRRect [107 24 110 44]", 0), 0u) << ops[14];
  EXPECT_EQ(canvas.getSaveCount(), 1);
}

// A text leaf walks its children itself, skipping those painted elsewhere.
TEST_F(NodePaintTest, TextLeafPaintsContentThenItsChildrenOneByOne) {
  fixture.node(1).kind = 6;
  fixture.add(3, 1, 40, 5, 10, 10);
  fixture.node(3).paintFlags = pf::kFill;
  fixture.geometry(3)[g::kFillSmoothing] = -1;
  setFill(3, {0, 0, 0, 1});
  // Only node 3 is left for the text leaf to walk, so the second draw has to be that node.
  fixture.node(2).flags = tree_flag::kPaintedElsewhere;
  run();
  ASSERT_EQ(parts.leaves.size(), 1u);
  EXPECT_EQ(parts.leaves[0].first, 1);
  EXPECT_EQ(names(), "drawRect drawRect");
  // Node 3 sits at (40, 5) inside node 1 at (10, 20), which gives (50, 25) as its corner.
  EXPECT_NE(canvas.lines()[1].find("[50 25 60 35]"), std::string::npos) << canvas.lines()[1];
}

// Answers no to each question and leaves the outsets as they were, so the extent in the test below
// depends on the script's answer alone.
class NoSources final : public ExtentSources {
 public:
  bool nativelyRetained(std::int32_t) const override { return false; }
  bool classicLayoutActive(std::int32_t, std::int32_t) const override { return false; }
  bool outsetRecordWithSpill(std::int32_t) const override { return false; }
  void damageOutsets(std::int32_t, double, double, double[4]) const override {}
};

// The module's answer to layer bounds: the script's paint extent at the node's rectangle.
TEST(SceneNodePaintPartsTest, ExtentRectangleFromThePaintExtent) {
  testing::SceneFixture fixture{4};
  SceneArrays scene = fixture.arrays();
  fixture.add(0, -1, 0, 0, 100, 50);
  ChangeStamps stamps;
  testing::RecordingImports imports;
  glass::GlassRecords glassRecords;
  anim::GlassAnimParams overrides;
  std::uint8_t rectUsed = 0;
  NoSources sources;
  PaintExtents extents;
  std::int32_t word = 0;
  // Captures word by reference, so the test changes the next answer by assigning to it. The
  // rectangle in the block stays the same for each call.
  imports.onPaintExtentParameters = [&](std::int32_t, double, double, std::int32_t, double* block) {
    block[0] = -4, block[1] = -6, block[2] = 104, block[3] = 58;
    return word;
  };
  // The context is built when the parts ask for it, from references to the locals above, which
  // therefore have to outlive parts.
  SceneNodePaintParts parts(extents, [&] {
    return ExtentContext{scene, stamps, imports, {glassRecords, overrides, rectUsed}, sources};
  });
  WalkState state;
  const NodePaintRect rect{10, 20, 100, 50};
  // The block is relative to the node's corner: 10 - 4 = 6, 20 - 6 = 14, 10 + 104 = 114 and 20 +
  // 58 = 78.
  EXPECT_EQ(parts.extentRect(state, 0, rect), gfx::Rect::makeLTRB(6, 14, 114, 78));
  EXPECT_EQ(parts.extentParameterWord(0), 0);
  word = 0x20;  // a half-float layer initialised with the content below
  // The clock is part of the key, so moving it makes the parts ask again and not reuse the answer
  // with word 0.
  state.extentClock = 0.5;
  // Called for its effect only: it fetches the answer whose word is read next.
  parts.extentRect(state, 0, rect);
  EXPECT_EQ(parts.extentParameterWord(0), 0x20);
  word = extent_answer::kPaintsNothing;
  state.extentClock = 1;  // a new key
  // Painting nothing is a known answer, an empty rectangle at the node's corner. An unknown extent
  // gives no rectangle at all, and callers have to tell the two apart.
  EXPECT_EQ(parts.extentRect(state, 0, rect), gfx::Rect::makeXYWH(10, 20, 0, 0));
  word = extent_answer::kUnknown;
  state.extentClock = 2;
  EXPECT_EQ(parts.extentRect(state, 0, rect), std::nullopt);
}

}  // namespace
}  // namespace tarvo::render::scene
