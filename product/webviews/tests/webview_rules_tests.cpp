// Geometry, masks, the capture arithmetic and pointer sequences of embedded web views.

#include "tarvo/product/webviews/capture_plan.h"
#include "tarvo/product/webviews/pointer_sequence.h"
#include "tarvo/product/webviews/webview_shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tarvo::webviews {
namespace {

using nlohmann::json;

// The rect is twice the frame's own size (200 × 100 over 100 × 50), and the clip equals the rect,
// so nothing is cut off. The tests below copy this entry and change it in one place, so a
// different result comes from that change.
json geometryEntry() {
  return {{"instanceId", "a"},
          {"rect", {{"x", 10}, {"y", 20}, {"width", 200}, {"height", 100}}},
          {"clip", {{"x", 10}, {"y", 20}, {"width", 200}, {"height", 100}}},
          {"width", 100},
          {"height", 50},
          {"opacity", 1},
          {"visible", true}};
}

TEST(WebViewGeometry, ReadsAUsableEntryAndItsZoom) {
  auto geometry = readFrameGeometry(geometryEntry());
  ASSERT_TRUE(geometry);
  // 200 / 100 across and 100 / 50 down both give 2.
  EXPECT_DOUBLE_EQ(geometry->zoom(), 2.0);
  EXPECT_TRUE(geometry->shown());
  EXPECT_TRUE(geometry->masks.empty());
}

TEST(WebViewGeometry, RefusesEntriesWithUnusableNumbers) {
  struct Case {
    const char* what;
    json::json_pointer key;
    json value;
  };
  // Each value replaces one field of an otherwise usable entry. The clip x case stores null under
  // the key, and the string "1" and the boolean true show that values are not converted to
  // numbers.
  const std::vector<Case> cases{
      {"rect width 0", json::json_pointer("/rect/width"), 0},
      {"frame width 0", json::json_pointer("/width"), 0},
      {"frame height negative", json::json_pointer("/height"), -1},
      {"opacity a string", json::json_pointer("/opacity"), "1"},
      {"clip x missing", json::json_pointer("/clip/x"), nullptr},
      {"rect y a boolean", json::json_pointer("/rect/y"), true},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one bad field from hiding behind the one before it.
    json entry = geometryEntry();
    entry[c.key] = c.value;
    EXPECT_FALSE(readFrameGeometry(entry)) << c.what;
  }
}

// A clip without area is a usable entry that shows nothing, unlike a rect or frame without area,
// which is refused in the test above.
TEST(WebViewGeometry, HidesWhenNotVisibleOrClippedAway) {
  json invisible = geometryEntry();
  invisible["visible"] = false;
  EXPECT_FALSE(readFrameGeometry(invisible)->shown());
  json flat = geometryEntry();
  flat["clip"]["height"] = 0;
  EXPECT_FALSE(readFrameGeometry(flat)->shown());
  json negative = geometryEntry();
  negative["clip"]["width"] = -5;
  auto geometry = readFrameGeometry(negative);
  // The entry must still be read: a negative clip width is corrected, not refused.
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->clip.width, 0);  // stored as 0
  EXPECT_FALSE(geometry->shown());
}

// One radius serves the four corners; two alternate, so corners 0 and 2 take the first and 1 and 3
// the second. A radius is capped at half the shorter side: 100 on a 40 × 20 rect becomes 10. A
// negative radius counts as 0 and does not make the mask unreadable.
TEST(WebViewMasks, RoundedRadiiRepeatAndAreCapped) {
  auto all = readMask({{"rect", {{"x", 0}, {"y", 0}, {"width", 100}, {"height", 100}}}, {"radii", {8}}});
  ASSERT_EQ(all.kind, MaskShape::Kind::rounded);
  for (double r : all.radii) EXPECT_EQ(r, 8);
  auto capped = readMask({{"rect", {{"x", 0}, {"y", 0}, {"width", 40}, {"height", 20}}}, {"radii", {100}}});
  for (double r : capped.radii) EXPECT_EQ(r, 10);
  auto mixed = readMask({{"rect", {{"x", 0}, {"y", 0}, {"width", 40}, {"height", 40}}}, {"radii", {-3, 4}}});
  EXPECT_EQ(mixed.radii[0], 0);
  EXPECT_EQ(mixed.radii[1], 4);
  EXPECT_EQ(mixed.radii[2], 0);
  EXPECT_EQ(mixed.radii[3], 4);
}

