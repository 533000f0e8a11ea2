/*
 * Lets realm code use a GTK widget as the surface its layers sit on: it answers questions about
 * scale, screen and size, adds layer hosts, and shows a timed notice above them. Changes are
 * reported through Observation objects, whose signal handlers hold a bare pointer to them, so a
 * caller gets callbacks just as long as it keeps the returned object. The notice has one owner and
 * one timer, and a new notice, the timeout and the destructor all end it through hideNotice.
 */
#include "gtk_realm_overlay.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/GObjectPtr.h"
#include "layer_host_widget.h"

namespace tarvo::layers {
namespace {

// Signal connections (on the widget, and on its frame clock) that end with their owner.
class Observation final : public realm::OverlayObservation {
 public:
  // The widget is retained so that the destructor can still disconnect from it after it has left
  // its window.
  Observation(GtkWidget* widget, std::function<void()> changed)
      : widget_(app::GObjectPtr<GtkWidget>::retain(widget)), changed_(std::move(changed)) {}
  Observation(const Observation&) = delete;
  Observation& operator=(const Observation&) = delete;
  // The handlers carry this object's address, so they must be gone before its members are. The
  // clock is a different object from the widget, so its handler is removed separately.
  ~Observation() override {
    for (gulong id : signals_) g_signal_handler_disconnect(widget_.get(), id);
    unhookClock();
  }
  // A swapped connection passes the observation first, so one lambda with a single parameter
  // serves signals whose other arguments differ.
  void connect(const char* signal) {
    signals_.push_back(g_signal_connect_swapped(widget_.get(), signal,
                                                G_CALLBACK(+[](Observation* self) { self->changed_(); }), this));
  }
  // GTK widgets report no frame changes. A widget's size changes only in the layout phase of its
  // window's frame clock, so the size is compared after each layout: nothing runs while the window
  // lays nothing out (a tick on every frame would keep the window drawing frames for ever).
  void followSize() {
    // The size at the start is the baseline: the callback reports later changes, not the size
    // already there.
    width_ = gtk_widget_get_width(widget_.get());
    height_ = gtk_widget_get_height(widget_.get());
    // The widget has a frame clock only while it is realized, and may get another one in a new
    // window, so the layout handler is moved along with it.
    signals_.push_back(g_signal_connect_swapped(widget_.get(), "realize",
                                                G_CALLBACK(+[](Observation* self) { self->hookClock(); }), this));
    signals_.push_back(g_signal_connect_swapped(widget_.get(), "unrealize",
                                                G_CALLBACK(+[](Observation* self) { self->unhookClock(); }), this));
    // A widget that is already realized will not emit "realize" now, so its clock is hooked here.
    if (gtk_widget_get_realized(widget_.get())) hookClock();
  }

 private:
  void hookClock() {
    // Dropping any earlier hook first keeps it to one layout handler at a time.
    unhookClock();
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget_.get());
    if (!clock) return;
    // Kept so that unhookClock disconnects from the very clock it connected to, whatever the
    // widget answers by then.
    clock_ = app::GObjectPtr<GdkFrameClock>::retain(clock);
    // Runs after handlers connected without the flag, so the sizes are read once they have done
    // their layout work.
    layout_ = g_signal_connect_data(clock, "layout",
                                    G_CALLBACK(+[](GdkFrameClock*, Observation* self) { self->compareSize(); }), this,
                                    nullptr, G_CONNECT_AFTER);
    // The size may have changed while no clock was hooked, and no further layout need follow to
    // show it.
    compareSize();
  }
  void unhookClock() {
    // Clearing both fields makes a second call do nothing, as when "unrealize" is followed by the
    // destructor.
    if (clock_ && layout_) g_signal_handler_disconnect(clock_.get(), layout_);
    layout_ = 0;
    clock_ = {};
  }
  void compareSize() {
    int w = gtk_widget_get_width(widget_.get()), h = gtk_widget_get_height(widget_.get());
    if (w == width_ && h == height_) return;
    // Stored before the callback runs, so a comparison made during it finds nothing new and does
    // not report the same change twice.
    width_ = w;
    height_ = h;
    changed_();
  }

  app::GObjectPtr<GtkWidget> widget_;
  std::function<void()> changed_;
  std::vector<gulong> signals_;
  app::GObjectPtr<GdkFrameClock> clock_;
  gulong layout_ = 0;
  int width_ = 0, height_ = 0;
};

class GtkRealmOverlay final : public realm::RealmOverlay {
 public:
  explicit GtkRealmOverlay(GtkWidget* overlay) : overlay_(app::GObjectPtr<GtkWidget>::retain(overlay)) {}
  GtkRealmOverlay(const GtkRealmOverlay&) = delete;
  GtkRealmOverlay& operator=(const GtkRealmOverlay&) = delete;
  // The pending timeout holds a bare pointer to this object, and hiding the notice cancels it.
  ~GtkRealmOverlay() override { hideNotice(); }

