#include "tarvo/desktop/capture/window_snapshot.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

#include "app/FrameTicks.h"
#include "tarvo/capture/widget_render.h"
#include "tarvo/dispatch/queue.h"
#include "tarvo/dispatch/timer.h"
#include "web/PageFrames.h"

namespace tarvo {
namespace {

constexpr auto captureLimit = std::chrono::seconds(10);
// A picture that must show what a script just changed waits for the page's frames to settle.
// The page's animation frames run ahead of its compositor: on a busy machine the frame with the
// change can reach the window after the preparation's third animation frame, behind older
// frames of the page (66-190 ms at load 20-35). So the picture is taken once no page frame has
// reached the window for as long as two of the preparation's animation frames took (within
// `settleLeast` and `settleQuietMost`), and at most `settleMost` after the preparation.
constexpr auto settleLeast = std::chrono::milliseconds(50);
constexpr auto settleQuietMost = std::chrono::milliseconds(300);
constexpr auto settleMost = std::chrono::milliseconds(1000);

class WindowSnapshot : public std::enable_shared_from_this<WindowSnapshot> {
 public:
  WindowSnapshot(GtkWindow* window, WebKitWebView* web, bool awaitPageFrame, SnapshotDone done)
      : window_(window), web_(web), awaitPageFrame_(awaitPageFrame), done_(std::move(done)) {
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    g_object_add_weak_pointer(G_OBJECT(web_), reinterpret_cast<gpointer*>(&web_));
  }
  ~WindowSnapshot() { forgetObjects(); }

  void start(std::optional<std::string> preparation) {
    self_ = shared_from_this();  // the pending steps hold it weakly; it lives until it finishes
    if (!window_ || !web_) return finish(std::nullopt, "capture window closed");
    startedAt_ = lastPageFrameAt_ = std::chrono::steady_clock::now();
    if (awaitPageFrame_) {
      web::countPageFrames(web_);
      pageFramesSeen_ = web::pageFramesDrawn(web_);
      watchPageFrames();
    }
    std::weak_ptr<WindowSnapshot> weak = weak_from_this();
    deadline_ = dispatch::Timer::once(captureLimit, [weak] {
      if (auto self = weak.lock()) self->finish(std::nullopt, "window capture timed out");
    });
    // The window going away ends the capture at once; the handler holds the capture weakly.
    closeHandler_ = g_signal_connect_data(
        window_, "destroy", G_CALLBACK(+[](GtkWindow*, gpointer data) {
          if (auto self = static_cast<std::weak_ptr<WindowSnapshot>*>(data)->lock())
            self->finish(std::nullopt, "capture window closed");
        }),
        new std::weak_ptr<WindowSnapshot>(weak),
        +[](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<WindowSnapshot>*>(data); }, GConnectFlags(0));
    if (!preparation) return prepared(std::nullopt);
    auto* hold = new std::weak_ptr<WindowSnapshot>(weak);
    webkit_web_view_call_async_javascript_function(
        web_, preparation->c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::weak_ptr<WindowSnapshot>> owned(static_cast<std::weak_ptr<WindowSnapshot>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          std::optional<std::string> failure;
          if (error) {
            failure = error->message;
            g_error_free(error);
          }
          if (value) g_object_unref(value);
          if (auto self = owned->lock()) self->prepared(failure);
        },
        hold);
  }

 private:
  void prepared(std::optional<std::string> error) {
    if (!done_) return;
    if (error) return finish(std::nullopt, *error);
    if (!window_) return finish(std::nullopt, "capture window closed");
    preparedAt_ = std::chrono::steady_clock::now();
    if (!awaitPageFrame_) return drawThenTake();
    // The preparation ran three animation frames: two of them are the quiet to wait for.
    auto quiet = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(preparedAt_ - startedAt_) * 2 / 3,
                            std::chrono::milliseconds(settleLeast), std::chrono::milliseconds(settleQuietMost));
    awaitSettled(quiet);
  }

  // Notes, each frame of the window, when a page frame last reached it.
  void watchPageFrames() {
    std::weak_ptr<WindowSnapshot> weak = weak_from_this();
    app::afterFrameTicks(GTK_WIDGET(window_), 1, [weak] {
      auto self = weak.lock();
      if (!self || !self->done_ || !self->web_ || !self->window_ || self->settled_) return;
      self->notePageFrames();
      self->watchPageFrames();
    });
  }

  void notePageFrames() {
    if (auto drawn = web::pageFramesDrawn(web_); drawn != pageFramesSeen_) {
      pageFramesSeen_ = drawn;
      lastPageFrameAt_ = std::chrono::steady_clock::now();
    }
  }