// An unreadable mask must hide the view; treating it as no mask would show content the page meant
// to cover. The cases are an object without a shape, an empty radii list, a width given as text
// and a value that is no object.
TEST(WebViewMasks, ShapesThatCannotBeReadHideEverything) {
  const std::vector<json> empties{
      json::object(),
      {{"rect", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}}, {"radii", json::array()}},
      {{"rect", {{"x", 0}, {"y", 0}, {"width", "10"}, {"height", 10}}}, {"radii", {2}}},
      "rect",
  };
  for (const auto& value : empties) {
    auto shape = readMask(value);
    EXPECT_EQ(shape.kind, MaskShape::Kind::empty) << value.dump();
    // The point lies inside the 10 × 10 rect that two of the cases carry, so the rect alone must
    // not be used when the rest of the mask is unusable.
    EXPECT_FALSE(masksContain({shape}, {5, 5})) << value.dump();
  }
}

TEST(WebViewMasks, ContainmentFollowsRoundedCornersPolygonsAndEveryMask) {
  auto rounded = readMask({{"rect", {{"x", 0}, {"y", 0}, {"width", 100}, {"height", 100}}}, {"radii", {30}}});
  EXPECT_TRUE(masksContain({rounded}, {50, 50}));
  // Close to the top edge but between the corners, where the edge is straight.
  EXPECT_TRUE(masksContain({rounded}, {50, 1}));
  // The corner's circle has its centre at (30, 30) and radius 30; (2, 2) is about 39.6 away from
  // that centre, so it falls outside.
  EXPECT_FALSE(masksContain({rounded}, {2, 2}));    // cut by the top-left corner
  EXPECT_FALSE(masksContain({rounded}, {98, 98}));  // and the bottom-right one
  // A triangle whose invalid point is skipped.
  auto triangle =
      readMask({{"polygons",
                 {{{{"x", 0}, {"y", 0}}, {{"x", "no"}, {"y", 5}}, {{"x", 100}, {"y", 0}}, {{"x", 0}, {"y", 100}}}}}});
  // With the bad point left out, the corners are (0, 0), (100, 0) and (0, 100), so a point is
  // inside while x + y stays below 100: 20 here, 160 for the next one.
  EXPECT_TRUE(masksContain({triangle}, {10, 10}));
  EXPECT_FALSE(masksContain({triangle}, {80, 80}));
  // Both masks must contain the point.
  EXPECT_FALSE(masksContain({rounded, triangle}, {2, 2}));
  // (20, 20) is about 14.1 from the corner centre (30, 30), within the radius, and its sum of 40
  // is inside the triangle.
  EXPECT_TRUE(masksContain({rounded, triangle}, {20, 20}));
  // Non-zero winding: a square drawn twice the same way is still filled inside.
  json square = {{{"x", 0}, {"y", 0}}, {{"x", 10}, {"y", 0}}, {{"x", 10}, {"y", 10}}, {{"x", 0}, {"y", 10}}};
  auto twice = readMask({{"polygons", {square, square}}});
  // The winding number here is 2. Under an even-odd rule the two copies would cancel out and leave
  // a hole.
  EXPECT_TRUE(masksContain({twice}, {5, 5}));
}

TEST(WebViewMasks, FrameContainsOnlyInsideItsClipAndMasks) {
  json entry = geometryEntry();
  // The clip covers x from 10 to 110 while the rect reaches 210. The mask uses the same
  // coordinates as the clip, not ones relative to the frame.
  entry["clip"] = {{"x", 10}, {"y", 20}, {"width", 100}, {"height", 100}};
  entry["masks"] = {{{"rect", {{"x", 10}, {"y", 20}, {"width", 100}, {"height", 100}}}, {"radii", {20}}}};
  auto geometry = readFrameGeometry(entry);
  ASSERT_TRUE(geometry);
  EXPECT_TRUE(frameContains(*geometry, {60, 70}));
  // The corner centre is (30, 40), about 26.9 away, which is more than the radius of 20.
  EXPECT_FALSE(frameContains(*geometry, {11, 21}));   // rounded away
  EXPECT_FALSE(frameContains(*geometry, {150, 70}));  // in the rect, outside the clip
}