  // Answers 0 while the widget is in no window, when there is no real scale to report.
  double backingScale() const override {
    return gtk_widget_get_native(overlay_.get()) ? double(gtk_widget_get_scale_factor(overlay_.get())) : 0;
  }
  // The number is the monitor's place in the display's list, counted from 1, so the second one
  // gives 2. It can change when monitors come and go. 0 means that no monitor was found.
  int64_t screenNumber() const override {
    GdkDisplay* display = gtk_widget_get_display(overlay_.get());
    GtkNative* native = gtk_widget_get_native(overlay_.get());
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_surface(display, surface) : nullptr;
    GListModel* monitors = gdk_display_get_monitors(display);
    if (!monitor && g_list_model_get_n_items(monitors) > 0) {
      // No window yet: the main screen, the first the display lists.
      monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
      // The list returns a new reference with each item. It is dropped at once because the list
      // holds its own, and the pointer is only compared below.
      g_object_unref(monitor);
    }
    for (guint i = 0; monitor && i < g_list_model_get_n_items(monitors); ++i) {
      auto* item = GDK_MONITOR(g_list_model_get_item(monitors, i));
      g_object_unref(item);
      if (item == monitor) return int64_t(i) + 1;  // screen numbers start at 1
    }
    return 0;
  }
  std::array<double, 2> boundsSize() const override {
    return {double(gtk_widget_get_width(overlay_.get())), double(gtk_widget_get_height(overlay_.get()))};
  }
  std::unique_ptr<realm::RealmLayerHost> addLayerHost() override {
    auto host = std::make_unique<LayerHostWidget>();
    // In a box the host takes its own room after the earlier children; in an overlay it lies on
    // top of them. In any other kind of widget it is returned without a parent.
    if (GTK_IS_BOX(overlay_.get())) gtk_box_append(GTK_BOX(overlay_.get()), host->widget());
    else if (GTK_IS_OVERLAY(overlay_.get())) gtk_overlay_add_overlay(GTK_OVERLAY(overlay_.get()), host->widget());
    return host;
  }
  std::unique_ptr<realm::OverlayObservation> observeScreenAndBacking(std::function<void()> changed) override {
    auto observation = std::make_unique<Observation>(overlay_.get(), std::move(changed));
    observation->connect("notify::scale-factor");
    // Realizing gives the widget a surface, from which screenNumber can tell the actual monitor
    // rather than the first in the list.
    observation->connect("realize");
    return observation;
  }
  std::unique_ptr<realm::OverlayObservation> observeFrame(std::function<void()> changed) override {
    auto observation = std::make_unique<Observation>(overlay_.get(), std::move(changed));
    observation->followSize();
    return observation;
  }
  void showNotice(const std::string& text) override {
    // Takes down the earlier notice and its timer, so that an old timeout cannot cut the new
    // notice short.
    hideNotice();
    // The theme's on-screen-display look: a dark plate whose margin is the label's.
    notice_ = app::GObjectPtr<GtkWidget>::retain(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    GtkWidget* plate = notice_.get();
    gtk_widget_add_css_class(plate, "osd");
    gtk_widget_set_halign(plate, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(plate, GTK_ALIGN_START);
    gtk_widget_set_margin_top(plate, 24);
    gtk_widget_set_margin_start(plate, 16);
    gtk_widget_set_margin_end(plate, 16);
    gtk_widget_set_can_target(plate, FALSE);  // the page beneath keeps its pointer
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_widget_set_margin_top(label, 8);
    gtk_widget_set_margin_bottom(label, 8);
    gtk_widget_set_margin_start(label, 12);
    gtk_widget_set_margin_end(label, 12);
    gtk_box_append(GTK_BOX(plate), label);
    // Laid over the layers rather than in a box beside them, which would take their room.
    GtkWidget* stack = overlay_.get();
    // A box is expected to sit directly inside an overlay; only the immediate parent is tried.
    // Without one the notice is not shown and no timer starts.
    if (!GTK_IS_OVERLAY(stack)) stack = gtk_widget_get_parent(stack);
    if (!stack || !GTK_IS_OVERLAY(stack)) return;
    gtk_overlay_add_overlay(GTK_OVERLAY(stack), plate);
    noticeTimeout_ = g_timeout_add_seconds(
        kNoticeSeconds,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<GtkRealmOverlay*>(data);
          // Must come before hideNotice, which would otherwise remove the source that is still
          // running.
          self->noticeTimeout_ = 0;  // this source ends with the return below
          self->hideNotice();
          return G_SOURCE_REMOVE;
        },
        this);
  }

 private:
  // Long enough to read two lines while the page starts again.
  static constexpr guint kNoticeSeconds = 8;

  void hideNotice() {
    // The id is zeroed as it is used, since GLib complains when asked to remove a source that no
    // longer exists.
    if (noticeTimeout_) g_source_remove(std::exchange(noticeTimeout_, 0));
    // The local pointer keeps the plate alive while the overlay lets go of it. The parent is
    // checked because showNotice can return before adding the plate anywhere.
    if (auto notice = std::move(notice_)) {
      if (GtkWidget* parent = gtk_widget_get_parent(notice.get()); parent && GTK_IS_OVERLAY(parent))
        gtk_overlay_remove_overlay(GTK_OVERLAY(parent), notice.get());
    }
  }

  app::GObjectPtr<GtkWidget> overlay_;
  app::GObjectPtr<GtkWidget> notice_;
  // 0 when no timeout is pending.
  guint noticeTimeout_ = 0;
};

}  // namespace

// Notices need `overlay` to be a GtkOverlay or a direct child of one.
std::shared_ptr<realm::RealmOverlay> makeGtkRealmOverlay(GtkWidget* overlay) {
  return std::make_shared<GtkRealmOverlay>(overlay);
}

}  // namespace tarvo::layers
