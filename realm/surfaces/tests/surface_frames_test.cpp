// Drawables and frame numbers: hand-out, presenting, writing and the written-waiters.
#include <gtest/gtest.h>

#include <vector>

#include "realm/surfaces/tarvo_surface_layer.h"

using namespace tarvo::realm;

namespace {

// The id 7 is what the resize callback reports further down. The size must be set before the first
// hand-out, since a layer with an empty size gives no drawable.
std::shared_ptr<TarvoSurfaceLayer> sized(uint32_t w, uint32_t h) {
  auto layer = std::make_shared<TarvoSurfaceLayer>(7);
  layer->setDrawableSize(w, h);
  return layer;
}

}  // namespace

TEST(SurfaceFrames, AFreshLayerRunsAWaiterAtOnce) {
  auto layer = sized(4, 4);
  bool ran = false;
  // No frame has been handed out, so there is nothing to wait for and the block runs inside the
  // call.
  layer->whenWritten([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(layer->version(), 0);
  EXPECT_EQ(layer->presentedFrame(), 0);
}

TEST(SurfaceFrames, AnOlderFrameWrittenLateNeverReplacesANewerOne) {
  auto layer = sized(4, 4);
  std::vector<std::string> events;
  layer->setContentsChanged([&] { events.push_back("changed"); });

  auto first = layer->nextDrawable();
  // `presenting` refers to the latest frame handed out and returns the block to run once that
  // frame is written. It is taken before the second hand-out, which ties it to frame 1.
  auto firstWritten = layer->presenting();
  layer->whenWritten([&] { events.push_back("waiter 1"); });
  auto second = layer->nextDrawable();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->texture, second->texture) << "the first frame is still in the renderer's hands";
  auto secondWritten = layer->presenting();
  layer->whenWritten([&] { events.push_back("waiter 2"); });
  EXPECT_EQ(layer->handedOut(), 2);
  EXPECT_EQ(layer->presentedFrame(), 2);
  EXPECT_EQ(layer->waitingCount(), 2u);

  // Frame 2 also satisfies the waiter for frame 1, because a newer frame supersedes it. Waiters
  // run in the order they were added, before the contents change is announced.
  secondWritten();
  EXPECT_EQ(layer->version(), 2);
  EXPECT_EQ(layer->shownTexture(), second->texture);
  EXPECT_EQ(events, (std::vector<std::string>{"waiter 1", "waiter 2", "changed"}));

  // Frame 1 is now older than the shown frame 2, so its pixels are dropped and nobody is told.
  firstWritten();
  EXPECT_EQ(layer->version(), 2);
  EXPECT_EQ(layer->shownTexture(), second->texture);
  EXPECT_EQ(events.size(), 3u) << "the late frame changed nothing";
}

TEST(SurfaceFrames, AtMostTwoDrawablesAndNoneWhileBothAreInUse) {
  auto layer = sized(8, 2);
  auto a = layer->nextDrawable();
  auto b = layer->nextDrawable();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(layer->nextDrawable()) << "both buffers are in the renderer's hands";
  layer->presenting()();  // b is shown now
  // Letting go of both drawables frees only the buffer of `a`; the buffer of `b` is on screen, so
  // `c` has to be the other one.
  a.reset();
  b.reset();
  auto c = layer->nextDrawable();
  ASSERT_TRUE(c);
  EXPECT_NE(c->texture, layer->shownTexture()) << "the shown buffer is never handed out for writing";
  EXPECT_EQ(c->texture->width(), 8u);
  // Rows are packed: 8 pixels of 4 bytes, times 2 rows, is 64 bytes.
  EXPECT_EQ(c->texture->byteSize(), 8u * 4 * 2);
}

TEST(SurfaceFrames, ResizedIsToldWhenAWrittenFrameChangesTheSize) {
  auto layer = sized(10, 10);
  std::vector<std::array<int64_t, 4>> told;
  layer->setResized([&](int32_t id, uint64_t w, uint64_t h, int64_t frame) {
    told.push_back({id, int64_t(w), int64_t(h), frame});
  });
  struct Step {
    uint32_t w, h;
  };
  // The first frame changes the size from 0 × 0, the second leaves it alone and the third changes
  // it again, so two calls are expected, for frames 1 and 3.
  for (Step step : {Step{10, 10}, Step{10, 10}, Step{20, 5}}) {
    layer->setDrawableSize(step.w, step.h);
    auto drawable = layer->nextDrawable();
    ASSERT_TRUE(drawable);
    drawable.reset();
    layer->presenting()();
  }
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], (std::array<int64_t, 4>{7, 10, 10, 1})) << "no previous frame counts as 0 × 0";
  EXPECT_EQ(told[1], (std::array<int64_t, 4>{7, 20, 5, 3}));
}

TEST(SurfaceFrames, NoDrawableForAnEmptySize) {
  // One side of zero is enough to refuse a drawable, and the refusal uses up no frame number.
  auto layer = sized(0, 10);
  EXPECT_FALSE(layer->nextDrawable());
  EXPECT_EQ(layer->handedOut(), 0);
}
