// Commits of the surface tree as the layer host reads them: every property the host
// draws survives the trip, and each buffer's descriptor travels once.
#include <gtest/gtest.h>

#include <set>

#include "realm/layers/media_time.h"
#include "realm/surfaces/layer_commit.h"
#include "surfaces_fixture.h"

using namespace tarvo;
using namespace tarvo::realm;
using tarvo::realm::fixtures::SurfacesFixture;
using namespace std::chrono_literals;

namespace {

// The reference points into the layer passed in, so the parsed commit must stay alive while the
// result is used. Nested calls walk down a chain of single children.
const HostedLayer& only(const HostedLayer& layer) {
  EXPECT_EQ(layer.sublayers.size(), 1u);
  return layer.sublayers.front();
}

}  // namespace

TEST(LayerCommit, TheHostReadsWhatTheLayoutSet) {
  SurfacesFixture f;
  auto layer = f.joined(1);
  // The clip origin (10, 20) differs from the surface origin (30, 40), so the checks below can
  // tell which layer each value landed on and relative to what.
  f.surfaces->layout(R"([{"id":1,"visible":true,"x":30,"y":40,"width":100,"height":50,
    "clip":{"x":10,"y":20,"width":300,"height":400},"order":4,"opacity":0.5,"angle":0.5,
    "radius":[8,0,8,0],"blur":3,"innerClip":{"x":1,"y":2,"width":3,"height":4},
    "shadows":[{"color":[255,0,0,1],"x":2,"y":3,"blur":10,"spread":1}],
    "motion":{"frames":[{"offset":0,"s":1,"tx":0,"ty":0,"r":0,"o":1},{"offset":1,"s":2,"tx":5,"ty":6,"r":0,"o":1}],
              "durationMs":1000,"rate":1,"iterations":2}}])");
  // The contents, buffer and descriptor checks at the end need a written frame; the layout alone
  // gives the surface a place but no pixels.
  SurfacesFixture::drawFrame(*layer, 100, 50);
  // Set by hand so that the root's frame has a distinctive value to look for after the trip.
  f.root->frame = {0, 0, 390, 844};

  LayerCommitWriter writer;
  LayerCommit commit = writer.write(77, *f.root);
  auto read = readLayerCommit(commit.message);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->contextId, 77u);
  EXPECT_EQ(read->root.frame, (LayerRect{0, 0, 390, 844}));
  const HostedLayer& clip = only(read->root);
  EXPECT_EQ(clip.frame, (LayerRect{10, 20, 300, 400}));
  EXPECT_EQ(clip.anchor, (LayerPoint{0, 0}));
  EXPECT_TRUE(clip.masksToBounds);
  // Order and opacity of an entry belong to the clip layer, the outermost of the surface's three
  // layers.
  EXPECT_EQ(clip.zPosition, 4);
  EXPECT_EQ(clip.opacity, 0.5);
  const HostedLayer& container = only(clip);
  // The entry's position is relative to the root, but the container lies inside the clip layer, so
  // the clip origin is taken off: (30 - 10, 40 - 20) = (20, 20).
  EXPECT_EQ(container.frame, (LayerRect{20, 20, 100, 50}));
  EXPECT_EQ(container.maskRect, (LayerRect{1, 2, 3, 4}));
  ASSERT_TRUE(container.motion);
  EXPECT_EQ(container.motion->repeatCount, 2);
  // The entry names no `k`, so the translation arrives unscaled: 6 stays 6.
  EXPECT_EQ(container.motion->frames[1].ty, 6);
  // Sublayers travel bottom to top: the one shadow first, the surface above it.
  ASSERT_EQ(container.sublayers.size(), 2u);
  const HostedLayer& shadow = container.sublayers[0];
  ASSERT_TRUE(shadow.shadow);
  EXPECT_EQ(*shadow.shadow, *layer->shadowLayers[0]->shadow);
  const HostedLayer& surface = container.sublayers[1];
  EXPECT_EQ(surface.angle, 0.5);
  EXPECT_EQ(surface.blur, 3);
  // Unequal radii cannot round the layer itself, so they travel as a mask.
  EXPECT_EQ(surface.maskRadii, (CornerRadii{8, 0, 8, 0}));
  ASSERT_TRUE(surface.contents);
  EXPECT_EQ(surface.contents->first, layer->shownTexture()->id());
  // Next to the buffer's id stands the number of the frame in it, here the first.
  EXPECT_EQ(surface.contents->second, 1u);
  ASSERT_EQ(read->buffers.size(), 1u);
  EXPECT_EQ(read->buffers[0].width, 100u);
  ASSERT_EQ(commit.descriptors.size(), 1u);
  // The descriptor travels beside the message, not inside it; the message only describes the
  // buffer.
  EXPECT_EQ(commit.descriptors[0], layer->shownTexture()->fd());
}

