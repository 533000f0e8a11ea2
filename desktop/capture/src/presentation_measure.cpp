/*
 * Watches the web view on its frame clock and notes when its largest picture becomes a different
 * object, while the drawing statistics gather presents and ticks. startMeasure() sets up the
 * shared Measure that the tick callback and finish() look up. finishMeasureAfter() arms the timer
 * for finish(), which stops the watch, collects the rows, writes the file and then hands control
 * back through `done`.
 */
#include "tarvo/desktop/capture/presentation_measure.h"
#include "tarvo/files/atomic_file.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "app/GObjectPtr.h"
#include "realm/desktop/tarvo_realm_process.h"
#include "realm/stats/drawing_stats.h"
#include "tarvo/desktop/capture/capture_exit.h"
#include "tarvo/capture/png_file.h"
#include "tarvo/desktop/capture/measure_records.h"
#include "tarvo/dispatch/timer.h"

namespace tarvo {
namespace {

struct Measure {
  GtkWindow* window = nullptr;
  WebKitWebView* web = nullptr;
  // Id of the tick callback; 0 when none is installed.
  guint watch = 0;
  const void* lastContents = nullptr;
  std::string out;
  std::function<void()> done;
  dispatch::Timer finishTimer;
  std::mutex webMutex;  // the web-commit times
  std::vector<double> webCommits;
};

// The tick callback and the timer function are given no state of their own and find the
// measurement here.
std::shared_ptr<Measure>& currentMeasure() {
  static std::shared_ptr<Measure> measure;
  return measure;
}

// Refills `children` with the direct children of `node`. Node types without a case count as
// leaves, so pictures below them are not seen.
GskRenderNode* const* childrenOf(GskRenderNode* node, std::vector<GskRenderNode*>& children) {
  children.clear();
  switch (gsk_render_node_get_node_type(node)) {
    case GSK_CONTAINER_NODE:
      for (guint i = 0; i < gsk_container_node_get_n_children(node); ++i)
        children.push_back(gsk_container_node_get_child(node, i));
      break;
    case GSK_TRANSFORM_NODE: children.push_back(gsk_transform_node_get_child(node)); break;
    case GSK_OPACITY_NODE: children.push_back(gsk_opacity_node_get_child(node)); break;
    case GSK_CLIP_NODE: children.push_back(gsk_clip_node_get_child(node)); break;
    case GSK_ROUNDED_CLIP_NODE: children.push_back(gsk_rounded_clip_node_get_child(node)); break;
    case GSK_SHADOW_NODE: children.push_back(gsk_shadow_node_get_child(node)); break;
    case GSK_COLOR_MATRIX_NODE: children.push_back(gsk_color_matrix_node_get_child(node)); break;
    case GSK_REPEAT_NODE: children.push_back(gsk_repeat_node_get_child(node)); break;
    case GSK_DEBUG_NODE: children.push_back(gsk_debug_node_get_child(node)); break;
    case GSK_BLUR_NODE: children.push_back(gsk_blur_node_get_child(node)); break;
    case GSK_BLEND_NODE:
      children.push_back(gsk_blend_node_get_bottom_child(node));
      children.push_back(gsk_blend_node_get_top_child(node));
      break;
    case GSK_CROSS_FADE_NODE:
      children.push_back(gsk_cross_fade_node_get_start_child(node));
      children.push_back(gsk_cross_fade_node_get_end_child(node));
      break;
    default: break;
  }
  return children.data();
}

const void* contentsOf(GskRenderNode* node) {
  switch (gsk_render_node_get_node_type(node)) {
    case GSK_TEXTURE_NODE: return gsk_texture_node_get_texture(node);
    case GSK_CAIRO_NODE: return gsk_cairo_node_get_surface(node);
    default: return nullptr;
  }
}

// Visits a node before its children and replaces the best only by a strictly larger one: of two
// pictures with area 120000 the first stays. A node's own bounds are used, so a transform or clip
// above it does not change its area. A null node, as an empty snapshot gives, is skipped.
void walk(GskRenderNode* node, double& largestArea, const void*& largest) {
  if (!node) return;
  if (const void* contents = contentsOf(node)) {
    graphene_rect_t bounds;
    gsk_render_node_get_bounds(node, &bounds);
    double area = static_cast<double>(bounds.size.width) * bounds.size.height;
    if (area > largestArea) {
      largestArea = area;
      largest = contents;
    }
  }
  std::vector<GskRenderNode*> children;
  childrenOf(node, children);
  for (auto* child : std::vector<GskRenderNode*>(children)) walk(child, largestArea, largest);
}

gboolean watchTick(GtkWidget* widget, GdkFrameClock* clock, gpointer) {
  auto measure = currentMeasure();
  if (!measure) return G_SOURCE_REMOVE;
  // An unmapped view has nothing on screen to look at, but the callback stays for when it is
  // mapped again.
  if (!gtk_widget_get_mapped(widget)) return G_SOURCE_CONTINUE;
  // The paintable yields the view's render nodes for inspection without drawing them to the
  // screen.
  auto paintable = app::GObjectPtr<GdkPaintable>::adopt(gtk_widget_paintable_new(widget));
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable.get(), GDK_SNAPSHOT(snapshot), gtk_widget_get_width(widget),
                         gtk_widget_get_height(widget));
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  const void* contents = largestContents(node);
  if (node) gsk_render_node_unref(node);
  // Compares the object, not its pixels. The first picture seen counts as a change, while a tick
  // without a picture is passed over and leaves the last one remembered.
  if (contents && contents != measure->lastContents) {
    measure->lastContents = contents;
    // The frame time is in microseconds: 2,500,000 becomes 2500 ms, and the offset then moves it
    // to the 1970 scale of the other records.
    double at = gdk_frame_clock_get_frame_time(clock) / 1000.0 + realm::mediaTimeEpochOffsetMs();
    std::lock_guard lock(measure->webMutex);
    measure->webCommits.push_back(at);
  }
  return G_SOURCE_CONTINUE;
}

void finish() {
  auto measure = currentMeasure();
  if (!measure) return;
  // The watch ends before the rows are collected, so no web commit is added while the result is
  // put together.
  if (measure->web && measure->watch) gtk_widget_remove_tick_callback(GTK_WIDGET(measure->web), measure->watch);
  measure->watch = 0;
  // The callback holds the measurement itself, so its data lasts until the rows have arrived.
  realm::collectPresents(false, [measure](realm::NumberRows presents, realm::NumberRows ticks) {
    MeasureRecords records{std::move(presents), std::move(ticks), {}};
    {
      std::lock_guard lock(measure->webMutex);
      records.web = measure->webCommits;
    }
    std::string text = measureDocument(records).dump();
    // A run whose measurement could not be kept has failed: say so and end it.
    if (auto error = writeFileAtomically(measure->out, text, false)) {
      std::fprintf(stderr, "[host] measure failed: cannot write %s: %s\n", measure->out.c_str(), error->c_str());
      exitCaptureRun(1);
      return;
    }
    auto summary = summarizeMeasure(records);
    std::fputs(measureLine(summary, measure->out).c_str(), stderr);
    std::fputs(tickLine(summary).c_str(), stderr);
    // Runs last, when the file is written and the lines are printed; after a failed write it is
    // not called, so the capture run does not go on to its snapshot.
    if (auto done = std::move(measure->done)) done();
  });
}

}  // namespace

const void* largestContents(GskRenderNode* node) {
  double area = 0;
  const void* largest = nullptr;
  walk(node, area, largest);
  return largest;
}

void startMeasure(GtkWindow* window, WebKitWebView* web, const std::string& out) {
  auto measure = std::make_shared<Measure>();
  measure->window = window;
  measure->web = web;
  measure->out = out;
  // Must be set before the tick callback can run, since watchTick() removes itself when it finds
  // no measurement.
  currentMeasure() = measure;
  // The web view's frame clock ticks at the display's rate (the toolkit has no 120 Hz request).
  measure->watch = gtk_widget_add_tick_callback(GTK_WIDGET(web), watchTick, nullptr, nullptr);
  realm::collectPresents(true, nullptr);
}

void finishMeasureAfter(std::function<void()> done, double seconds) {
  auto measure = currentMeasure();
  // Without a measurement there is nothing to wait for, and the caller's next step still has to
  // run.
  if (!measure) {
    if (done) done();
    return;
  }
  measure->done = std::move(done);
  // Kept in the measurement so that the timer outlives this call; 0.5 s becomes 500 ms.
  measure->finishTimer =
      dispatch::Timer::once(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)), finish);
}

}  // namespace tarvo
