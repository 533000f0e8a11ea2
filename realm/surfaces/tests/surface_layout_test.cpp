// Layouts applied to surfaces: geometry, radii, blur, shadows, motions, deferred hides
// through a freeze, and surfaces whose entries leave the layout.
#include <gtest/gtest.h>

#include "surfaces_fixture.h"

using namespace tarvo;
using namespace tarvo::realm;
using tarvo::realm::fixtures::SurfacesFixture;
using namespace std::chrono_literals;

namespace {

// The clip origin (10, 20) puts the container at (20, 20) inside the clip. An opacity of 0.3 has
// no exact binary form, so reading it as a 32-bit float gives a visibly different number than
// reading it as a double.
nlohmann::json entry(int id, bool visible, double width = 100, double height = 100) {
  return {{"id", id},
          {"visible", visible},
          {"x", 30},
          {"y", 40},
          {"width", width},
          {"height", height},
          {"clip", {{"x", 10}, {"y", 20}, {"width", 300}, {"height", 400}}},
          {"order", 1},
          {"opacity", 0.3}};
}

// `layout` takes JSON text and treats the array as the whole layout: a surface left out of
// `entries` counts as gone.
std::string layoutOf(std::initializer_list<nlohmann::json> entries) { return nlohmann::json(entries).dump(); }

}  // namespace

TEST(SurfaceLayout, AnEntrySetsClipContainerAndSurfaceLayers) {
  SurfacesFixture f;
  auto layer = f.joined(1);
  auto e = entry(1, true);
  e["anchorX"] = 0.25;
  e["innerClip"] = {{"x", 1}, {"y", 2}, {"width", 50}, {"height", 60}};
  e["angle"] = 0.5;
  f.surfaces->layout(layoutOf({e}));
  // Both references are read again after the second layout, so this relies on a layout changing a
  // surface's layers in place.
  const SurfaceSublayer& clip = *layer->clipLayer;
  const SurfaceSublayer& container = *layer->containerLayer;
  EXPECT_EQ(clip.frame, (LayerRect{10, 20, 300, 400}));
  EXPECT_FALSE(clip.hidden);
  EXPECT_FALSE(layer->hidden);
  EXPECT_EQ(clip.zPosition, 1);
  EXPECT_EQ(clip.opacity, double(0.3f)) << "opacity is read as a 32-bit float";
  EXPECT_TRUE(clip.masksToBounds);
  // The entry gives no `anchorY`, so the vertical anchor keeps its default in the middle, 0.5.
  EXPECT_EQ(container.anchorPoint, (LayerPoint{0.25, 0.5}));
  // The frame is the same as with a centred anchor: the anchor sets the point a motion turns and
  // scales about, not the place.
  EXPECT_EQ(container.frame, (LayerRect{20, 20, 100, 100}));
  EXPECT_EQ(container.maskRect, (LayerRect{1, 2, 50, 60}));
  // The surface fills its container from the container's own origin; the position is carried by
  // the container alone.
  EXPECT_EQ(layer->frame, (LayerRect{0, 0, 100, 100}));
  EXPECT_EQ(layer->angle, 0.5);

  e.erase("innerClip");
  f.surfaces->layout(layoutOf({e}));
  EXPECT_FALSE(container.maskRect) << "no inner clip, no mask";
}

