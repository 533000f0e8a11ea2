#include "tarvo/desktop/host/host.h"
#include "tarvo/files/atomic_file.h"

#include <cstdio>
#include <memory>

#include "tarvo/capture/png_file.h"
#include "tarvo/desktop/capture/screenshot_file.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo {

// Linux has no display sleep to hold off. An explicit capture (a capture run's picture, the
// harness's snapshot) comes after a script whose effect it must show, so it waits for the page's
// next presented frame; recorded frames and screenshots take what is on screen.
void Host::captureWindow(bool explicitCapture, SnapshotDone done) {
  if (!window_ || !web_ || tornDown_) return done(std::nullopt, std::string("capture window closed"));
  snapshotWindow(window_, web_->get(), capturePreparationScript(product_ != nullptr, explicitCapture), explicitCapture,
                 std::move(done));
}

void Host::snapshot(const std::filesystem::path& path, std::function<void(bool written)> done) {
  captureWindow(true, [path, done = std::move(done)](std::optional<capture::PixelImage> image,
                                                     std::optional<std::string> error) mutable {
    if (!image) {
      std::fprintf(stderr, "[host] snapshot failed: %s\n", error.value_or("empty window capture").c_str());
      return done(false);
    }
    // Encoding a large picture takes a while: off the main thread, answered back on it.
    dispatch::globalQueue().async([path, image = std::move(*image), done = std::move(done)]() mutable {
      auto failure = capture::writePNGFile(path, image);
      bool written = !failure;
      std::fprintf(stderr, "[host] capture %s: %s\n", path.c_str(),
                   written ? "written" : ("write failed: " + *failure).c_str());
      dispatch::mainQueue().async([written, done = std::move(done)] { done(written); });
    });
  });
}

void Host::captureScreen(bool toClipboard, ScreenshotDone done) {
  std::weak_ptr<Host> weak = weak_from_this();
  captureWindow(false, [weak, toClipboard, done = std::move(done)](std::optional<capture::PixelImage> image,
                                                                   std::optional<std::string>) mutable {
    auto self = weak.lock();
    if (!self || !self->window_ || !self->web_ || self->tornDown_) return done(nullptr, std::string("window closed"));
    if (!image) return done(nullptr, std::string("snapshot failed"));
    // The picture is the whole window: the model's area of the web view, moved to where the web
    // view sits in the window.
    GtkWidget* web = GTK_WIDGET(self->web_->get());
    GtkWidget* window = GTK_WIDGET(self->window_);
    graphene_rect_t placed;
    if (!gtk_widget_compute_bounds(web, window, &placed)) return done(nullptr, std::string("empty capture rectangle"));
    page::PageRect bounds{0, 0, placed.size.width, placed.size.height};
    page::PageRect area = self->product_ ? self->product_->captureRect(bounds) : bounds;
    area.x += placed.origin.x;
    area.y += placed.origin.y;
    auto cropped = cropToPoints(*image, area, gtk_widget_get_width(window));
    if (!cropped) return done(nullptr, std::string("empty capture rectangle"));
    auto path = desktopFolder() / screenshotFileName(std::chrono::system_clock::now());
    dispatch::globalQueue().async([weak, toClipboard, path, cropped = std::move(*cropped),
                                   done = std::move(done)]() mutable {
      auto png = capture::encodePNG(cropped);
      std::optional<std::string> written;
      if (png && !toClipboard) {
        std::error_code ignored;
        // A fresh account may have no desktop folder yet.
        if (!std::filesystem::exists(path.parent_path(), ignored) &&
            std::filesystem::create_directories(path.parent_path(), ignored))
          std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all, ignored);
        written =
            writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()), false);
      }
      dispatch::mainQueue().async(
          [weak, toClipboard, path, png = std::move(png), written, done = std::move(done)]() mutable {
            if (toClipboard) {
              GdkDisplay* display = gdk_display_get_default();
              if (!png || !display || !weak.lock()) return done(nullptr, std::string("clipboard write failed"));
              GBytes* bytes = g_bytes_new(png->data(), png->size());
              GdkContentProvider* provider = gdk_content_provider_new_for_bytes("image/png", bytes);
              g_bytes_unref(bytes);
              bool set = gdk_clipboard_set_content(gdk_display_get_clipboard(display), provider);
              g_object_unref(provider);
              if (!set) return done(nullptr, std::string("clipboard write failed"));
              return done(true, std::nullopt);
            }
            if (!png || written) return done(nullptr, std::string("screenshot write failed"));
            done(path.string(), std::nullopt);
          });
    });
  });
}

}  // namespace tarvo
