// Scroll indicators: the fade timeline, thumb geometry, the live and changed lists, and the
// fading-edge and outline records.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "layout/node_decorations.h"
#include "layout/scroll_indicators.h"
#include "scene/change_stamps.h"
#include "tests/scene_fixture.h"

namespace tarvo::render::testing {
namespace {

namespace g = scene::geometry;
namespace ev = layout::indicator_event;

// Progress outside 0 to 1 gives exactly 0 or 1. The curve is point-symmetric about its middle, so
// the value at 0.75 is checked against the one at 0.25 instead of a second constant.
TEST(ScrollIndicatorEase, TheCubicBezierCurve) {
  EXPECT_EQ(layout::easeInOut(-1), 0);
  EXPECT_EQ(layout::easeInOut(1.5), 1);
  EXPECT_NEAR(layout::easeInOut(0.5), 0.5, 1e-6);
  EXPECT_NEAR(layout::easeInOut(0.25), 0.1291, 1e-3);
  EXPECT_NEAR(layout::easeInOut(0.75), 1 - layout::easeInOut(0.25), 1e-6);
}

class ScrollIndicatorTest : public ::testing::Test {
 protected:
  SceneFixture fixture{8};
  // Taken before SetUp adds node 1, so the tests rely on these arrays showing nodes added and
  // offsets written afterwards.
  scene::SceneArrays scene = fixture.arrays();
  scene::ChangeStamps stamps;
  layout::ScrollIndicators indicators;