  void awaitSettled(std::chrono::milliseconds quiet) {
    if (!done_) return;
    if (!window_ || !web_) return finish(std::nullopt, "capture window closed");
    notePageFrames();
    auto now = std::chrono::steady_clock::now();
    if (now - lastPageFrameAt_ < quiet && now - preparedAt_ < settleMost) {
      std::weak_ptr<WindowSnapshot> weak = weak_from_this();
      app::afterFrameTicks(GTK_WIDGET(window_), 1, [weak, quiet] {
        if (auto self = weak.lock()) self->awaitSettled(quiet);
      });
      return;
    }
    settled_ = true;
    drawThenTake();
  }

  void drawThenTake() {
    // Draw at once, and take the picture when that frame is out: after a later frame's
    // paint, when the window's drawing is whole (in a frame's update phase a page frame that
    // arrived since the last paint has dropped it).
    gtk_widget_queue_draw(GTK_WIDGET(window_));
    std::weak_ptr<WindowSnapshot> weak = weak_from_this();
    GtkWidget* widget = GTK_WIDGET(window_);
    app::afterFrameTicks(widget, 2, [weak, widget] {
      if (auto self = weak.lock(); self && self->window_)
        app::afterNextPaint(widget, [weak] {
          if (auto self = weak.lock()) self->take();
        });
    });
  }

  void take() {
    if (!done_) return;
    if (!window_) return finish(std::nullopt, "capture window closed");
    auto texture = capture::renderWidget(GTK_WIDGET(window_), capture::widgetScale(GTK_WIDGET(window_)));
    if (!texture) {
      // A window that has not drawn since it was shown gives no picture yet: try again on
      // the next frame, until the deadline.
      gtk_widget_queue_draw(GTK_WIDGET(window_));
      std::weak_ptr<WindowSnapshot> weak = weak_from_this();
      app::afterNextPaint(GTK_WIDGET(window_), [weak] {
        if (auto self = weak.lock()) self->take();
      });
      return;
    }
    finish(capture::downloadTexture(texture.get()), std::nullopt);
  }

  void finish(std::optional<capture::PixelImage> image, std::optional<std::string> error) {
    if (!done_) return;
    auto done = std::move(done_);
    done_ = nullptr;
    deadline_.cancel();
    forgetObjects();
    auto keep = std::move(self_);
    done(std::move(image), std::move(error));
  }

  void forgetObjects() {
    if (window_) {
      if (closeHandler_) g_signal_handler_disconnect(window_, closeHandler_);
      g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
      window_ = nullptr;
    }
    closeHandler_ = 0;
    if (web_) {
      g_object_remove_weak_pointer(G_OBJECT(web_), reinterpret_cast<gpointer*>(&web_));
      web_ = nullptr;
    }
  }

  GtkWindow* window_;
  WebKitWebView* web_;
  bool awaitPageFrame_;
  bool settled_ = false;
  std::uint64_t pageFramesSeen_ = 0;
  std::chrono::steady_clock::time_point startedAt_, preparedAt_, lastPageFrameAt_;
  SnapshotDone done_;
  dispatch::Timer deadline_;
  gulong closeHandler_ = 0;
  std::shared_ptr<WindowSnapshot> self_;
};

}  // namespace

std::string capturePreparationScript(bool withDeviceModel, bool afterPresentedFrame) {
  std::string native = "await window.__tarvoNative?.prepareCapture?.();";
  // What a script just changed is drawn in the page's next rendering update, which runs the
  // first animation frame's callbacks and then paints. The engine's compositor thread renders
  // that frame while the page's next update (the second callbacks) may already run, and holds
  // one frame in flight: by the third callbacks the changed frame has reached the window, so the
  // picture taken after it shows the change. A page that draws no frames (hidden, or stalled)
  // is captured as it is after four seconds, well within the capture's limit: a busy machine
  // can take over a second for a few frames.
  std::string presented =
      " await new Promise((done) => { let over = false; const end = () => { if (!over) { over = true; "
      "done(); } }; requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(end))); "
      "setTimeout(end, 4000); });";
  return (withDeviceModel ? "await window.tarvoDesktop?.prepareCapture?.(); " + native : native) +
         (afterPresentedFrame ? presented : "");
}

void snapshotWindow(GtkWindow* window, WebKitWebView* web, std::optional<std::string> preparation, bool awaitPageFrame,
                    SnapshotDone done) {
  auto snapshot = std::make_shared<WindowSnapshot>(window, web, awaitPageFrame, std::move(done));
  dispatch::mainQueue().async(
      [snapshot, preparation = std::move(preparation)]() mutable { snapshot->start(std::move(preparation)); });
}

}  // namespace tarvo
