// The synthetic camera: frames of the requested format and size arrive on the session's queue
// with counters that go up by one, drawn with the documented pattern, until the session stops.
#include "tarvo/media/synthetic_camera.h"

#include <tarvo/dispatch/queue.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tarvo::media {
namespace {

using namespace std::chrono_literals;

// Rebuilds the counter that drawSyntheticFrame wrote lowest byte first, hence the walk from byte 7
// down: bytes 3, 1, 0, ... give 1 * 256 + 3 = 259. The first row must hold at least 8 bytes, or
// the counter was cut short.
uint64_t counterOf(const PixelBuffer& buffer) {
  const uint8_t* first = buffer.isPlanar() ? buffer.baseAddressOfPlane(0) : buffer.baseAddress();
  uint64_t counter = 0;
  for (int i = 7; i >= 0; --i) counter = counter << 8 | first[i];
  return counter;
}

// Gathers frames on the queue for the test thread to examine. The handler made by open refers to
// it by reference, so it must outlive any block still queued.
struct Collected {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<PixelBuffer>> frames;

  // Gives up after five seconds and returns false, so a camera that delivers nothing fails the
  // test instead of hanging it.
  bool waitFor(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return frames.size() >= count; });
  }
};

std::unique_ptr<CaptureSession> open(SyntheticCamera& camera, uint32_t format, std::shared_ptr<dispatch::Queue> queue,
                                     Collected& collected) {
  std::string error;
  auto session = camera.openSession(
      "tarvo-synthetic-camera", format, std::move(queue),
      [&collected](std::shared_ptr<PixelBuffer> frame) {
        std::lock_guard lock(collected.mutex);
        collected.frames.push_back(std::move(frame));
        collected.changed.notify_all();
      },
      &error);
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns one. Callers assert on the session themselves.
  EXPECT_TRUE(session) << error;
  return session;
}

TEST(SyntheticCamera, DeliversCountedFramesOfEachFormatOnTheQueue) {
  SyntheticCamera camera({.width = 33, .height = 7, .framesPerSecond = 200});
  for (uint32_t format : {kPixelFormatBGRA, kPixelFormat420f, kPixelFormat420v}) {
    auto queue = std::make_shared<dispatch::SerialQueue>("camera samples");
    Collected collected;
    auto session = open(camera, format, queue, collected);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->start());
    ASSERT_TRUE(collected.waitFor(3));
    session->stop();
    // stop ends the ticking, but one block may still be queued. An empty synchronous block on the
    // serial queue runs after it, so the collection no longer changes.
    queue->sync([] {});
    std::lock_guard lock(collected.mutex);
    for (size_t i = 0; i < collected.frames.size(); ++i) {
      const PixelBuffer& frame = *collected.frames[i];
      EXPECT_EQ(frame.pixelFormat(), format);
      EXPECT_EQ(frame.width(), 33u);
      EXPECT_EQ(frame.height(), 7u);
      // Dropped ticks leave no gap, since the counter is raised when a frame is drawn and not at
      // each tick.
      EXPECT_EQ(counterOf(frame), i + 1);
      const auto n = uint8_t(i + 1);
      if (format == kPixelFormatBGRA) {
        // The last pixel of a 33 × 7 frame, so a wrong row stride or a pattern that stops early
        // shows up here.
        const uint8_t* pixel = frame.baseAddress() + 6 * frame.bytesPerRow() + 4 * 32;  // (32, 6)
        EXPECT_EQ(pixel[0], uint8_t(32 + n));
        EXPECT_EQ(pixel[1], uint8_t(6 + 2 * n));
        EXPECT_EQ(pixel[2], uint8_t(32 ^ 6));
        EXPECT_EQ(pixel[3], 255);
      } else {
        EXPECT_EQ(frame.baseAddressOfPlane(0)[6 * frame.bytesPerRowOfPlane(0) + 32], uint8_t(32 + 6 + n));
        // Chroma of a 33 × 7 frame is 17 × 4 pairs, which makes (16, 3) the last one. Its expected
        // values use doubled coordinates, 32 and 6.
        const uint8_t* pair = frame.baseAddressOfPlane(1) + 3 * frame.bytesPerRowOfPlane(1) + 2 * 16;  // (16, 3)
        EXPECT_EQ(pair[0], uint8_t(32 + n));
        EXPECT_EQ(pair[1], uint8_t(6 + 3 * n));
      }
    }
  }
}

TEST(SyntheticCamera, NoFrameIsQueuedAfterStop) {
  SyntheticCamera camera({.width = 8, .height = 8, .framesPerSecond = 500});
  auto queue = std::make_shared<dispatch::SerialQueue>("camera samples");
  Collected collected;
  auto session = open(camera, kPixelFormatBGRA, queue, collected);
  ASSERT_TRUE(session && session->start());
  ASSERT_TRUE(collected.waitFor(1));
  session->stop();
  EXPECT_FALSE(session->isRunning());
  queue->sync([] {});
  // Counted only after the queue has drained, so a frame posted just before stop is not mistaken
  // for one queued after it.
  size_t stopped;
  {
    std::lock_guard lock(collected.mutex);
    stopped = collected.frames.size();
  }
  // A second session ticking at the same rate on the same queue: once it has delivered a few
  // frames, a first session still ticking would have queued frames of its own as well.
  Collected witness;
  auto other = open(camera, kPixelFormatBGRA, queue, witness);
  ASSERT_TRUE(other && other->start());
  ASSERT_TRUE(witness.waitFor(5));
  other->stop();
  queue->sync([] {});
  std::lock_guard lock(collected.mutex);
  EXPECT_EQ(collected.frames.size(), stopped);
}

TEST(SyntheticCamera, RefusesUnknownDevicesAndFormats) {
  SyntheticCamera camera;
  auto queue = std::make_shared<dispatch::SerialQueue>("camera samples");
  std::string error;
  EXPECT_FALSE(camera.openSession(
      "another", kPixelFormatBGRA, queue, [](auto) {}, &error));
  EXPECT_FALSE(error.empty());
  error.clear();
  // The device is the right one this time, so the refusal can only come from the pixel format.
  EXPECT_FALSE(camera.openSession(
      "tarvo-synthetic-camera", gpu::kPixelFormatRGBA, queue, [](auto) {}, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(cameraAuthorizationStatus(), "authorized");
}

}  // namespace
}  // namespace tarvo::media
