/*
 * Keeps one PNG file showing a host's window, written at once and then again at each interval. A
 * picture goes from the host's capture to the global queue for writing, and its outcome comes back
 * on the main queue, where the next one is allowed. The caller must hold the returned pointer, as
 * the pending steps hold the object only weakly.
 */
#include "tarvo/desktop/capture/window_pictures.h"

#include <cstdio>
#include <optional>
#include <string>

#include "tarvo/capture/png_file.h"
#include "tarvo/desktop/host/host.h"
#include "tarvo/dispatch/queue.h"
#include "tarvo/dispatch/timer.h"

namespace tarvo {
namespace {

class WindowPictures : public std::enable_shared_from_this<WindowPictures> {
 public:
  WindowPictures(std::function<std::shared_ptr<Host>()> window, std::filesystem::path path)
      : window_(std::move(window)), path_(std::move(path)) {}

  void start(std::chrono::milliseconds interval) {
    // The timer is a member, so a strong pointer in its callback would keep the object alive
    // through itself.
    std::weak_ptr<WindowPictures> weak = weak_from_this();
    timer_ = dispatch::Timer::repeating(interval, [weak] {
      if (auto self = weak.lock()) self->take();
    });
    take();
  }

 private:
  void take() {
    // A slow picture is not overtaken by the next one.
    if (busy_) return;
    auto host = window_();
    if (!host || host->closed()) return;
    // Set once a live host is found; a failed capture and a finished write both clear it through
    // taken(), without which no further picture would start.
    busy_ = true;
    std::weak_ptr<WindowPictures> weak = weak_from_this();
    host->captureWindow(false, [weak](std::optional<capture::PixelImage> image, std::optional<std::string> error) {
      auto self = weak.lock();
      if (!self) return;
      if (!image) return self->taken(error.value_or("empty window capture"));
      // The path is copied so that the write needs nothing from the object, which may be gone by
      // then.
      dispatch::globalQueue().async([weak, path = self->path_, image = std::move(*image)] {
        auto failure = capture::writePNGFile(path, image);
        dispatch::mainQueue().async([weak, failure] {
          if (auto self = weak.lock()) self->taken(failure);
        });
      });
    });
  }

  void taken(std::optional<std::string> failure) {
    busy_ = false;
    if (!failure) {
      if (!written_) std::fprintf(stderr, "[host] window picture: %s\n", path_.c_str());
      written_ = true;
      lastFailure_.reset();
      return;
    }
    // A repeated failure is printed once; a success in between makes it print again.
    if (failure != lastFailure_)
      std::fprintf(stderr, "[host] window picture %s failed: %s\n", path_.c_str(), failure->c_str());
    lastFailure_ = failure;
  }

  std::function<std::shared_ptr<Host>()> window_;
  std::filesystem::path path_;
  dispatch::Timer timer_;
  bool busy_ = false;
  bool written_ = false;
  std::optional<std::string> lastFailure_;
};

}  // namespace

std::shared_ptr<void> writeWindowPictures(std::function<std::shared_ptr<Host>()> window, std::filesystem::path path,
                                          std::chrono::milliseconds interval) {
  auto pictures = std::make_shared<WindowPictures>(std::move(window), std::move(path));
  pictures->start(interval);
  return pictures;
}

}  // namespace tarvo
