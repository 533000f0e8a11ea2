/*
 * Runs one capture as a chain of steps on the main queue, each starting the next directly or from
 * a callback. Once the engine document has committed, the video starts, then the frame recording
 * and the measurement, and then the script runs. Afterwards the recording, the video and the
 * measurement are finished in that order, and the final snapshot decides the exit status. Failures
 * before that snapshot go through failCapture, which reports the first one and ends the process
 * with status 1.
 */
#include "tarvo/desktop/capture/capture_run.h"
#include "tarvo/files/atomic_file.h"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tarvo/capture/png_file.h"
#include "tarvo/capture/png_write_queue.h"
#include "tarvo/desktop/capture/capture_exit.h"
#include "tarvo/desktop/capture/presentation_measure.h"
#include "tarvo/desktop/capture/recording_manifest.h"
#include "tarvo/desktop/capture/window_snapshot.h"
#include "tarvo/desktop/capture/window_video.h"
#include "tarvo/desktop/host/host.h"
#include "tarvo/dispatch/queue.h"
#include "tarvo/dispatch/timer.h"

namespace tarvo {
namespace {

// The failure text in begin() names the same 10 s, so the two change together.
constexpr auto commitLimit = std::chrono::seconds(10);
// Frames waiting for their PNG file: enough to ride out a slow write, small enough for memory.
constexpr std::size_t recordQueueCapacity = 4;

// Monotonic seconds: differences between two calls hold even when the wall clock is set, but the
// value itself is no date.
double mediaSeconds() { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

class CaptureRun : public std::enable_shared_from_this<CaptureRun> {
 public:
  CaptureRun(std::shared_ptr<Host> host, DesktopOptions options) : host_(host), options_(std::move(options)) {}

  // From launch on: a page that fails to load before any engine document committed ends the
  // run at once with the load error, without waiting for "--capture-after".
  void watchEarlyFailure() {
    auto host = host_.lock();
    if (!host) return;
    std::weak_ptr<CaptureRun> weak = weak_from_this();
    // A commit needs no action yet, because begin() asks engineDocumentCommitted() itself.
    host->setCaptureWatch([] {},
                          [weak](const std::string& error) {
                            if (auto self = weak.lock()) self->failCapture(error);
                          });
  }

  void begin() {
    auto host = host_.lock();
    if (captureFailed_) return;
    if (!host || host->closed()) return failCapture("capture window closed");
    std::weak_ptr<CaptureRun> weak = weak_from_this();
    if (host->engineDocumentCommitted()) return stepB();
    // Set before the watch and the timer, which both test it. The commit callback clears it as it
    // reads it, so a second commit cannot start the steps again and a late deadline does nothing.
    // The error callback does not test it.
    pendingCapture_ = true;
    host->setCaptureWatch(
        [weak] {
          if (auto self = weak.lock(); self && std::exchange(self->pendingCapture_, false)) {
            self->commitDeadline_.cancel();
            self->stepB();
          }
        },
        [weak](const std::string& error) {
          if (auto self = weak.lock()) self->failCapture(error);
        });
    commitDeadline_ = dispatch::Timer::once(commitLimit, [weak] {
      if (auto self = weak.lock(); self && self->pendingCapture_)
        self->failCapture("engine document did not commit within 10s of --capture-after");
    });
  }

 private:
  void stepB() {
    auto self = shared_from_this();
    auto host = host_.lock();
    if (!host || captureFailed_) return failCapture("capture window closed");
    // The next step waits for the video to run, so that the recording, the measurement and the
    // script all fall inside the movie.
    if (options_.video) startWindowVideo(host->window(), *options_.video, [self] { self->stepC(); });
    else stepC();
  }

  void stepC() {
    auto host = host_.lock();
    if (!host || captureFailed_) return failCapture("capture window closed");
    // Recording and measurement begin before the script, so they also cover the first changes it
    // makes.
    if (options_.record) startRecording();
    if (options_.measure > 0) startMeasure(host->window(), host->web()->get(), options_.stats);
    auto self = shared_from_this();
    evalThen([self] { self->stepD(); });
  }

  void stepD() {
    auto self = shared_from_this();
    if (options_.record) {
      stopRecording([self](bool recorded) {
        // On false, finishRecording() has already failed the run, so the chain ends here.
        if (recorded) self->stepD2();
      });
      return;
    }
    stepD2();
  }

  void stepD2() {
    auto self = shared_from_this();
    if (options_.video) stopWindowVideo([self] { self->stepE(); });
    else stepE();
  }

  void stepE() {
    auto self = shared_from_this();
    // The measurement goes on for this many seconds after the script and the recordings have
    // ended, and the final snapshot waits for it.
    if (options_.measure > 0) finishMeasureAfter([self] { self->capture(); }, options_.measure);
    else capture();
  }

  // Runs the script and then `next`; without a script, host or web view `next` runs at once. The
  // script is the body of an async function, so it may use await and must return what it wants
  // printed: "return 1 + 1" prints "[host] eval 2".
  void evalThen(std::function<void()> next) {
    auto host = host_.lock();
    if (!options_.eval || !host || !host->web()) return next();
    std::string body = "return JSON.stringify(await (async () => { " + *options_.eval + " })())";
    // The C callback carries only a pointer, so the continuation moves to the heap; the callback
    // takes it back into a unique_ptr, which frees it after the call.
    auto* pending = new std::function<void()>(std::move(next));
    webkit_web_view_call_async_javascript_function(
        host->web()->get(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void()>> next(static_cast<std::function<void()>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (error) {
            std::fprintf(stderr, "[host] eval %s\n", error->message);
            g_error_free(error);
          } else {
            char* text = value ? jsc_value_to_string(value) : nullptr;
            std::fprintf(stderr, "[host] eval %s\n", text ? text : "undefined");
            g_free(text);
          }
          if (value) g_object_unref(value);
          (*next)();  // a failing script does not fail the run
        },
        pending);
  }

  // A host that is gone is answered through `done` like any other failed picture, so recordFrame()
  // has one place to handle both.
  void captureWindow(SnapshotDone done) {
    auto host = host_.lock();
    if (!host) return done(std::nullopt, std::string("capture window closed"));
    host->captureWindow(false, std::move(done));
  }

  void capture() {
    if (captureFailed_) return;
    auto host = host_.lock();
    if (!host) {
      std::fprintf(stderr, "[host] snapshot failed: %s\n", "capture window closed");
      return exitCaptureRun(1);
    }
    host->snapshot(*options_.capture, [](bool written) { exitCaptureRun(written ? 0 : 1); });
  }

  // Keeps the first failure only. In the "node" mode the exit is left to the node host's stop
  // callback, so steps may still arrive after this call; they find the flag set and go no further.
  void failCapture(const std::string& text) {
    if (captureFailed_) return;
    captureFailed_ = true;
    pendingCapture_ = false;
    commitDeadline_.cancel();
    std::fprintf(stderr, "[host] capture failed: %s\n", text.c_str());
    exitCaptureRun(1);
  }

  // Frame recording.
  void startRecording() {
    std::error_code ignored;
    std::filesystem::create_directories(*options_.record, ignored);
    recordQueue_ = std::make_unique<capture::PNGWriteQueue>("record", recordQueueCapacity);
    recordTimes_.clear();
    {
      std::lock_guard lock(recordErrorMutex_);
      recordError_.reset();
    }
    recording_ = true;
    recordFrame();
  }

  // Returns a copy, so the caller can use the text after the lock is released.
  std::optional<std::string> recordError() {
    std::lock_guard lock(recordErrorMutex_);
    return recordError_;
  }
  void setRecordError(std::string text) {
    std::lock_guard lock(recordErrorMutex_);
    // The first error stays, since it is the one finishRecording() reports.
    if (!recordError_) recordError_ = std::move(text);
  }

  // One turn of the recording loop: the picture's callback stores the frame and calls this again,
  // so at most one picture is being taken at a time. After an error the loop just ends, and
  // finishRecording() reports it once the script is done.
  void recordFrame() {
    if (!recording_ || recordError()) return;
    auto self = shared_from_this();
    // The mend for a slow disk: a full write queue holds the next capture back until a file is done.
    if (recordQueue_->full()) return recordQueue_->whenNotFull([self] { self->recordFrame(); });
    // Taken before the picture is asked for, as the manifest counts from request to request:
    // frames asked for at 10.0 and 10.25 show the first for 0.25 s.
    double requested = mediaSeconds();
    frameInFlight_ = true;
    captureWindow([self, requested](std::optional<capture::PixelImage> image, std::optional<std::string> error) {
      self->frameInFlight_ = false;
      // A stop that came while this frame was being taken keeps the frame, then ends.
      auto stopped = std::exchange(self->stopWaiting_, nullptr);
      if (!self->recording_ && !stopped) return;
      if (!image) {
        // A failed picture ends the loop but not yet the run: the error is kept for
        // finishRecording(), which a waiting stop calls right away.
        self->recording_ = false;
        self->setRecordError(error.value_or("recording frame capture failed"));
        if (stopped) stopped();
        return;
      }
      // The count before the push is the frame's index, so file names and manifest entries agree:
      // the third frame has index 2 and becomes "00002.png".
      std::size_t index = self->recordTimes_.size();
      self->recordTimes_.push_back(requested);
      auto path = std::filesystem::path(*self->options_.record) / recordedFrameName(index);
      // Weak, because the run owns the queue and a strong pointer in a queued write would keep the
      // run alive from its own member.
      std::weak_ptr<CaptureRun> weak = self;
      self->recordQueue_->write(std::move(*image), path, [weak, path](std::optional<std::string> failure) {
        if (!failure) return;
        if (auto run = weak.lock()) run->setRecordError("recording PNG write failed: " + path.string());
      });
      if (stopped) stopped();
      else self->recordFrame();
    });
  }

  // Ends the loop and answers whether the recording was kept. With a picture still in flight the
  // answer is put off until its callback has stored it; otherwise it comes before this returns.
  void stopRecording(std::function<void(bool)> done) {
    recording_ = false;
    if (frameInFlight_) {
      auto self = shared_from_this();
      stopWaiting_ = [self, done = std::move(done)] { done(self->finishRecording()); };
      return;
    }
    done(finishRecording());
  }

  bool finishRecording() {
    // Drained before the error is read, so that a failed write among the last frames still counts
    // and no manifest is written for it.
    if (recordQueue_) recordQueue_->drain();
    if (auto error = recordError()) {
      failCapture(*error);
      return false;
    }
    if (recordTimes_.empty()) {
      failCapture("recording captured no frames");
      return false;
    }
    std::string manifest = framesManifest(recordTimes_);
    auto folder = std::filesystem::path(*options_.record);
    if (auto error = writeFileAtomically(folder / "frames.ffconcat", manifest, false)) {
      failCapture(*error);
      return false;
    }
    std::fprintf(stderr, "[host] recorded %lu frames over %.1fs to %s\n",
                 static_cast<unsigned long>(recordTimes_.size()), recordedSpan(recordTimes_), folder.c_str());
    return true;
  }

  // Weak, so the run does not keep the host alive; the steps lock it again each time, as the
  // window can go between two of them.
  std::weak_ptr<Host> host_;
  DesktopOptions options_;
  // True from begin() until the document commits or the run fails.
  bool pendingCapture_ = false;
  bool captureFailed_ = false;
  dispatch::Timer commitDeadline_;
  bool recording_ = false;
  bool frameInFlight_ = false;
  std::function<void()> stopWaiting_;  // the stop, once the frame being taken is in
  std::mutex recordErrorMutex_;        // written from the record queue, read on the main queue
  std::optional<std::string> recordError_;
  // One entry for each frame handed to the queue, in mediaSeconds().
  std::vector<double> recordTimes_;
  std::unique_ptr<capture::PNGWriteQueue> recordQueue_;
};

}  // namespace

// What the caller's handle keeps alive. Dropped before the start, it takes the run with it and
// begin() is not called.
struct ScheduledCaptureRun {
  std::shared_ptr<CaptureRun> run;
  dispatch::Timer start;
};

std::shared_ptr<void> scheduleCaptureRun(std::shared_ptr<Host> host, const DesktopOptions& options) {
  auto scheduled = std::make_shared<ScheduledCaptureRun>();
  scheduled->run = std::make_shared<CaptureRun>(host, options);
  // Needs the shared pointer made above, since it takes weak_from_this(). It comes before the
  // timer so that a load failure during the delay is noticed.
  scheduled->run->watchEarlyFailure();
  // A negative delay counts as 0; 1.5 s becomes 1500 ms.
  auto delay = std::chrono::milliseconds(static_cast<long long>(std::max(0.0, options.captureAfter) * 1000));
  scheduled->start = dispatch::Timer::once(delay, [run = std::weak_ptr(scheduled->run)] {
    if (auto self = run.lock()) self->begin();
  });
  return scheduled;
}

}  // namespace tarvo
