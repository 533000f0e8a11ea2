/*
 * Stands in for a capture device by drawing numbered test frames at a fixed rate. openSession
 * checks the request and packs format, size and handler into a Feed, which a SyntheticSession
 * shares with the blocks it posts. The session's thread just keeps time; allocation, drawing and
 * the handler call happen on the caller's queue. The inFlight flag links the two sides and lets at
 * most one frame per session wait to be drawn. No frame flows until start is called, and
 * destroying the session stops it.
 */
#include "tarvo/media/synthetic_camera.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace tarvo::media {
namespace {

const uint32_t kFormats[] = {kPixelFormat420v, kPixelFormat420f, kPixelFormatBGRA};

// What the ticking thread and the queued frames share; outlives the session while frames are queued.
struct Feed {
  uint32_t format;
  uint32_t width;
  uint32_t height;
  SampleHandler handler;
  std::atomic<bool> inFlight{false};
  uint64_t counter = 0;  // touched on the queue only
};

class SyntheticSession final : public CaptureSession {
 public:
  SyntheticSession(std::shared_ptr<Feed> feed, std::shared_ptr<dispatch::Queue> queue,
                   std::chrono::nanoseconds interval)
      : feed_(std::move(feed)), queue_(std::move(queue)), interval_(interval) {}
  ~SyntheticSession() override { stop(); }

  bool start() override {
    std::lock_guard lock(mutex_);
    if (running_) return true;
    running_ = true;
    thread_ = std::thread([this] { tick(); });
    return true;
  }

  void stop() override {
    {
      // The flag changes under the mutex so that tick cannot miss it between testing its predicate
      // and going to sleep.
      std::lock_guard lock(mutex_);
      if (!running_) return;
      running_ = false;
    }
    wake_.notify_all();
    // Joined with the mutex released, because tick must take it again to leave its wait. A block
    // queued earlier may still deliver its frame after this returns.
    if (thread_.joinable()) thread_.join();
  }

  bool isRunning() const override {
    std::lock_guard lock(mutex_);
    return running_;
  }

 private:
  void tick() {
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (running_) {
      // A frame the queue has not taken yet is late; the next one is dropped rather than queued.
      if (!feed_->inFlight.exchange(true)) {
        queue_->async([feed = feed_] {
          auto buffer = SharedPixelBuffer::create(feed->format, feed->width, feed->height);
          if (buffer) {
            drawSyntheticFrame(*buffer, ++feed->counter);
            // Cleared before the handler runs, so while a slow handler is busy one more frame can
            // already wait in the queue.
            feed->inFlight.store(false);
            feed->handler(std::move(buffer));
          } else {
            feed->inFlight.store(false);
            std::fprintf(stderr, "[camera] the synthetic frame could not be allocated\n");
          }
        });
      }
      // Deadlines advance from the starting time, not from the last wake-up, so small delays do
      // not add up.
      next += interval_;
      wake_.wait_until(lock, next, [this] { return !running_; });
    }
  }

  std::shared_ptr<Feed> feed_;
  std::shared_ptr<dispatch::Queue> queue_;
  std::chrono::nanoseconds interval_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
  std::thread thread_;
};

}  // namespace

SyntheticCamera::SyntheticCamera(SyntheticCameraOptions options) : options_(std::move(options)) {}

std::vector<CaptureDeviceInfo> SyntheticCamera::devices() const {
  return {{options_.uniqueId, options_.name, std::vector<uint32_t>(std::begin(kFormats), std::end(kFormats))}};
}

std::unique_ptr<CaptureSession> SyntheticCamera::openSession(const std::string& uniqueId, uint32_t pixelFormat,
                                                             std::shared_ptr<dispatch::Queue> queue,
                                                             SampleHandler handler, std::string* error) {
  const auto fail = [&](const char* text) -> std::unique_ptr<CaptureSession> {
    if (error) *error = text;
    return nullptr;
  };
  if (uniqueId != options_.uniqueId) return fail("The capture device is not connected.");
  if (std::find(std::begin(kFormats), std::end(kFormats), pixelFormat) == std::end(kFormats))
    return fail("The capture device does not deliver this pixel format.");
  // Writing the rate test as a negated comparison also refuses NaN, for which every ordering
  // comparison is false.
  if (!options_.width || !options_.height || !(options_.framesPerSecond > 0) || !queue || !handler)
    return fail("The capture device cannot be configured.");
  auto feed = std::make_shared<Feed>();
  feed->format = pixelFormat;
  feed->width = options_.width;
  feed->height = options_.height;
  feed->handler = std::move(handler);
  // 200 frames a second give 5,000,000 ns; the clamp keeps the interval between 1 ms and 10 s.
  const auto interval = std::chrono::nanoseconds(int64_t(1e9 / std::clamp(options_.framesPerSecond, 0.1, 1000.0)));
  return std::make_unique<SyntheticSession>(std::move(feed), std::move(queue), interval);
}

std::string cameraAuthorizationStatus() { return "authorized"; }

std::shared_ptr<CameraSource> defaultCameraSource() {
  // One per process; the source itself holds no frames, only its options.
  static const std::shared_ptr<CameraSource> source = std::make_shared<SyntheticCamera>();
  return source;
}

}  // namespace tarvo::media
