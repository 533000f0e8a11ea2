/*
 * Hosts a WebKitGTK page inside a box that can shift it, and connects the page to its surface
 * layout trackers. Queued layouts go to one tracker per marker, which calls back here to wait for
 * frames, read the marker by script and deliver the layout. While a window frame changes ahead of
 * the page, a hold offsets the page; it ends when a layout arrives whose viewport equals the
 * view's size, or when the layouts are forgotten. Scripts still running at destruction are
 * cancelled, and their callbacks then leave the view alone.
 */
#include "tarvo/desktop/host/desktop_web_view.h"

#include "app/FrameTicks.h"

#include <memory>

namespace tarvo {
namespace {

constexpr const char* contentOffsetKey = "tarvo-content-offset";
constexpr const char* markerWorld = "tarvo-surface-marker";

// The box gives its child its whole size, translated by the content offset of a hold.
void allocateTranslated(GtkWidget* box, int width, int height, int baseline) {
  // Null until the first hold; the page is then placed without a transform.
  auto* offset = static_cast<ContentOffset*>(g_object_get_data(G_OBJECT(box), contentOffsetKey));
  for (GtkWidget* child = gtk_widget_get_first_child(box); child; child = gtk_widget_get_next_sibling(child)) {
    GskTransform* transform = nullptr;
    if (offset && (offset->dx != 0 || offset->dy != 0)) {
      // Screen coordinates go up, widget coordinates down.
      graphene_point_t by = GRAPHENE_POINT_INIT(static_cast<float>(offset->dx), static_cast<float>(-offset->dy));
      transform = gsk_transform_translate(nullptr, &by);
    }
    // The child takes over the transform's reference, so it is not released here.
    gtk_widget_allocate(child, width, height, baseline, transform);
  }
}

void measureChildren(GtkWidget* box, GtkOrientation orientation, int forSize, int* minimum, int* natural,
                     int* minimumBaseline, int* naturalBaseline) {
  *minimum = *natural = 0;
  *minimumBaseline = *naturalBaseline = -1;
  // The children lie on top of each other, so the box needs the largest of their sizes, not the
  // sum. A baseline of -1 means none.
  for (GtkWidget* child = gtk_widget_get_first_child(box); child; child = gtk_widget_get_next_sibling(child)) {
    int childMinimum = 0;
    int childNatural = 0;
    gtk_widget_measure(child, orientation, forSize, &childMinimum, &childNatural, nullptr, nullptr);
    *minimum = std::max(*minimum, childMinimum);
    *natural = std::max(*natural, childNatural);
  }
}

// Offers the focused element a Meta+A key press if it carries the attribute. The result tells
// selectAll whether the press was handed over; whether the page acted on it is not asked.
constexpr const char* keyboardCaptureScript = R"JS(
const target = document.activeElement;
if (!target || !target.hasAttribute('data-calvex-kbcapture')) return false;
target.dispatchEvent(new KeyboardEvent('keydown', {key: 'a', metaKey: true, bubbles: true, cancelable: true}));
return true;)JS";

// Carries the callback through the C API's user data pointer; markerScriptFinished takes ownership
// back and frees it.
struct ReadRequest {
  std::function<void(MarkerReading)> done;
};

// Runs once for each started script, also after a failure or a cancellation, so the request is
// freed on every path. After a cancellation the callback is not called, as the view is going away.
void markerScriptFinished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ReadRequest> request(static_cast<ReadRequest*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) {
    bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (!cancelled) request->done(MarkerReading{});  // a page between documents shows no marker
    return;
  }
  std::string text;
  // Any other result leaves the text empty, and the parser decides what that means.
  if (jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw ? raw : "";
    g_free(raw);
  }
  g_object_unref(value);
  // The monotonic clock counts microseconds; the parser gets the time of this reply in seconds.
  request->done(parseMarkerReading(text, static_cast<double>(g_get_monotonic_time()) / 1e6));
}

}  // namespace

DesktopWebView::DesktopWebView(const PageWebViewConfiguration& configuration)
    : box_(app::GObjectPtr<GtkWidget>::retain(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0))),
      cancellable_(app::GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
  auto settings = configuration.settings ? app::GObjectPtr<WebKitSettings>::retain(configuration.settings)
                                         : app::GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  auto userContent = configuration.userContent
                         ? app::GObjectPtr<WebKitUserContentManager>::retain(configuration.userContent)
                         : app::GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", userContent.get(), "network-session",
                            configuration.session ? configuration.session : webkit_network_session_get_default(),
                            "settings", settings.get(), nullptr);
  view_ = app::GObjectPtr<WebKitWebView>::retain(WEBKIT_WEB_VIEW(view));
  gtk_widget_set_hexpand(GTK_WIDGET(view), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(view), TRUE);
  // Replaces the box's own layout, which could not shift a child. The layout manager now belongs
  // to the box.
  gtk_widget_set_layout_manager(box_.get(), gtk_custom_layout_new(nullptr, measureChildren, allocateTranslated));
  g_object_set_data(G_OBJECT(box_.get()), contentOffsetKey, nullptr);
  gtk_box_append(GTK_BOX(box_.get()), GTK_WIDGET(view));

  GtkEventController* shortcuts = gtk_shortcut_controller_new();
  // The capture phase comes before the web view's own key handling, so Ctrl+A reaches this
  // shortcut first.
  gtk_event_controller_set_propagation_phase(shortcuts, GTK_PHASE_CAPTURE);
  gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(shortcuts),
                                       gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_a, GDK_CONTROL_MASK),
                                                        gtk_callback_action_new(
                                                            +[](GtkWidget*, GVariant*, gpointer self) -> gboolean {
                                                              static_cast<DesktopWebView*>(self)->selectAll();
                                                              // Reports the key as handled, so the page does not
                                                              // receive the Ctrl+A itself.
                                                              return TRUE;
                                                            },
                                                            this, nullptr)));
  gtk_widget_add_controller(GTK_WIDGET(view), shortcuts);
}