  void SetUp() override { fixture.add(1, -1, 0, 0, 100, 100); }
  // Vertical, viewport 100, range 300, no insets or margin, minimum length 20, alpha 0.8.
  void configure(bool elastic) {
    layout::ScrollIndicatorParameters p;
    p.elastic = elastic ? 1 : 0;
    p.range = 300;
    p.viewport = 100;
    p.minimumLength = 20;
    p.baseAlpha = 0.8;
    indicators.set(1, p);
  }
  double& scrollY() { return fixture.geometry(1)[g::kScrollY]; }
  // The pointer is dereferenced unchecked, so a test calls configure before it reads the record.
  const layout::ScrollIndicator& record() { return *indicators.record(1); }
};

TEST_F(ScrollIndicatorTest, FadeTimelineAfterTheLastMove) {
  configure(true);
  scrollY() = 50;
  EXPECT_EQ(indicators.tick(scene, stamps, 1, 5000), 1) << "the content moved: shown";
  EXPECT_EQ(record().fade, 1);
  // The fade-out is due 1000 ms after the last move: 5000 + 1000.
  EXPECT_EQ(indicators.fadeAt(1), 6000);
  struct Step {
    double time, fade;
    std::int32_t tick;
  };
  // The elastic fade-out runs for 250 ms from 6000, so 6125 is half way and alpha is 0.8 x 0.5 =
  // 0.4. The tick result is 1 while shown, 2 while fading and 0 once hidden; at 6000 it is already
  // 2 although the fade still reads 1.
  for (const Step& s : std::vector<Step>{{5500, 1, 1}, {6000, 1, 2}, {6125, 0.5, 2}, {6250, 0, 0}, {7000, 0, 0}}) {
    const std::int32_t tick = indicators.tick(scene, stamps, 1, s.time);
    EXPECT_NEAR(record().fade, s.fade, 1e-3) << s.time;
    EXPECT_NEAR(record().alpha, 0.8 * s.fade, 1e-3) << s.time;
    EXPECT_EQ(tick, s.tick) << s.time;
  }
}

TEST_F(ScrollIndicatorTest, MovementThresholdEventsAndALastMoveOfZero) {
  configure(false);
  indicators.event(scene, 1, ev::kFlash, 0);  // shown, but last move 0: never fades
  indicators.tick(scene, stamps, 1, 5000);
  EXPECT_EQ(record().fade, 1);
  scrollY() = 0.005;
  indicators.tick(scene, stamps, 1, 5001);
  EXPECT_EQ(record().lastMove, 0) << "0.005 is not a movement";
  // Enough to count as a move whether it is measured from 0 (0.025) or from the ignored offset
  // 0.005 (0.02).
  scrollY() = 0.025;
  indicators.tick(scene, stamps, 1, 5002);
  EXPECT_EQ(record().lastMove, 5002);

  // Fade now: the fade-out starts at once and lasts 500 ms.
  indicators.event(scene, 1, ev::kFadeNow, 8000);
  // 250 of the 500 ms have passed, and the symmetric easing gives exactly one half there.
  indicators.tick(scene, stamps, 1, 8250);
  EXPECT_NEAR(record().fade, 0.5, 1e-3);
  EXPECT_EQ(indicators.animating(1, 8250), 1);
  EXPECT_EQ(indicators.live(), (std::vector<std::int32_t>{1})) << "a fade joins the live list";

  // Begin fades in over 500 ms.
  indicators.event(scene, 1, ev::kBegin, 10000);
  EXPECT_EQ(indicators.tick(scene, stamps, 1, 10250), 2);
  EXPECT_NEAR(record().fade, 0.5, 1e-3);
  EXPECT_EQ(indicators.tick(scene, stamps, 1, 10500), 1) << "faded in: shown";
  EXPECT_NEAR(record().fade, 1, 1e-6);
  // Hide takes effect inside the event itself: the fade is read back as 0 without another tick.
  indicators.event(scene, 1, ev::kHide, 10600);
  EXPECT_EQ(record().fade, 0);
}

TEST_F(ScrollIndicatorTest, ThumbGeometry) {
  configure(true);
  scrollY() = 0.0;
  indicators.tick(scene, stamps, 1, 1);
  // The viewport shows 100 of 100 + 300 units of content, so the thumb takes a quarter of the 100
  // unit track, which leaves 75 for it to travel.
  EXPECT_EQ(record().thumbLength, 25);
  EXPECT_EQ(record().thumbPosition, 0);
  scrollY() = 150;  // half way: 0 + 150 / 300 x 75, snapped against the offset
  indicators.tick(scene, stamps, 1, 2);
  EXPECT_EQ(record().thumbPosition, 38);
  // Elastic over-scroll shortens the thumb by the distance. Here 25 - 40 would be negative, and
  // the length stops at 7, which is below the configured minimum of 20.
  scrollY() = -40;  // over-scrolled at the start
  indicators.tick(scene, stamps, 1, 3);
  EXPECT_EQ(record().thumbLength, 7);
  // 10 past the range leaves 25 - 10 = 15, and the thumb stays against the end of the track at 100
  // - 15 = 85.
  scrollY() = 310;  // over-scrolled at the end by 10
  indicators.tick(scene, stamps, 1, 4);
  EXPECT_EQ(record().thumbLength, 15);
  EXPECT_EQ(record().thumbPosition, 85);

  // Clamped: never below the minimum length, never beyond the track.
  configure(false);
  // 100 past the range: without elasticity the length stays 25 and the position stops at 100 - 25
  // = 75.
  scrollY() = 400;
  indicators.tick(scene, stamps, 1, 5);
  EXPECT_EQ(record().thumbLength, 25);
  EXPECT_EQ(record().thumbPosition, 75);
  layout::ScrollIndicatorParameters p = record().parameters;
  // The proportional length would be 100 x 100 / 10100, about 1, so the minimum of 20 applies.
  p.range = 10000;
  indicators.set(1, p);
  indicators.tick(scene, stamps, 1, 6);
  EXPECT_EQ(record().thumbLength, 20);
}

TEST_F(ScrollIndicatorTest, StepListsTheChangedIndicatorsOnce) {
  fixture.add(2, -1, 0, 0, 100, 100);
  configure(true);
  layout::ScrollIndicatorParameters p = record().parameters;
  indicators.set(2, p);
  // A repeated node is listed once, a negative one is ignored, and the list keeps the order of the
  // first calls.
  indicators.scrolled(1);
  indicators.scrolled(1);
  indicators.scrolled(2);
  indicators.scrolled(-1);
  EXPECT_EQ(indicators.live(), (std::vector<std::int32_t>{1, 2}));

  scrollY() = 10;
  const double before = stamps.retainedOf(1);
  EXPECT_EQ(indicators.step(scene, stamps, 100), 2) << "both get their first thumb";
  EXPECT_GT(stamps.retainedOf(1), before) << "node 1 became visible";
  const double shown = stamps.retainedOf(1);
  EXPECT_EQ(indicators.changed(), (std::vector<std::int32_t>{1, 2}));
  // Neither offset has moved since the last step, so nothing counts as changed even though both
  // nodes stay on the live list.
  EXPECT_EQ(indicators.step(scene, stamps, 200), 0);
  scrollY() = 20;
  EXPECT_EQ(indicators.step(scene, stamps, 300), 1);
  EXPECT_EQ(indicators.changed(), (std::vector<std::int32_t>{1}));
  // The node is stamped when its visibility changes; a thumb that merely moves is reported through
  // changed() alone.
  EXPECT_EQ(stamps.retainedOf(1), shown) << "still visible: not marked again";

  // Dropping takes the node off the live list and resets its parameters and show time. The last
  // argument decides whether the last offset is forgotten too.
  indicators.drop(scene, stamps, 1, false);
  EXPECT_EQ(indicators.live(), (std::vector<std::int32_t>{2}));
  EXPECT_EQ(record().live, 0);
  EXPECT_EQ(record().lastOffset, 20) << "kept unless forgotten";
  EXPECT_TRUE(std::isnan(record().showTime));
  EXPECT_EQ(record().parameters.pixelRatio, 1.0);
  indicators.drop(scene, stamps, 2, true);
  EXPECT_EQ(indicators.record(2)->lastOffset, 0);
}

TEST(NodeDecorations, FadingEdgesAndOutlines) {
  SceneFixture fixture{8};
  scene::SceneArrays scene = fixture.arrays();
  fixture.add(3, -1);
  scene::ChangeStamps stamps;
  layout::NodeDecorations decorations;
  // An empty edge mask on a node that had no edges stores nothing and leaves its stamp alone.
  decorations.setFadingEdges(scene, stamps, 3, 1, 24, 0);
  EXPECT_TRUE(decorations.fadingEdges().empty());
  EXPECT_EQ(stamps.retainedOf(3), 0);
  decorations.setFadingEdges(scene, stamps, 3, 1, 24, 2);
  // Records are indexed by node, so storing node 3 grows the table to four entries. This is an
  // ASSERT because the next line indexes the table.
  ASSERT_EQ(decorations.fadingEdges().size(), 4u);
  EXPECT_EQ(decorations.fadingEdges()[3].edgeMask, 2);
  const double marked = stamps.retainedOf(3);
  EXPECT_GT(marked, 0);
  decorations.setFadingEdges(scene, stamps, 3, 1, 30, 3);  // still some edges: not marked
  EXPECT_EQ(stamps.retainedOf(3), marked);
  EXPECT_EQ(decorations.fadingEdges()[3].fadeLength, 30);

  decorations.setOutline(scene, stamps, -1, {});
  EXPECT_TRUE(decorations.outlines().empty());
  decorations.setOutline(scene, stamps, 3, {1, 0, 0, 1, 2, 1, 1});
  ASSERT_EQ(decorations.outlines().size(), 4u);
  EXPECT_EQ(decorations.outlines()[3].width, 2);
  // Gaining an outline stamps the node again, beyond the stamp its edges left.
  EXPECT_GT(stamps.retainedOf(3), marked);
}

}  // namespace
}  // namespace tarvo::render::testing