// The rect grows by 1 on each side, then its edges move outwards to whole pixels. At scale 2 the
// left edge 9.3 becomes floor(18.6) / 2 = 9, and the origin tells where the requested rect starts
// inside the larger output.
TEST(WebViewCapture, PlansTheGrownAlignedArea) {
  json value{
      {"rect", {{"x", 10.3}, {"y", 20}, {"width", 100}, {"height", 50}}}, {"outputWidth", 200}, {"outputHeight", 100}};
  auto planned = planCapture(value, 2);
  ASSERT_TRUE(std::holds_alternative<CapturePlan>(planned));
  const auto& plan = std::get<CapturePlan>(planned);
  EXPECT_DOUBLE_EQ(plan.area.x, 9.0);
  EXPECT_EQ(plan.originX, 3);  // round(2 · 1.3)
  EXPECT_DOUBLE_EQ(plan.area.y, 19.0);
  EXPECT_EQ(plan.originY, 2);
  EXPECT_DOUBLE_EQ(plan.area.x + plan.area.width, 111.5);  // ceil(2 · 111.3) / 2
  // The area is 102.5 wide and 52 high, which at 2 pixels per unit gives 205 × 104.
  EXPECT_EQ(plan.outputWidth, 205);
  EXPECT_EQ(plan.outputHeight, 104);
  // A scale of 0 counts as 1.
  auto unscaled = std::get<CapturePlan>(planCapture(value, 0));
  // At scale 1 the edges move to whole units: 9.3 down to 9 and 111.3 up to 112.
  EXPECT_DOUBLE_EQ(unscaled.area.x, 9.0);
  EXPECT_DOUBLE_EQ(unscaled.area.x + unscaled.area.width, 112.0);
}

TEST(WebViewCapture, RefusesBadDimensionsAndUnevenScales) {
  const std::string dimensions = "browser composite capture request dimensions must be positive";
  const std::string uniform = "browser composite capture output scale must be uniform";
  json good{
      {"rect", {{"x", 0}, {"y", 0}, {"width", 100}, {"height", 100}}}, {"outputWidth", 200}, {"outputHeight", 200}};
  struct Case {
    json::json_pointer key;
    json value;
    std::string error;
  };
  // The first four cases share one message, whether the number is zero, fractional, negative or
  // text. The last has valid numbers but scales 200 / 100 = 2 across and 150 / 100 = 1.5 down.
  const std::vector<Case> cases{
      {json::json_pointer("/rect/width"), 0, dimensions},    {json::json_pointer("/outputWidth"), 200.5, dimensions},
      {json::json_pointer("/outputHeight"), -1, dimensions}, {json::json_pointer("/rect/x"), "0", dimensions},
      {json::json_pointer("/outputHeight"), 150, uniform},
  };
  for (const auto& c : cases) {
    json value = good;
    value[c.key] = c.value;
    auto planned = planCapture(value, 1);
    // Checked first, since std::get on the other alternative would throw instead of naming the
    // failing case.
    ASSERT_TRUE(std::holds_alternative<std::string>(planned)) << c.key.to_string();
    EXPECT_EQ(std::get<std::string>(planned), c.error) << c.key.to_string();
  }
}

// Records what a pointer sequence sends.
class RecordedActions final : public PointerActions {
 public:
  std::vector<std::string> log;
  // One entry per gesture call, so its indexes count gestures and not lines of the log.
  std::vector<double> deltas;
  void sequenceStarted(PagePoint p) override { log.push_back("start " + at(p)); }
  void click(PagePoint p) override { log.push_back("click " + at(p)); }
  void scroll(double dx, double dy, PagePoint p) override {
    log.push_back("scroll " + std::to_string(int(dx)) + "," + std::to_string(int(dy)) + " " + at(p));
  }
  void gesture(GestureType type, GesturePhase phase, double delta, PagePoint) override {
    // The phase is logged as its plain number, which the expected logs below repeat; the delta
    // goes into its own list so it can be compared with a tolerance.
    log.push_back(std::string(type == GestureType::magnify ? "magnify " : "rotate ") +
                  std::to_string(static_cast<int>(phase)));
    deltas.push_back(delta);
  }
  void sequenceEnded() override { log.push_back("end"); }

 private:
  static std::string at(PagePoint p) { return std::to_string(int(p.x)) + "," + std::to_string(int(p.y)); }
};

// The id is json rather than an integer so that a test can pass 1.5 or "1".
json event(const char* phase, double x, double y, json id = 1) {
  return {{"phase", phase}, {"x", x}, {"y", y}, {"pointerId", id}};
}

TEST(WebViewPointers, ATapWithASmallMoveClicksAtTheUpPoint) {
  PointerSequence sequence;
  RecordedActions actions;
  // handle returns an error text or nothing, so false means the event was accepted.
  EXPECT_FALSE(sequence.handle(event("down", 100, 100), actions));
  EXPECT_FALSE(sequence.handle(event("move", 106, 100), actions));
  EXPECT_FALSE(sequence.handle(event("up", 106, 100), actions));
  EXPECT_EQ(actions.log, (std::vector<std::string>{"start 100,100", "click 106,100", "end"}));
}