TEST(SurfaceLayout, CornerRadiiRoundTheLayerOrMaskIt) {
  struct Case {
    const char* name;
    nlohmann::json radius;
    double width, height;
    double cornerRadius;
    bool masks;
    std::optional<CornerRadii> shapeMask;
  };
  // Radii are limited first and compared afterwards. Four times 80 on a 100 × 60 surface become
  // 30, half the shorter side, and still round the layer itself. A -5 becomes 0, which no longer
  // equals the other three, so a mask is needed. Anything but four numbers counts as no radii at
  // all.
  const Case cases[] = {
      {"none", {0, 0, 0, 0}, 100, 100, 0, false, std::nullopt},
      {"equal", {8, 8, 8, 8}, 100, 100, 8, true, std::nullopt},
      {"unequal", {8, 0, 8, 0}, 100, 100, 0, false, CornerRadii{8, 0, 8, 0}},
      {"too large", {80, 80, 80, 80}, 100, 60, 30, true, std::nullopt},
      {"negative", {-5, 10, 10, 10}, 100, 100, 0, false, CornerRadii{0, 10, 10, 10}},
      {"three numbers", {8, 8, 8}, 100, 100, 0, false, std::nullopt},
      {"not numbers", {"a", nullptr, 1, 1}, 100, 100, 0, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new window for each case, so no radii or mask of the case before can linger.
    SurfacesFixture f;
    auto layer = f.joined(1);
    auto e = entry(1, true, c.width, c.height);
    e["radius"] = c.radius;
    f.surfaces->layout(layoutOf({e}));
    EXPECT_EQ(layer->cornerRadius, c.cornerRadius);
    EXPECT_EQ(layer->masksToBounds, c.masks);
    EXPECT_EQ(layer->maskRadii, c.shapeMask);
  }
}

TEST(SurfaceLayout, BlurAndShadowLayersFollowTheEntry) {
  SurfacesFixture f;
  auto layer = f.joined(1);
  auto e = entry(1, true, 100, 50);
  e["radius"] = {4, 4, 4, 4};
  e["angle"] = 0.25;
  e["blur"] = 6;
  e["shadows"] = {{{"color", {255, 0, 0, 0.5}}, {"x", 2}, {"y", 3}, {"blur", 10}, {"spread", 2}},
                  {{"color", {0, 0, 255, 1}}, {"x", 0}, {"y", 8}, {"blur", 20}, {"spread", -1}},
                  {{"color", {0, 0, 0, 1}}, {"x", 0}, {"y", 0}, {"blur", 4}, {"spread", 0}}};
  f.surfaces->layout(layoutOf({e}));
  EXPECT_EQ(layer->blur, 6);
  ASSERT_EQ(layer->shadowLayers.size(), 3u);
  const auto& container = layer->containerLayer->sublayers();
  // Three shadows and the surface itself share the container.
  ASSERT_EQ(container.size(), 4u);
  EXPECT_EQ(container[0], layer->shadowLayers[2]) << "each later shadow lies below the earlier ones";
  EXPECT_EQ(container[2], layer->shadowLayers[0]);
  EXPECT_EQ(container[3], layer) << "the surface above its shadows";

  const LayerShadow& near = *layer->shadowLayers[0]->shadow;
  // Colour channels come as 0 to 255 and are divided by 255; the alpha is already 0 to 1 and stays
  // as it is.
  EXPECT_EQ(near.color, (std::array<double, 4>{1, 0, 0, 0.5}));
  EXPECT_EQ(near.dx, 2);
  EXPECT_EQ(near.dy, 3);
  EXPECT_EQ(near.radius, 5) << "half the blur length";
  // A spread of 2 pushes the 100 × 50 outline out on each side: the origin moves to -2 and both
  // lengths grow by 4. The shape's radii grow with it, 4 + 2 = 6, while the outline keeps the
  // surface's own 4.
  EXPECT_EQ(near.shape, (LayerRect{-2, -2, 104, 54}));
  EXPECT_EQ(near.shapeRadii, (CornerRadii{6, 6, 6, 6}));
  EXPECT_EQ(near.outlineRadii, (CornerRadii{4, 4, 4, 4}));
  // A negative spread shrinks the shape and its radii: 4 - 1 = 3.
  EXPECT_EQ(layer->shadowLayers[1]->shadow->shapeRadii, (CornerRadii{3, 3, 3, 3}));
  EXPECT_EQ(layer->shadowLayers[0]->angle, 0.25) << "shadows turn with the surface";

  // Kept for the pointer comparison below, which tells a reused layer from a new one with equal
  // values.
  auto firstShadow = layer->shadowLayers[0];
  e["shadows"] = {e["shadows"][0]};
  e["blur"] = 0;
  f.surfaces->layout(layoutOf({e}));
  EXPECT_EQ(layer->blur, 0);
  ASSERT_EQ(layer->shadowLayers.size(), 1u);
  EXPECT_EQ(layer->shadowLayers[0], firstShadow) << "the first keeps its layer";
  EXPECT_EQ(layer->containerLayer->sublayers().size(), 2u) << "the two last left the tree";
}

TEST(SurfaceLayout, AHideIsDeferredThroughAFreezeUntilThePageUpdates) {
  SurfacesFixture f;
  auto layer = f.joined(1);
  f.surfaces->layout(layoutOf({entry(1, true)}));
  // The buffer has the proportions of the entry, 200 × 200 pixels for 100 × 100 points, so it can
  // stand in as a snapshot. The next test has a 100 × 50 buffer, which cannot.
  SurfacesFixture::drawFrame(*layer, 200, 200);

  f.surfaces->layout(layoutOf({entry(1, false)}));
  ASSERT_TRUE(layer->frozen);
  EXPECT_FALSE(layer->clipLayer->hidden) << "still on screen, as a snapshot";
  // The live surface is hidden at once; what remains visible is the snapshot inside the clip
  // layer, which therefore has to stay shown.
  EXPECT_TRUE(layer->hidden);
  EXPECT_EQ(layer->containerLayer->sublayers().back(), layer->frozen) << "the snapshot is on top";
  EXPECT_EQ(layer->frozen->frame, layer->frame);
  ASSERT_TRUE(layer->frozen->contents);
  EXPECT_NE(layer->frozen->contents, layer->shownTexture()) << "a copy, not the live buffer";
  // The held entry carries the number of the hide that froze the surface, here the latest one.
  EXPECT_EQ(f.surfaces->held().at(1), f.surfaces->hides());
  // The freeze asked for one page update; the fixture keeps the block until the test lets the page
  // update.
  ASSERT_EQ(f.pageUpdates.size(), 1u);

  // A second hiding layout meanwhile changes nothing visible and asks for no update.
  auto snapshot = layer->frozen;
  f.surfaces->layout(layoutOf({entry(1, false)}));
  EXPECT_EQ(layer->frozen, snapshot);
  EXPECT_FALSE(layer->clipLayer->hidden);
  EXPECT_EQ(f.pageUpdates.size(), 1u);

  // Running the block ends the hide: the snapshot goes, the clip layer is hidden and the surface
  // is no longer held.
  f.pageUpdated();
  EXPECT_FALSE(layer->frozen);
  EXPECT_TRUE(layer->clipLayer->hidden);
  EXPECT_TRUE(f.surfaces->held().empty());
}

TEST(SurfaceLayout, AHideThatCannotFreezeHappensAtOnce) {
  struct Case {
    const char* name;
    uint32_t textureWidth, textureHeight;  // 0: never written
  };
  // A 100 × 50 buffer does not have the proportions of the 100 × 100 entry, so a snapshot of it
  // would look stretched. A surface that was never written has no pixels to copy.
  const Case cases[] = {{"being resized", 100, 50}, {"never written", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SurfacesFixture f;
    auto layer = f.joined(1);
    f.surfaces->layout(layoutOf({entry(1, true)}));
    if (c.textureWidth) SurfacesFixture::drawFrame(*layer, c.textureWidth, c.textureHeight);
    f.surfaces->layout(layoutOf({entry(1, false)}));
    EXPECT_FALSE(layer->frozen);
    EXPECT_TRUE(layer->clipLayer->hidden);
    EXPECT_TRUE(f.surfaces->held().empty());
    // With nothing held on screen there is nothing to wait for, so no page update is asked for.
    EXPECT_TRUE(f.pageUpdates.empty());
  }
}

TEST(SurfaceLayout, ShowingAgainThawsAtOnceAndTheLateUpdateChangesNothing) {
  SurfacesFixture f;
  auto layer = f.joined(1);
  f.surfaces->layout(layoutOf({entry(1, true)}));
  SurfacesFixture::drawFrame(*layer, 100, 100);
  f.surfaces->layout(layoutOf({entry(1, false)}));
  ASSERT_TRUE(layer->frozen);
  f.surfaces->layout(layoutOf({entry(1, true)}));
  EXPECT_FALSE(layer->frozen);
  EXPECT_FALSE(layer->hidden);
  // The block queued by the hide still runs, although the surface has been shown again since. It
  // must notice that its hide is over and leave the clip layer alone.
  f.pageUpdated();
  EXPECT_FALSE(layer->clipLayer->hidden) << "the surface shown meanwhile stays shown";
}

TEST(SurfaceLayout, ASurfaceMissingFromALayoutLeavesTheScreen) {
  SurfacesFixture f;
  auto kept = f.joined(1), missing = f.joined(2);
  f.surfaces->layout(layoutOf({entry(1, true), entry(2, true)}));
  // The frame fits the entry and could be frozen. That `frozen` is empty below thus shows that
  // leaving the layout hides at once, unlike an entry that says `visible` is false.
  SurfacesFixture::drawFrame(*missing, 100, 100);
  f.surfaces->layout(layoutOf({entry(1, true)}));
  EXPECT_TRUE(missing->clipLayer->hidden);
  EXPECT_TRUE(missing->hidden);
  EXPECT_FALSE(missing->frozen);
  EXPECT_FALSE(kept->clipLayer->hidden);
  EXPECT_FALSE(f.surfaces->geometry().contains(2)) << "no stale geometry for a later join";
}

TEST(SurfaceLayout, TextThatIsNotALayoutChangesNothing) {
  SurfacesFixture f;
  auto layer = f.joined(1);
  f.surfaces->layout(layoutOf({entry(1, true)}));
  // Broken text, an object, a number and null are not arrays. Taking one of them for an empty
  // layout would hide surface 1 as missing.
  for (const char* text : {"{", "{\"id\":1}", "42", "null"}) {
    SCOPED_TRACE(text);
    f.surfaces->layout(text);
    EXPECT_FALSE(layer->clipLayer->hidden);
  }
  // Entries without an id are skipped; odd values neither fail nor crash.
  f.surfaces->layout(R"([{"visible":false},{"id":1,"visible":true,"x":null,"clip":7,"radius":null,
                          "shadows":[{}],"motion":{"frames":[{}],"rate":0,"durationMs":null}}])");
  EXPECT_FALSE(layer->clipLayer->hidden);
  ASSERT_TRUE(layer->containerLayer->motion);
  // The duration is `durationMs` over `rate`. Here that would be 0 / 0, so the zero also shows
  // that no NaN reaches the layer.
  EXPECT_EQ(layer->containerLayer->motion->duration, 0);
}