TEST(LayerCommit, EachBufferTravelsOnceUntilTheHostStartsOver) {
  SurfacesFixture f;
  auto layer = f.joined(1);
  f.surfaces->layout(R"([{"id":1,"visible":true,"width":4,"height":4,"clip":{"x":0,"y":0,"width":9,"height":9}}])");
  LayerCommitWriter writer;
  struct Step {
    const char* name;
    bool draw;
    bool reset;
    size_t descriptors;
  };
  // A layer alternates between two buffers. The first draw sends buffer one and the second draw
  // sends buffer two. The third draw is back in buffer one, which the host already has, so no
  // descriptor goes out. After a reset the shown buffer has to be sent again although nothing was
  // drawn.
  const Step steps[] = {
      {"first frame", true, false, 1},        {"same frame again", false, false, 0}, {"second buffer", true, false, 1},
      {"first buffer again", true, false, 0}, {"host starts over", false, true, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.draw) SurfacesFixture::drawFrame(*layer, 4, 4);
    if (step.reset) writer.reset();
    LayerCommit commit = writer.write(1, *f.root);
    EXPECT_EQ(commit.descriptors.size(), step.descriptors);
    auto read = readLayerCommit(commit.message);
    ASSERT_TRUE(read);
    // From the root down: clip, container, surface. Without shadows each level has a single child.
    const HostedLayer& surface = only(only(only(read->root)));
    ASSERT_TRUE(surface.contents);
    EXPECT_EQ(surface.contents->second, uint64_t(layer->version())) << "the serial names the frame";
  }

  // Once the surface goes, its buffers are named as gone, once.
  std::set<uint64_t> ids;
  // The id has to be read before the layer is released below.
  ids.insert(layer->shownTexture()->id());
  f.surfaces->remove({layer});
  // `remove` only queues its tree work, so the queue must be drained before the next write can
  // show the surface gone. Dropping the test's own reference lets the layer and its buffers go as
  // well.
  layer.reset();
  f.drain();
  auto read = readLayerCommit(writer.write(1, *f.root).message);
  ASSERT_TRUE(read);
  // Since the host started over it had only the shown buffer.
  EXPECT_EQ(read->gone, std::vector<uint64_t>(ids.begin(), ids.end()));
  EXPECT_TRUE(readLayerCommit(writer.write(1, *f.root).message)->gone.empty());
}

TEST(LayerCommit, OtherMessagesAreNotCommits) {
  // One message has another op; the other has the op of a commit but none of its content. Both
  // must come back as no commit.
  EXPECT_FALSE(readLayerCommit({{"op", "context"}, {"id", 3}}));
  EXPECT_FALSE(readLayerCommit({{"op", "layers"}}));
}

TEST(LayerCommit, OnlyMomentsStillRunningTravel) {
  SurfacesFixture f;
  const double now = mediaTime();
  // The first moment lasted 0.25 s and began 10 s ago, so it ended 9.75 s ago. The second lasts 60
  // s, long enough to be running still however slowly the test proceeds.
  f.root->addAnimation({"sublayerTransform", {-3, 4, 0}, {-3, 4, 0}, true, now - 10, 0.25}, "settle old");
  f.root->addAnimation({"sublayerTransform", {-5, 6, 0}, {-5, 6, 0}, true, now, 60}, "settle now");
  auto read = readLayerCommit(LayerCommitWriter().write(1, *f.root).message);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->root.translations.size(), 1u);
  EXPECT_EQ(read->root.translations[0].from, (Translation{-5, 6, 0}));
  EXPECT_EQ(read->root.translations[0].duration, 60);
}