void DesktopWebView::selectAll() {
  // The reply is dropped when the view goes away (the cancellable), so `view` stays valid.
  webkit_web_view_call_async_javascript_function(
      view_.get(), keyboardCaptureScript, -1, nullptr, nullptr, nullptr, cancellable_.get(),
      +[](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        bool captured = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
        if (value) g_object_unref(value);
        bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error) g_error_free(error);
        // A script that failed for another reason counts as not captured, so the ordinary
        // select-all still runs.
        if (!captured && !cancelled)
          webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(source), WEBKIT_EDITING_COMMAND_SELECT_ALL);
      },
      nullptr);
}

// Cancelling comes first, so that pending script replies find the cancellation and do not use this
// object. The trackers go next, since they refer back to it; frame callbacks still waiting hold
// them weakly and do nothing.
DesktopWebView::~DesktopWebView() {
  g_cancellable_cancel(cancellable_.get());
  surfaceCommits_.clear();
  // Clearing the entry also runs its destroy function, which frees the stored offset.
  g_object_set_data(G_OBJECT(box_.get()), contentOffsetKey, nullptr);
  gtk_box_remove(GTK_BOX(box_.get()), GTK_WIDGET(view_.get()));
}

void DesktopWebView::queueSurfaceLayout(const std::string& layoutJSON, const std::string& marker,
                                        std::uint64_t revision, double at, Viewport viewport) {
  auto& tracker = surfaceCommits_[marker];
  if (!tracker) tracker = std::make_shared<DesktopSurfaceCommit>(*this, marker);
  // Keep the tracker alive through the call: it may hand a layout on before returning.
  auto keep = tracker;
  keep->queue(layoutJSON, revision, at, viewport);
}

// Without trackers no layout would arrive to end a hold, so it is ended here.
void DesktopWebView::forgetSurfaceLayouts() {
  surfaceCommits_.clear();
  releaseContent();
}

void DesktopWebView::holdContentFrom(const ScreenRect& from, const ScreenRect& to) {
  // A hold ends through a tracker's layout; with no tracker it could last for good, so none is
  // started.
  if (surfaceCommits_.empty()) return;
  bool begins = !hold_.holding();
  // Announced once per hold, with the size from before the change and before the offset takes
  // effect. Further calls only add to the offset.
  if (begins) contentHeld(from.width, from.height);
  hold_.hold(from, to);
  applyContentOffset();
}

void DesktopWebView::releaseContent() {
  auto inForce = hold_.release();
  if (!inForce) return;
  // The hold is already reset, so this stores a zero offset and puts the page back in place.
  // Listeners then hear the offset that was in force.
  applyContentOffset();
  contentReleased(inForce->dx, inForce->dy);
}

void DesktopWebView::applyContentOffset() {
  auto offset = std::make_unique<ContentOffset>(hold_.offset());
  // Storing the new offset frees the previous one through its destroy function.
  g_object_set_data_full(G_OBJECT(box_.get()), contentOffsetKey, offset.release(),
                         [](gpointer data) { delete static_cast<ContentOffset*>(data); });
  // The offset changes only the placement, so a new allocation is enough and nothing is measured
  // again.
  gtk_widget_queue_allocate(box_.get());
}

void DesktopWebView::presentedViewport(double width, double height) {
  if (!hold_.holding()) return;
  double boundsWidth = gtk_widget_get_width(GTK_WIDGET(view_.get()));
  double boundsHeight = gtk_widget_get_height(GTK_WIDGET(view_.get()));
  // In a view of 400 by 800, a layout made for 390 by 800 keeps the hold and one for 400 by 800
  // ends it.
  if (width == boundsWidth && height == boundsHeight) releaseContent();
}

void DesktopWebView::deliverLayout(const std::string& layoutJSON) { surfaceLayout(layoutJSON); }

void DesktopWebView::invalidateShadow() {
  // The window manager draws the shadow from the window's shape: redraw it with the content.
  if (GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view_.get()))) gtk_widget_queue_draw(GTK_WIDGET(root));
}

void DesktopWebView::afterNextPresentation(std::function<void()> then) {
  app::afterFrameTicks(GTK_WIDGET(view_.get()), 1, std::move(then));
}

void DesktopWebView::readMarker(const std::string& marker, const std::vector<HolderQuery>& holders,
                                std::function<void(MarkerReading)> done) {
  std::string script = markerReadingScript(marker, holders);
  auto request = std::make_unique<ReadRequest>(ReadRequest{std::move(done)});
  // Runs in a script world of its own: it sees the page's document but not the page's script
  // variables. The request is released to the callback, which frees it.
  webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), static_cast<gssize>(script.size()), markerWorld,
                                      nullptr, cancellable_.get(), markerScriptFinished, request.release());
}

nlohmann::json DesktopWebView::surfaceCommitDiagnostics() const {
  nlohmann::json commits = nlohmann::json::array();
  for (const auto& [marker, tracker] : surfaceCommits_)  // std::map: ascending marker text
    commits.push_back(tracker->diagnostics());
  // WebKitGTK keeps its layer tree in the web process; there is none to describe here.
  return {{"commits", std::move(commits)}, {"layerTree", nullptr}};
}

}  // namespace tarvo