TEST(SurfaceLayout, MotionsStartKeepRunningAndStop) {
  SurfacesFixture f;
  auto layer = f.joined(1);
  auto e = entry(1, true);
  // The motion below carries a `k` of 99 as a decoy; only the 2 given here may scale the
  // translations.
  e["k"] = 2;
  e["motion"] = {{"frames",
                  {{{"offset", 0}, {"s", 1}, {"tx", 0}, {"ty", 0}, {"r", 0}, {"o", 1}},
                   {{"offset", 1}, {"s", 2}, {"tx", 10}, {"ty", -5}, {"r", 0}, {"o", 0}}}},
                 {"durationMs", 1000},
                 {"rate", 2},
                 {"elapsedMs", 100},
                 {"k", 99}};
  f.surfaces->layout(layoutOf({e}));
  ASSERT_TRUE(layer->containerLayer->motion);
  const MotionAnimation first = *layer->containerLayer->motion;
  EXPECT_EQ(first.frames.size(), 2u);
  EXPECT_EQ(first.frames[1].tx, 20) << "translations times the entry's k, not the motion's";
  EXPECT_EQ(first.frames[1].ty, -10);
  // 1000 ms played at rate 2 last half a second.
  EXPECT_DOUBLE_EQ(first.duration, 0.5);
  EXPECT_TRUE(std::isinf(first.repeatCount)) << "no iterations: forever";
  // No key turns, each `r` being 0, so the motion is marked as having no rotation.
  EXPECT_FALSE(first.rotates);
  // The motion had already run for 100 ms on arrival, so its start is put 0.1 s before `arrived`.
  // The elapsed time is not divided by the rate.
  EXPECT_NEAR(f.surfaces->motions().at(1)->at("arrived").get<double>() - 0.1, first.beginTime, 1e-9);
  // The value differs after each start, so comparing it tells a motion that kept running from one
  // that was restarted with the same keys.
  auto running = layer->motionRunning;

  auto keep = e;
  // An empty motion and a missing one mean different things: the empty object leaves the running
  // motion alone, while an entry without the field, as further down, stops it.
  keep["motion"] = nlohmann::json::object();
  f.surfaces->layout(layoutOf({keep}));
  EXPECT_EQ(layer->motionRunning, running) << "an empty motion keeps the running one";
  EXPECT_EQ(*layer->containerLayer->motion, first);

  f.surfaces->layout(layoutOf({e}));
  EXPECT_NE(layer->motionRunning, running) << "frames again: a restart";

  auto stop = e;
  stop.erase("motion");
  f.surfaces->layout(layoutOf({stop}));
  EXPECT_FALSE(layer->containerLayer->motion);
  EXPECT_FALSE(f.surfaces->motions().contains(1));
}

