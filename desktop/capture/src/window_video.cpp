#include "tarvo/desktop/capture/window_video.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tarvo/capture/widget_render.h"
#include "tarvo/desktop/capture/capture_exit.h"
#include "tarvo/desktop/resources.h"
#include "tarvo/dispatch/queue.h"
#include "tarvo/dispatch/timer.h"
#include "tarvo/media/video_writer.h"

namespace tarvo {
namespace {

constexpr int queueDepth = 8;
// How long the first frame may take before the run goes on without it (it then ends with "no frames").
constexpr std::chrono::milliseconds firstFrameDeadline{5000};

// State shared by the main thread (ticks) and the "video" queue (encoding).
struct Video {
  std::filesystem::path path;
  dispatch::SerialQueue queue{"video"};
  std::atomic<int> waiting = 0;
  // Touched only on the video queue.
  std::unique_ptr<media::VideoWriter> writer;
  std::optional<std::string> error;
  // Main thread only.
  GtkWindow* window = nullptr;
  guint tick = 0;
  GdkFrameClock* clock =
      nullptr;  // the window's (it lives as long as the window), where frames are taken after each paint
  gulong afterPaint = 0;
  gint64 lastFrameUs = 0;
  // Called once the first frame is taken, so the movie spans all that follows its start.
  std::function<void()> started;
  dispatch::Timer startDeadline;
};

void runStarted(Video& video) {
  if (auto then = std::exchange(video.started, nullptr)) dispatch::mainQueue().async(std::move(then));
}

std::shared_ptr<Video>& currentVideo() {
  static std::shared_ptr<Video> video;  // one video a process, as a capture run has one window
  return video;
}

void encode(const std::shared_ptr<Video>& video, capture::PixelImage image, gint64 timeUs) {
  if (video->error) return;
  std::string error;
  if (!video->writer) {
    video->writer = media::VideoWriter::create(libraryDirectory() / "libtarvo-video.so", video->path, image.width,
                                               image.height, error);
    if (!video->writer) {
      video->error = error;
      return;
    }
  }
  if (!video->writer->append({image.pixels.data(), image.width, image.height, image.stride}, timeUs, error))
    video->error = error;
}

// Renders the window as it is now and queues the picture for the encoder, shown from `frameUs`.
bool queueFrame(Video& video, const std::shared_ptr<Video>& owner, gint64 frameUs) {
  GtkWidget* widget = GTK_WIDGET(video.window);
  if (!widget || !gtk_widget_get_mapped(widget)) return false;
  auto texture = capture::renderWidget(widget, capture::widgetScale(widget));
  if (!texture) return false;
  video.lastFrameUs = frameUs;
  ++video.waiting;
  video.queue.async([video = owner, image = capture::downloadTexture(texture.get()), frameUs]() mutable {
    encode(video, std::move(image), frameUs);
    --video->waiting;
  });
  return true;
}

// Takes the window's picture of the frame just painted. Taken before the paint (in a tick),
// the picture is missing whenever the page's new frame arrived since the last paint, and a page
// that animates on every frame would give almost none.
void takeFrame(Video& video, const std::shared_ptr<Video>& owner, GdkFrameClock* clock) {
  gint64 frameUs = gdk_frame_clock_get_frame_time(clock);
  if (frameUs <= video.lastFrameUs || video.waiting >= queueDepth) return;  // not ready for more: dropped
  if (!queueFrame(video, owner, frameUs)) return;
  video.startDeadline.cancel();
  runStarted(video);
}

void onAfterPaint(GdkFrameClock* clock, gpointer data) {
  if (auto video = static_cast<std::weak_ptr<Video>*>(data)->lock()) takeFrame(*video, video, clock);
}

// Keeps the window drawing a frame on every tick of its clock while the video runs.
gboolean onTick(GtkWidget*, GdkFrameClock*, gpointer data) {
  return static_cast<std::weak_ptr<Video>*>(data)->expired() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

}  // namespace

void startWindowVideo(GtkWindow* window, const std::filesystem::path& path, std::function<void()> then) {
  if (!window) {
    std::fputs("[host] video: capture window closed\n", stderr);
    exitCaptureRun(1);
    return;
  }
  auto video = std::make_shared<Video>();
  video->path = path;
  video->window = window;
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&video->window));
  video->tick = gtk_widget_add_tick_callback(
      GTK_WIDGET(window), onTick, new std::weak_ptr<Video>(video),
      +[](gpointer data) { delete static_cast<std::weak_ptr<Video>*>(data); });
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window))) {
    video->clock = clock;
    video->afterPaint = g_signal_connect_data(
        clock, "after-paint", G_CALLBACK(onAfterPaint), new std::weak_ptr<Video>(video),
        +[](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Video>*>(data); }, G_CONNECT_DEFAULT);
  }
  currentVideo() = video;
  video->started = std::move(then);
  video->startDeadline = dispatch::Timer::once(firstFrameDeadline, [weak = std::weak_ptr<Video>(video)] {
    if (auto video = weak.lock()) runStarted(*video);
  });
}

void stopWindowVideo(std::function<void()> then) {
  auto video = std::exchange(currentVideo(), nullptr);
  if (video) video->startDeadline.cancel();
  if (!video) {
    dispatch::mainQueue().async(std::move(then));
    return;
  }
  gint64 endUs = g_get_monotonic_time();  // the frame clock's own time base
  if (video->window) {
    // The movie ends on the window as it is now. While the encoder was behind, paints were
    // dropped, and the last of them may be the page's final state.
    if (video->lastFrameUs != 0) {
      endUs = std::max(endUs, video->lastFrameUs + 1);
      queueFrame(*video, video, endUs);
    }
    gtk_widget_remove_tick_callback(GTK_WIDGET(video->window), video->tick);
    if (video->clock && video->afterPaint)
      g_signal_handler_disconnect(video->clock, std::exchange(video->afterPaint, 0));
    g_object_remove_weak_pointer(G_OBJECT(video->window), reinterpret_cast<gpointer*>(&video->window));
    video->window = nullptr;
  }
  video->queue.async([video, endUs, then = std::move(then)]() mutable {
    std::string error;
    if (video->error) {
      std::fprintf(stderr, "[host] video: %s\n", video->error->c_str());
      std::error_code ignored;
      std::filesystem::remove(video->path, ignored);
      dispatch::mainQueue().async([] { exitCaptureRun(1); });
      return;
    }
    if (!video->writer || video->writer->frames() == 0) {
      video->writer.reset();
      std::error_code ignored;
      std::filesystem::remove(video->path, ignored);
      std::fputs("[host] video: no frames, nothing written\n", stderr);
      // The run was asked for a video and has none: a failure, not a success.
      dispatch::mainQueue().async([] { exitCaptureRun(1); });
      return;
    } else if (!video->writer->finish(endUs, error)) {
      std::fprintf(stderr, "[host] video: %s\n", error.c_str());
      dispatch::mainQueue().async([] { exitCaptureRun(1); });
      return;
    } else {
      std::fprintf(stderr, "[host] video: %lu frames to %s\n", static_cast<unsigned long>(video->writer->frames()),
                   video->path.c_str());
    }
    dispatch::mainQueue().async(std::move(then));
  });
}

}  // namespace tarvo