TEST(WebViewPointers, MovingPastTenPointsScrollsAndNeverClicks) {
  PointerSequence sequence;
  RecordedActions actions;
  sequence.handle(event("down", 0, 0), actions);
  // The moves to 5 and 10 send nothing, so exactly 10 is not yet past the limit. The move to 15
  // sends the whole distance since the down, and later moves send only their own 5.
  for (int y = 5; y <= 30; y += 5) sequence.handle(event("move", 0, y), actions);
  sequence.handle(event("up", 0, 30), actions);
  EXPECT_EQ(actions.log, (std::vector<std::string>{"start 0,0", "scroll 0,15 0,15", "scroll 0,5 0,20",
                                                   "scroll 0,5 0,25", "scroll 0,5 0,30", "end"}));
}

TEST(WebViewPointers, TwoFingersMagnifyAndTheLastLiftDoesNotClick) {
  PointerSequence sequence;
  RecordedActions actions;
  sequence.handle(event("down", 100, 100, 1), actions);
  sequence.handle(event("down", 200, 100, 2), actions);
  sequence.handle(event("move", 250, 100, 2), actions);  // span 100 → 150
  sequence.handle(event("up", 250, 100, 2), actions);
  // Pointer 1 stayed where it went down, yet its lift only ends the sequence, because a gesture
  // took place in between.
  sequence.handle(event("up", 100, 100, 1), actions);
  EXPECT_EQ(actions.log, (std::vector<std::string>{"start 100,100", "magnify 1", "magnify 4", "magnify 8", "end"}));
  ASSERT_EQ(actions.deltas.size(), 3u);
  EXPECT_DOUBLE_EQ(actions.deltas[0], 0);
  // The change in span relative to the span before: 150 / 100 − 1.
  EXPECT_DOUBLE_EQ(actions.deltas[1], 0.5);
}

TEST(WebViewPointers, RotationIsReportedInDegreesAgainstTheAngle) {
  PointerSequence sequence;
  RecordedActions actions;
  sequence.handle(event("down", 0, 0, 1), actions);
  sequence.handle(event("down", 100, 0, 2), actions);
  // Pointer 2 goes from angle 0 to +90 degrees around pointer 1 and is reported as −90. Keeping
  // the span at 100 leaves rotation as the only change.
  sequence.handle(event("move", 0, 100, 2), actions);  // a quarter turn, same span
  ASSERT_EQ(actions.log.back(), "rotate 4");
  EXPECT_NEAR(actions.deltas.back(), -90, 1e-9);
}

TEST(WebViewPointers, CancelEndsAGestureAndForgetsEveryPointer) {
  PointerSequence sequence;
  RecordedActions actions;
  sequence.handle(event("down", 0, 0, 1), actions);
  sequence.handle(event("down", 10, 0, 2), actions);
  // Id 99 was not down: a cancel is accepted for an unknown pointer and ends the whole sequence.
  EXPECT_FALSE(sequence.handle(event("cancel", 0, 0, 99), actions));
  EXPECT_EQ(actions.log.back(), "end");
  EXPECT_EQ(actions.log[actions.log.size() - 2], "magnify 16");
  EXPECT_FALSE(sequence.active());
  EXPECT_EQ(sequence.handle(event("up", 0, 0, 1), actions), "browser pointer is not down");
}

TEST(WebViewPointers, RefusesBadEventsAndChangesNothing) {
  struct Case {
    json value;
    const char* error;
  };
  const std::vector<Case> cases{
      {event("hover", 0, 0), "invalid browser pointer phase"},
      {{{"x", 0}, {"y", 0}, {"pointerId", 1}}, "invalid browser pointer phase"},
      {event("down", NAN, 0), "browser pointer coordinates must be finite"},
      {{{"phase", "down"}, {"x", 0}, {"pointerId", 1}}, "browser pointer coordinates must be finite"},
      {event("down", 0, 0, 1.5), "browser pointer id must be a nonnegative integer"},
      {event("down", 0, 0, -1), "browser pointer id must be a nonnegative integer"},
      {event("down", 0, 0, "1"), "browser pointer id must be a nonnegative integer"},
      {event("down", 0, 0, 7), "browser pointer already down"},
      {event("move", 0, 0, 3), "browser pointer is not down"},
  };
  PointerSequence sequence;
  RecordedActions actions;
  // Pointer 7 must be down before the loop, or the "already down" case would start a sequence
  // instead of being refused.
  sequence.handle(event("down", 0, 0, 7), actions);
  const auto before = actions.log;
  for (const auto& c : cases) {
    auto error = sequence.handle(c.value, actions);
    ASSERT_TRUE(error) << c.value.dump();
    EXPECT_EQ(*error, c.error) << c.value.dump();
  }
  EXPECT_EQ(actions.log, before);
  EXPECT_FALSE(sequence.handle(event("up", 0, 0, 7), actions));  // the first pointer is still down
}

}  // namespace
}  // namespace tarvo::webviews