TEST(SurfaceLayout, MotionGroupStartsHeldFromTheCompositorOrOnArrival) {
  SurfaceSublayer container;
  // The rotation is given in degrees and comes out in radians: 90 becomes π / 2.
  nlohmann::json frames = {{{"offset", 0}, {"s", 1}, {"tx", 0}, {"ty", 0}, {"r", 0}, {"o", 1}},
                           {{"offset", 1}, {"s", 1}, {"tx", 0}, {"ty", 0}, {"r", 90}, {"o", 1}}};
  auto base = nlohmann::json{{"frames", frames}, {"durationMs", 1000}, {"rate", 1},      {"elapsedMs", 500},
                             {"k", 1},           {"arrived", 100.0},   {"iterations", 3}};
  // The three variants differ in where the start comes from. Held, the motion has speed 0 and
  // stands at its elapsed 0.5 s. With `compositorStart`, that time is used as it is, 42. Otherwise
  // the elapsed time is taken off the arrival: 100 - 0.5 = 99.5.
  auto held = base;
  held["held"] = true;
  auto fromCompositor = base;
  fromCompositor["compositorStart"] = 42.0;

  MotionAnimation h = TarvoSurfaces::motionGroup(held, container);
  EXPECT_EQ(h.speed, 0);
  EXPECT_EQ(h.timeOffset, 0.5);
  EXPECT_TRUE(h.rotates);
  EXPECT_DOUBLE_EQ(h.frames[1].rotation, M_PI / 2);
  EXPECT_EQ(h.repeatCount, 3);
  EXPECT_EQ(TarvoSurfaces::motionGroup(fromCompositor, container).beginTime, 42.0);
  EXPECT_EQ(TarvoSurfaces::motionGroup(base, container).beginTime, 99.5);
}
