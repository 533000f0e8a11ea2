// Window captures: the time from a 390 × 844 window (rendered at scale 2) to its PNG file, with
// the render-and-copy step alone beside it; and window-video encoding in frames per second of
// 780 × 1688 frames. Needs a display (run under tools/with-xvfb).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "app/FrameTicks.h"
#include "tarvo/capture/png_file.h"
#include "tarvo/capture/widget_render.h"
#include "tarvo/dispatch/queue.h"
#include "tarvo/media/video_writer.h"
#include "bench_exit.h"

using namespace tarvo;

namespace {

constexpr int kWidth = 390, kHeight = 844;
constexpr double kScale = 2;

// A device-sized window with a gradient, rounded blocks and text: work for the renderer and the
// PNG encoder alike.
GtkWindow* deviceWindow() {
  // The window is built on the first call and then shared by all three benchmarks, so its set-up
  // cost falls outside their timed loops. GTK has to be initialised before that first call, since
  // the style provider is attached to the default display; each benchmark checks this first.
  static GtkWindow* window = [] {
    auto* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    ".page { background: linear-gradient(#1e90ff, #ff8c00); }"
                                    ".card { background: white; border-radius: 16px; margin: 12px; padding: 12px; }",
                                    -1);
    // Attaching the provider to the display rather than to one widget lets the labels created
    // below pick up their styles from the CSS class alone.
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    auto* w = GTK_WINDOW(gtk_window_new());
    // Without decorations no title bar takes part of the window's height.
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_default_size(w, kWidth, kHeight);
    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(page, "page");
    for (int i = 0; i < 8; ++i) {
      GtkWidget* card = gtk_label_new("A card of the simulated page, with a line of text");
      gtk_widget_add_css_class(card, "card");
      gtk_box_append(GTK_BOX(page), card);
    }
    gtk_window_set_child(w, page);
    gtk_window_present(w);
    bool shown = false;
    // Presenting only requests the window; the main loop has to run before GTK maps it and lays it
    // out. So the loop runs here until two frame ticks have set the flag, with ten seconds as the
    // limit, and the first capture finds a window with content.
    app::afterFrameTicks(GTK_WIDGET(w), 2, [&] { shown = true; });
    dispatch::runMainUntil([&] { return shown; }, std::chrono::seconds(10));
    return w;
  }();
  return window;
}

void BM_WindowRenderAndCopy(benchmark::State& state) {
  // gtk_init_check returns false when no display can be opened, where gtk_init would end the
  // process, so the other benchmarks in the binary still report.
  if (!gtk_init_check()) {
    state.SkipWithError("no display");
    return;
  }
  GtkWindow* window = deviceWindow();
  for (auto _ : state) {
    auto texture = capture::renderWidget(GTK_WIDGET(window), kScale);
    auto image = capture::downloadTexture(texture.get());
    benchmark::DoNotOptimize(image.pixels.data());
  }
}
BENCHMARK(BM_WindowRenderAndCopy)->Unit(benchmark::kMillisecond);

void BM_WindowCaptureToPNG(benchmark::State& state) {
  if (!gtk_init_check()) {
    state.SkipWithError("no display");
    return;
  }
  GtkWindow* window = deviceWindow();
  // The process id keeps two runs at the same time from writing to one file. Every iteration
  // writes to this same path.
  auto path = std::filesystem::temp_directory_path() / ("capture-bench-" + std::to_string(getpid()) + ".png");
  for (auto _ : state) {
    auto texture = capture::renderWidget(GTK_WIDGET(window), kScale);
    auto error = capture::writePNGFile(path, capture::downloadTexture(texture.get()));
    if (error) state.SkipWithError(error->c_str());
  }
  // The size is that of the last PNG written and has to be read before the file is removed.
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
  std::filesystem::remove(path);
}
BENCHMARK(BM_WindowCaptureToPNG)->Unit(benchmark::kMillisecond);

void BM_VideoEncoding(benchmark::State& state) {
  if (!gtk_init_check()) {
    state.SkipWithError("no display");
    return;
  }
  // The frame is rendered and copied once, ahead of the loop, so the iterations time the writer
  // and not the capture.
  auto image = capture::downloadTexture(capture::renderWidget(GTK_WIDGET(deviceWindow()), kScale).get());
  auto path = std::filesystem::temp_directory_path() / ("video-bench-" + std::to_string(getpid()) + ".mov");
  std::string error;
  auto writer = media::VideoWriter::create(TARVO_VIDEO_ENCODER, path, image.width, image.height, error);
  if (!writer) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::int64_t timeUs = 0;
  for (auto _ : state) {
    // A changing frame, as a page in motion gives: one row band moves each frame.
    auto band = static_cast<std::size_t>((timeUs / 16'667) % image.height);
    // timeUs / 16'667 is the frame number, so frame 3, at 50'001 µs, flips the first element of
    // row 3. After image.height frames the row wraps to 0, and the XOR turns the same elements
    // back.
    image.pixels[band * image.stride] ^= 0xff;
    if (!writer->append({image.pixels.data(), image.width, image.height, image.stride}, timeUs, error))
      state.SkipWithError(error.c_str());
    // Timestamps advance by a fixed step, about 60 frames a second, whatever the speed of
    // encoding.
    timeUs += 16'667;
  }
  // timeUs is already one step past the last frame: after frames at 0, 16'667 and 33'334 the file
  // is finished at 50'001. This call lies outside the timed loop.
  writer->finish(timeUs, error);
  state.SetItemsProcessed(state.iterations());  // frames per second
  std::filesystem::remove(path);
}
BENCHMARK(BM_VideoEncoding)->Unit(benchmark::kMillisecond);

}  // namespace

TARVO_BENCHMARK_MAIN()
